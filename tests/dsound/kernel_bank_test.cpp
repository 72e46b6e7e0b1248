// The resampling kernels stay bounded: the bank keeps only a few megabytes
// beyond what voices own, a voice keeps its kernel through an eviction, and
// 3D voices share their Doppler kernels and build them only as they need them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/dsound/mix/doppler_kernels.h"
#include "platform/dsound/mix/kernel_bank.h"
#include "platform/dsound/mix/spatial_render.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

using dsound::KernelBankUsageNow;
using dsound::kKernelBankKeptBytes;

constexpr DWORD kOutputRate = 44100;

class KernelBank : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    WAVEFORMATEX format = Pcm(kOutputRate, 2, 16);
    ASSERT_EQ(primary->SetFormat(&format), DS_OK);
  }

  // Every frequency a buffer may be set to, from 100 Hz on, one after the other.
  static void SweepEveryFrequency(IDirectSoundBuffer* buffer) {
    for (DWORD frequency = DSBFREQUENCY_MIN; frequency <= DSBFREQUENCY_MAX; ++frequency) {
      ASSERT_EQ(buffer->SetFrequency(frequency), DS_OK);
    }
  }

  // A one-second looping tone.
  ComRef<IDirectSoundBuffer> makeTone(DWORD rate, WORD channels, DWORD flags = kStreamingFlags) {
    auto buffer = makeBuffer(Pcm(rate, channels, 16), rate * 2 * channels, flags);
    write(buffer.get(), Sine16(997.0, rate, 0.5, rate, channels));
    return buffer;
  }
};

TEST_F(KernelBank, SweepOfEveryFrequencyEndsWithinTheLimit) {
  auto buffer = makeTone(kOutputRate, 1);
  SweepEveryFrequency(buffer.get());
  const auto usage = KernelBankUsageNow();
  EXPECT_LE(usage.keptBytes, kKernelBankKeptBytes);
  // Beyond what the bank keeps, only the buffer's own kernel is alive.
  const size_t own = dsound::KernelBytes(*dsound::KernelForRates(DSBFREQUENCY_MAX, kOutputRate));
  EXPECT_LE(usage.liveBytes, kKernelBankKeptBytes + own);
}

TEST_F(KernelBank, VoicePlaysOnBitExactThroughTheEvictionOfItsKernel) {
  auto playing = makeTone(48000, 2);
  auto sweeping = makeTone(kOutputRate, 1);
  ASSERT_EQ(playing->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // The kernels the voice plays with, watched without being held.
  const std::weak_ptr<const dsound::SincKernel> kernels[] = {
      dsound::KernelForRates(48000, kOutputRate), dsound::ExactKernelForRates(48000, kOutputRate)};
  std::vector<int16_t> heard = render16(4096);
  SweepEveryFrequency(sweeping.get());
  const std::vector<int16_t> after = render16(4096);
  heard.insert(heard.end(), after.begin(), after.end());

  ASSERT_EQ(playing->Stop(), DS_OK);
  ASSERT_EQ(playing->SetCurrentPosition(0), DS_OK);
  ASSERT_EQ(playing->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(render16(8192), heard);
  // Only the voice held them: the sweep had pushed them out of the bank.
  playing.reset();
  for (const auto& kernel : kernels) EXPECT_TRUE(kernel.expired());
}

TEST_F(KernelBank, ThreeDBuffersShareTheirDopplerKernelsAndBuildThemAsNeeded) {
  constexpr DWORD k3D = DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY;
  // A rate no other test plays, so that its kernels are new.
  constexpr DWORD kRate = 37913;
  const auto before = static_cast<long long>(KernelBankUsageNow().liveBytes);
  auto first = makeTone(kRate, 1, k3D);
  auto second = makeTone(kRate, 1, k3D);
  const auto grown = static_cast<long long>(KernelBankUsageNow().liveBytes) - before;
  const auto own =
      static_cast<long long>(dsound::KernelBytes(*dsound::KernelForRates(kRate, kOutputRate)));
  // Their own kernel and the top rung of the ladder they share (kernels of
  // about the same size), not two ladders of a hundred kernels each.
  EXPECT_LE(grown, 3 * own);
  const auto ladder = dsound::DopplerKernels::For(kRate, kOutputRate);
  const int built = ladder->builtRungs();
  EXPECT_LT(built, 8);

  // Moving away asks for the rung of its factor, built off the mixing thread.
  ComRef<IDirectSound3DBuffer> spatial;
  ASSERT_EQ(first->QueryInterface(IID_IDirectSound3DBuffer, spatial.putVoid()), DS_OK);
  ASSERT_EQ(spatial->SetPosition(0.0f, 0.0f, 2.0f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(spatial->SetVelocity(0.0f, 0.0f, 60.0f, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(first->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  render16(1024);
  ASSERT_TRUE(dsound::DopplerKernels::WaitUntilBuilt(std::chrono::seconds(30)));
  EXPECT_GT(ladder->builtRungs(), built);
  const double heard = 997.0 * dsound::kSpeedOfSound / (dsound::kSpeedOfSound + 60.0);
  EXPECT_NEAR(ToneFrequency(render16(16384), 2, 0, kOutputRate), heard, 0.5);
}

}  // namespace
