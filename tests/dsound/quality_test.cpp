// The resampler's quality: its own error on a float tone, the tone on the
// 16-bit output, and no aliasing when a buffer plays faster than the output.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench/mixer_signal.h"
#include "platform/dsound/mix/kernel_bank.h"
#include "platform/dsound/mix/resample_block.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

struct ToneCase {
  double tone;
  double scale;
};

const ToneCase kToneCases[] = {{1000, 1.5}, {8000, 1.5},  {1000, 0.5},
                               {8000, 0.5}, {1000, 1.37}, {8000, 1.37}};

// A float tone through the kernel alone: what the resampler adds itself, with
// each layout of the kernel's table (the mono loop takes all three; the
// exact phases exist for ratios 1.5 and 0.5 only).
TEST(ResamplerQuality, OwnErrorIsFarBelowThe16BitFloor) {
  for (const auto layout : {dsound::KernelLayout::WithDifferences, dsound::KernelLayout::Compact,
                            dsound::KernelLayout::ExactPhases}) {
    for (const ToneCase& c : kToneCases) {
      const auto sourceRate = static_cast<uint32_t>(std::lrint(44100 * c.scale));
      const dsound::SharedKernel kernel = layout == dsound::KernelLayout::ExactPhases
                                              ? dsound::ExactKernelForRates(sourceRate, 44100)
                                              : dsound::KernelForRates(sourceRate, 44100, layout);
      if (!kernel) continue;
      constexpr uint32_t kOutput = 1 << 15;
      std::vector<float> input(static_cast<size_t>(kOutput * c.scale) + 512);
      for (size_t i = 0; i < input.size(); ++i) {
        input[i] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * c.tone * i / 44100.0));
      }
      const auto step = static_cast<uint64_t>(std::llround(c.scale * 4294967296.0));
      std::vector<float> left(kOutput), right(kOutput);
      dsound::ResampleAdd(*kernel, {input.data(), nullptr}, uint64_t{200} << 32, step, kOutput,
                          {1.0f, 1.0f}, {left.data(), right.data()});
      const double outputTone = c.tone * (static_cast<double>(step) / 4294967296.0);
      EXPECT_GE(mixer_bench::ToneSnrDb(std::span<const float>(left), 1, 0, outputTone, 44100.0),
                110.0)
          << c.tone << " Hz at " << c.scale << ", layout " << static_cast<int>(layout);
    }
  }
}

using MixerQuality = VirtualDevice;

// On the 16-bit output the quantisation of the 16-bit source and of the
// output itself sets the floor, near 90 dB for a tone of amplitude 0.5.
TEST_F(MixerQuality, TonesReachThe16BitFloor) {
  for (const ToneCase& c : kToneCases) {
    auto buffer = makeBuffer(Pcm(44100, 2, 16), 44100 * 4);
    write(buffer.get(), Sine16(c.tone, 44100.0, 0.5, 44100, 2));
    buffer->SetFrequency(static_cast<DWORD>(std::lrint(44100 * c.scale)));
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    output->advance(2048);
    const auto out = render16(1 << 15);
    buffer->Stop();
    const double snr =
        mixer_bench::ToneSnrDb(std::span<const int16_t>(out), 2, 1, c.tone * c.scale, 44100.0);
    EXPECT_GE(snr, 88.0) << c.tone << " Hz at " << c.scale;
  }
}

// A buffer far faster than a low output rate needs the widest kernels, which
// reach further around the cursor than the narrow ones.
TEST_F(MixerQuality, ToneStaysCleanWhenTheBufferIsManyTimesFasterThanTheOutput) {
  struct FastCase {
    DWORD outputRate;
    DWORD frequency;
  };
  const FastCase cases[] = {{8000, 44100}, {11025, 88200}, {22050, 200000}};
  for (const FastCase& c : cases) {
    const WAVEFORMATEX outputFormat = Pcm(c.outputRate, 2, 16);
    ASSERT_EQ(primary->SetFormat(&outputFormat), DS_OK);
    auto buffer = makeBuffer(Pcm(44100, 2, 16), 44100 * 4);
    write(buffer.get(), Sine16(200.0, 44100.0, 0.5, 44100, 2));
    buffer->SetFrequency(c.frequency);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    output->advance(2048);
    const auto out = render16(1 << 14);
    buffer->Stop();
    const double tone = 200.0 * c.frequency / 44100.0;
    const double snr =
        mixer_bench::ToneSnrDb(std::span<const int16_t>(out), 2, 1, tone, c.outputRate);
    EXPECT_GE(snr, 80.0) << c.frequency << " Hz on " << c.outputRate << " Hz";
  }
}

// An 18 kHz tone played at 1.5 would be 27 kHz, above the output's Nyquist
// frequency: it must vanish, not fold back to 17.1 kHz.
TEST_F(MixerQuality, ToneAboveTheOutputNyquistFrequencyIsRemoved) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 44100 * 4);
  write(buffer.get(), Sine16(18000.0, 44100.0, 0.5, 44100, 2));
  buffer->SetFrequency(66150);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  output->advance(2048);
  const auto out = render16(1 << 14);
  EXPECT_LT(ChannelRms(out, 2, 0), 1.0);
}

// The highest buffer frequency into low primary rates: a tone that plays
// below the output's Nyquist frequency at first is heard, and once the buffer
// is set to 200000 Hz, lifting it above, it must vanish. The new frequency
// needs a kernel far wider than the voice started with.
TEST_F(MixerQuality, ToneFromTheFastestBufferAboveALowOutputNyquistFrequencyIsRemoved) {
  struct LowOutputCase {
    DWORD outputRate;
    double tone;  // Hz at 200000 Hz, above the output's Nyquist frequency
  };
  const LowOutputCase cases[] = {{11025, 9000.0}, {1000, 600.0}};
  for (const LowOutputCase& c : cases) {
    const WAVEFORMATEX outputFormat = Pcm(c.outputRate, 2, 16);
    ASSERT_EQ(primary->SetFormat(&outputFormat), DS_OK);
    auto buffer = makeBuffer(Pcm(200000, 2, 16), 200000 * 4);
    write(buffer.get(), Sine16(c.tone, 200000.0, 0.5, 200000, 2));
    // At a quarter of the frequency the tone lies below the Nyquist frequency.
    buffer->SetFrequency(50000);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    output->advance(256);
    const auto heard = render16(2048);
    EXPECT_GT(ChannelRms(heard, 2, 0), 1000.0) << c.outputRate << " Hz";

    buffer->SetFrequency(200000);
    output->advance(512);
    const auto out = render16(4096);
    buffer->Stop();
    EXPECT_LT(ChannelRms(out, 2, 0), 1.0) << c.outputRate << " Hz";
    EXPECT_LT(ChannelRms(out, 2, 1), 1.0) << c.outputRate << " Hz";
  }
}

}  // namespace
