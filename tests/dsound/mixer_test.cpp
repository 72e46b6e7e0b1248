// What the virtual output renders from playing buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "platform/dsound/mix/gain_law.h"
#include "platform/dsound/mix/sample_conversion.h"
#include "platform/kernel/events.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

using MixerTest = VirtualDevice;

struct IdentityCase {
  WORD sourceChannels;
  WORD sourceBits;
  WORD outputChannels;
  WORD outputBits;
};

class IdentityTest : public VirtualDevice, public ::testing::WithParamInterface<IdentityCase> {};

// A buffer at the output rate, at full volume and centred, comes out exactly
// as its bytes (converted to the output's sample width), across the wrap.
TEST_P(IdentityTest, OutputIsTheBufferBytes) {
  const IdentityCase c = GetParam();
  const WAVEFORMATEX outputFormat = Pcm(44100, c.outputChannels, c.outputBits);
  ASSERT_EQ(primary->SetFormat(&outputFormat), DS_OK);
  const DWORD frames = 3000;
  const WAVEFORMATEX format = Pcm(44100, c.sourceChannels, c.sourceBits);
  auto buffer = makeBuffer(format, frames * format.nBlockAlign);
  const auto random = RandomSamples<int16_t>(frames * c.sourceChannels, 7);
  std::vector<uint8_t> bytes(frames * format.nBlockAlign);
  if (c.sourceBits == 16) {
    std::memcpy(bytes.data(), random.data(), bytes.size());
  } else {
    std::transform(random.begin(), random.end(), bytes.begin(),
                   [](int16_t s) { return static_cast<uint8_t>(s >> 8); });
  }
  write(buffer.get(), 0, bytes.data(), static_cast<DWORD>(bytes.size()));
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  const uint32_t rendered = frames * 2 + 100;
  const std::vector<uint8_t> out = output->advance(rendered);
  // The source sample that output sample (frame, channel) must equal, as
  // the output sample width expresses it.
  auto expected = [&](uint32_t frame, int channel) -> int {
    const size_t at = (frame % frames) * c.sourceChannels + (c.sourceChannels == 2 ? channel : 0);
    const int value16 = c.sourceBits == 16 ? random[at] : (bytes[at] - 128) * 256;
    return c.outputBits == 16 ? value16 : value16 / 256 + 128;
  };
  for (uint32_t frame = 0; frame < rendered; ++frame) {
    for (int channel = 0; channel < c.outputChannels; ++channel) {
      const size_t index = size_t{frame} * c.outputChannels + channel;
      const int actual = c.outputBits == 16
                             ? int{reinterpret_cast<const int16_t*>(out.data())[index]}
                             : int{out[index]};
      ASSERT_EQ(actual, expected(frame, channel)) << "frame " << frame << " channel " << channel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, IdentityTest,
                         ::testing::Values(IdentityCase{2, 16, 2, 16}, IdentityCase{1, 16, 2, 16},
                                           IdentityCase{2, 8, 2, 16}, IdentityCase{1, 8, 2, 16},
                                           IdentityCase{1, 16, 1, 16}, IdentityCase{2, 8, 2, 8},
                                           IdentityCase{1, 8, 1, 8}));

TEST_F(MixerTest, TwoBuffersSumAndSaturate) {
  const WAVEFORMATEX format = Pcm(44100, 2, 16);
  auto first = makeBuffer(format, 4 * 4);
  auto second = makeBuffer(format, 4 * 4);
  write(first.get(), std::vector<int16_t>{1000, -1000, 30000, -30000, 5, 7, 0, 0});
  write(second.get(), std::vector<int16_t>{234, -234, 30000, -30000, -10, 7, 0, 0});
  first->Play(0, 0, DSBPLAY_LOOPING);
  second->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(render16(4), (std::vector<int16_t>{1234, -1234, 32767, -32768, -5, 14, 0, 0}));
}

// The gains of the volume and pan laws, measured as RMS of a sine.
struct GainCase {
  LONG volume;
  LONG pan;
  double leftDb;
  double rightDb;
};

class GainTest : public VirtualDevice, public ::testing::WithParamInterface<GainCase> {};

TEST_P(GainTest, FollowsTheDecibelLaws) {
  const GainCase c = GetParam();
  const size_t frames = 44100;
  const auto sine = Sine16(1000.0, 44100.0, 0.5, frames, 2);
  auto buffer = makeBuffer(Pcm(44100, 2, 16), frames * 4);
  write(buffer.get(), sine);
  ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
  ASSERT_EQ(buffer->SetPan(c.pan), DS_OK);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  const auto out = render16(frames);
  const double reference = ChannelRms(sine, 2, 0);
  EXPECT_NEAR(Decibels(ChannelRms(out, 2, 0) / reference), c.leftDb, 0.05);
  EXPECT_NEAR(Decibels(ChannelRms(out, 2, 1) / reference), c.rightDb, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Laws, GainTest,
                         ::testing::Values(GainCase{-1200, 0, -12.0, -12.0},
                                           GainCase{0, -1000, 0.0, -10.0},
                                           GainCase{0, 1000, -10.0, 0.0},
                                           GainCase{-600, 300, -9.0, -6.0}));

// The primary buffer's volume and pan act on the whole mix.
TEST_F(MixerTest, PrimaryVolumeAndPanScaleTheMix) {
  DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE,
                    DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN,
                    0,
                    0,
                    nullptr,
                    {}};
  ComRef<IDirectSoundBuffer> master;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, master.put(), nullptr), DS_OK);
  ASSERT_EQ(master->SetVolume(-600), DS_OK);
  ASSERT_EQ(master->SetPan(-400), DS_OK);
  const auto sine = Sine16(1000.0, 44100.0, 0.5, 44100, 2);
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 44100 * 4);
  write(buffer.get(), sine);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  const auto out = render16(44100);
  const double reference = ChannelRms(sine, 2, 0);
  EXPECT_NEAR(Decibels(ChannelRms(out, 2, 0) / reference), -6.0, 0.05);
  EXPECT_NEAR(Decibels(ChannelRms(out, 2, 1) / reference), -10.0, 0.05);
  EXPECT_EQ(primary->SetVolume(-600), DSERR_CONTROLUNAVAIL) << "made without the control";
}

TEST_F(MixerTest, PanLeavesTheNearSideBitExact) {
  const auto samples = RandomSamples<int16_t>(2000, 3);
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 4000);
  write(buffer.get(), samples);
  buffer->SetPan(-1000);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  const auto out = render16(1000);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(out[2 * i], samples[2 * i]);
}

// The cursor moves by the source frames consumed: frequency / output rate
// per output frame.
TEST_F(MixerTest, CursorFollowsTheFrequency) {
  for (const DWORD frequency : {22050u, 44100u, 88200u}) {
    auto buffer = makeBuffer(Pcm(44100, 2, 16), 176400);
    ASSERT_EQ(buffer->SetFrequency(frequency), DS_OK);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    output->advance(10000);
    EXPECT_EQ(playCursor(buffer.get()), 10000u * frequency / 44100 * 4) << frequency;
  }
}

// Rates whose ratio p/q has a small q play on the fractions k/q exactly:
// after n outputs, in blocks of any size, the cursor is on frame n * p / q,
// rounded down, also where that is whole (where a step rounded down would
// fall a frame short).
TEST_F(MixerTest, CursorOfAnExactRatioIsExact) {
  for (const DWORD frequency : {48000u, 32000u, 66150u, 11025u, 96000u}) {
    auto buffer = makeBuffer(Pcm(44100, 2, 16), 176400);
    ASSERT_EQ(buffer->SetFrequency(frequency), DS_OK);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    uint64_t outputs = 0;
    for (const uint32_t block : {1u, 146u, 1024u, 999u, 147u, 3000u, 441u}) {
      for (int i = 0; i < 7; ++i) {
        output->advance(block);
        outputs += block;
        ASSERT_EQ(playCursor(buffer.get()), outputs * frequency / 44100 % 44100 * 4)
            << frequency << " Hz after " << outputs << " outputs";
      }
    }
    buffer->Stop();
  }
}

// Changing the frequency block by block neither loses nor repeats a frame:
// the fraction of a frame carries over.
TEST_F(MixerTest, FrequencyChangesCarryTheFraction) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 4 * 1000000);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  double exact = 0.0;
  for (int i = 0; i < 200; ++i) {
    const DWORD frequency = i % 2 == 0 ? 30011 : 47777;
    buffer->SetFrequency(frequency);
    output->advance(777);
    exact += 777.0 * frequency / 44100.0;
  }
  EXPECT_NEAR(playCursor(buffer.get()) / 4.0, exact, 1.0);
}

// A frequency that changes while a sine plays bends the pitch smoothly: no
// step in the waveform.
TEST_F(MixerTest, FrequencyChangesDoNotClick) {
  const size_t frames = 44100;
  auto buffer = makeBuffer(Pcm(44100, 2, 16), frames * 4);
  write(buffer.get(), Sine16(1000.0, 44100.0, 0.5, frames, 2));
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<int16_t> out;
  for (int i = 0; i < 100; ++i) {
    buffer->SetFrequency(i % 2 == 0 ? 44100 : 45500);
    const auto block = render16(300);
    out.insert(out.end(), block.begin(), block.end());
  }
  // A sine's second difference is at most amplitude * w^2; a step is far more.
  const double w = 2.0 * std::numbers::pi * 1000.0 * (45500.0 / 44100.0) / 44100.0;
  const double bound = 0.5 * 32767.0 * w * w * 1.2 + 4.0;
  for (size_t i = 2 * 2; i < out.size(); i += 2) {
    const double second = static_cast<double>(out[i]) - 2.0 * out[i - 2] + out[i - 4];
    ASSERT_LE(std::abs(second), bound) << "frame " << i / 2;
  }
}

// A frequency far above the output rate needs a wider kernel, so the voice
// widens its history; going there and back between two blocks must leave
// the frames it had fetched where they were: the buffer plays on exactly as
// a twin that never left its frequency.
TEST_F(MixerTest, WideningAndNarrowingTheHistoryKeepsTheFetchedFrames) {
  const WAVEFORMATEX outputFormat = Pcm(11025, 2, 16);
  ASSERT_EQ(primary->SetFormat(&outputFormat), DS_OK);
  const auto samples = RandomSamples<int16_t>(44100, 8);
  auto steady = makeBuffer(Pcm(22050, 1, 16), 88200);
  auto detoured = makeBuffer(Pcm(22050, 1, 16), 88200);
  for (auto* buffer : {steady.get(), detoured.get()}) write(buffer, samples);
  ASSERT_EQ(steady->SetPan(DSBPAN_LEFT), DS_OK);
  ASSERT_EQ(detoured->SetPan(DSBPAN_RIGHT), DS_OK);
  for (auto* buffer : {steady.get(), detoured.get()}) buffer->Play(0, 0, DSBPLAY_LOOPING);
  for (int i = 0; i < 20; ++i) {
    if (i % 2 == 1) {
      ASSERT_EQ(detoured->SetFrequency(DSBFREQUENCY_MAX), DS_OK);
      ASSERT_EQ(detoured->SetFrequency(22050), DS_OK);
    }
    const auto out = render16(700);
    for (size_t frame = 0; frame < 700; ++frame) {
      ASSERT_EQ(out[2 * frame], out[2 * frame + 1]) << "block " << i << ", frame " << frame;
    }
  }
}

struct GainJump {
  const char* name;
  LONG volumeBefore;
  LONG panBefore;
  LONG volumeAfter;
  LONG panAfter;
  bool onPrimary;  // the primary buffer's volume and pan instead of the buffer's
};

class GainJumpTest : public VirtualDevice, public ::testing::WithParamInterface<GainJump> {};

// A volume or pan change on a loud tone moves the gain in a ramp, not in a
// step: no sample-to-sample step is larger than the tone's own plus the
// ramp's. A step at a block boundary (what a change without a ramp gives)
// is thousands of times the ramp's share. After the ramp the samples are
// exactly those of the new gain.
TEST_P(GainJumpTest, RampsWithoutAStepAndEndsOnTheLaw) {
  const GainJump c = GetParam();
  constexpr size_t kFrames = 44100;
  constexpr double kFullScale = 32767.0;
  const auto tone = Sine16(1000.0, 44100.0, 1.0, kFrames, 2);
  auto buffer = makeBuffer(Pcm(44100, 2, 16), kFrames * 4);
  write(buffer.get(), tone);
  DSBUFFERDESC masterDesc{DSBUFFERDESC_V1_SIZE,
                          DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN,
                          0,
                          0,
                          nullptr,
                          {}};
  ComRef<IDirectSoundBuffer> master;
  ASSERT_EQ(device->CreateSoundBuffer(&masterDesc, master.put(), nullptr), DS_OK);
  IDirectSoundBuffer* changed = c.onPrimary ? master.get() : buffer.get();
  ASSERT_EQ(changed->SetVolume(c.volumeBefore), DS_OK);
  ASSERT_EQ(changed->SetPan(c.panBefore), DS_OK);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  // The change falls where the tone is far from a zero crossing.
  std::vector<int16_t> out = render16(1011);
  ASSERT_EQ(changed->SetVolume(c.volumeAfter), DS_OK);
  ASSERT_EQ(changed->SetPan(c.panAfter), DS_OK);
  const auto after = render16(3000);
  out.insert(out.end(), after.begin(), after.end());

  const dsound::StereoGain before = dsound::ChannelGains(c.volumeBefore, c.panBefore);
  const dsound::StereoGain target = dsound::ChannelGains(c.volumeAfter, c.panAfter);
  const double rampFrames = 44100.0 * dsound::kGainRampMilliseconds / 1000.0;
  const double w = 2.0 * std::numbers::pi * 1000.0 / 44100.0;
  for (int channel = 0; channel < 2; ++channel) {
    const double from = channel == 0 ? before.left : before.right;
    const double to = channel == 0 ? target.left : target.right;
    const double bound =
        kFullScale * (w * std::max(from, to) + std::abs(to - from) / rampFrames) + 2.0;
    double largest = 0.0;
    for (size_t i = 2 + channel; i < out.size(); i += 2) {
      largest = std::max(largest, std::abs(static_cast<double>(out[i]) - out[i - 2]));
    }
    EXPECT_LE(largest, bound) << "channel " << channel << " (" << from << " to " << to << ")";
  }

  // The same stretch played from a stop at the new gain, which takes effect
  // at once.
  const DWORD cursor = playCursor(buffer.get());
  buffer->Stop();
  constexpr uint32_t kCompared = 1000;
  ASSERT_EQ(buffer->SetCurrentPosition(cursor - kCompared * 4), DS_OK);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  const auto reference = render16(kCompared);
  const std::vector<int16_t> last(out.end() - 2 * kCompared, out.end());
  EXPECT_EQ(last, reference);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, GainJumpTest,
    ::testing::Values(GainJump{"VolumeDown20dB", 0, 0, -2000, 0, false},
                      GainJump{"VolumeUp20dB", -2000, 0, 0, 0, false},
                      GainJump{"PanLeftToRight", 0, -10000, 0, 10000, false},
                      GainJump{"VolumeAndPanTogether", -300, 2000, -2300, -6000, false},
                      GainJump{"PrimaryVolumeDown20dB", 0, 0, -2000, 0, true},
                      GainJump{"PrimaryPanLeftToRight", 0, -10000, 0, 10000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames rendered until the event is first signalled, advancing by blocks.
uint32_t FramesUntilSignalled(dsound::VirtualOutput& output, HANDLE event, uint32_t block,
                              uint32_t limit) {
  for (uint32_t rendered = 0; rendered < limit;) {
    output.advance(block);
    rendered += block;
    if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return rendered;
  }
  return limit;
}

class NotificationTest : public VirtualDevice {
 protected:
  void SetUp() override {
    VirtualDevice::SetUp();
    for (auto& event : events) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    buffer = makeBuffer(Pcm(44100, 2, 16), 176400);
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
    const DSBPOSITIONNOTIFY positions[] = {
        {0, events[0]}, {88200, events[1]}, {DSBPN_OFFSETSTOP, events[2]}};
    ASSERT_EQ(notify->SetNotificationPositions(3, positions), DS_OK);
  }
  void TearDown() override {
    notify.reset();
    buffer.reset();
    for (HANDLE event : events) CloseHandle(event);
    VirtualDevice::TearDown();
  }
  bool signalled(int index) { return WaitForSingleObject(events[index], 0) == WAIT_OBJECT_0; }

  HANDLE events[3] = {};
  ComRef<IDirectSoundBuffer> buffer;
  ComRef<IDirectSoundNotify> notify;
};

TEST_F(NotificationTest, HalfAndWrapAreSignalledWithinOneBlock) {
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_FALSE(signalled(0)) << "playing from 0 is not a wrap";
  const uint32_t half = FramesUntilSignalled(*output, events[1], 1024, 100000);
  EXPECT_GE(half, 22050u);
  EXPECT_LT(half, 22050u + 1024u);
  EXPECT_FALSE(signalled(0));
  const uint32_t wrap = half + FramesUntilSignalled(*output, events[0], 1024, 100000);
  EXPECT_GE(wrap, 44100u);
  EXPECT_LT(wrap, 44100u + 1024u);
  EXPECT_FALSE(signalled(2));
}

TEST_F(NotificationTest, StopKeepsTheCursorAndSignalsStop) {
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  output->advance(1000);
  ASSERT_EQ(buffer->Stop(), DS_OK);
  EXPECT_TRUE(signalled(2));
  EXPECT_EQ(playCursor(buffer.get()), 4000u);
  DWORD status = 1;
  buffer->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  output->advance(1000);
  EXPECT_EQ(playCursor(buffer.get()), 4000u);
}

TEST_F(NotificationTest, PlayingOnceStopsAtTheEnd) {
  write(buffer.get(), Sine16(440.0, 44100.0, 0.5, 44100, 2));
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  DWORD status = 0;
  buffer->GetStatus(&status);
  EXPECT_EQ(status, DSBSTATUS_PLAYING);
  const auto out = render16(44100 + 2000);
  buffer->GetStatus(&status);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(signalled(1));
  EXPECT_TRUE(signalled(2));
  EXPECT_FALSE(signalled(0)) << "a single pass does not wrap";
  EXPECT_EQ(playCursor(buffer.get()), 0u);
  for (size_t i = 44100 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

// 8-bit and mono sources at another rate play at the right pitch: a sine
// keeps its zero crossings.
TEST_F(MixerTest, ResampledSourcesKeepTheirPitch) {
  for (const auto& format : {Pcm(22050, 1, 8), Pcm(32000, 2, 16), Pcm(48000, 1, 16)}) {
    const size_t frames = format.nSamplesPerSec;
    const auto sine = Sine16(1000.0, format.nSamplesPerSec, 0.5, frames, format.nChannels);
    auto buffer = makeBuffer(format, static_cast<DWORD>(frames * format.nBlockAlign));
    if (format.wBitsPerSample == 8) {
      std::vector<uint8_t> bytes(sine.size());
      std::transform(sine.begin(), sine.end(), bytes.begin(),
                     [](int16_t s) { return static_cast<uint8_t>((s >> 8) + 128); });
      write(buffer.get(), bytes);
    } else {
      write(buffer.get(), sine);
    }
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    const auto out = render16(44100);
    buffer->Stop();
    int crossings = 0;
    for (size_t i = 2; i < out.size(); i += 2) crossings += (out[i - 2] < 0) != (out[i] < 0);
    EXPECT_NEAR(crossings, 2000, 2) << format.nSamplesPerSec;
    EXPECT_NEAR(Decibels(ChannelRms(out, 2, 1, 1000) / (0.5 * 32767 / std::sqrt(2.0))), 0.0, 0.2);
  }
}

struct EncodeCase {
  float mixed;
  int16_t s16;
  uint8_t u8;
  float f32;
};

// The mix goes out rounded to nearest (ties to even) and saturated at full
// scale: at the edges of each width, beyond them, at infinity; a NaN (what
// 0 * infinity gives) is silence in the integer formats. Each case is in a
// run long enough for the vector loops and their tails, on either side of a
// stereo pair and averaged into mono.
TEST(EncodeFramesTest, RoundsAndSaturatesAtTheEdgesOfEachWidth) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = kInf * 0.0f;
  const EncodeCase cases[] = {
      {0.0f, 0, 128, 0.0f},
      {-0.0f, 0, 128, -0.0f},
      {32767.0f / 32768, 32767, 255, 32767.0f / 32768},
      {32767.5f / 32768, 32767, 255, 32767.5f / 32768},
      {1.0f, 32767, 255, 1.0f},
      {1.5f, 32767, 255, 1.0f},
      {1e30f, 32767, 255, 1.0f},
      {kInf, 32767, 255, 1.0f},
      {-1.0f, -32768, 0, -1.0f},
      {-32768.5f / 32768, -32768, 0, -1.0f},
      {-1e30f, -32768, 0, -1.0f},
      {-kInf, -32768, 0, -1.0f},
      {0.5f / 32768, 0, 128, 0.5f / 32768},
      {1.5f / 32768, 2, 128, 1.5f / 32768},
      {-1.5f / 32768, -2, 128, -1.5f / 32768},
      {2.5f / 32768, 2, 128, 2.5f / 32768},
      {0.5f / 128, 128, 128, 0.5f / 128},
      {1.5f / 128, 384, 130, 1.5f / 128},
      {127.0f / 128, 32512, 255, 127.0f / 128},
      {-127.5f / 128, -32640, 0, -127.5f / 128},
      {1e-30f, 0, 128, 1e-30f},
      {nan, 0, 128, nan},
  };
  constexpr uint32_t kRun = 37;
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mixed " << c.mixed);
    const std::vector<float> value(kRun, c.mixed);
    const std::vector<float> zero(kRun, 0.0f);
    auto stereo = [&](dsound::SampleType type, size_t width) {
      std::vector<uint8_t> out(kRun * 2 * width);
      dsound::EncodeFrames(value.data(), zero.data(), kRun, {44100, 2, type}, out.data());
      return out;
    };
    const auto s16 = stereo(dsound::SampleType::S16, 2);
    const auto u8 = stereo(dsound::SampleType::U8, 1);
    const auto f32 = stereo(dsound::SampleType::F32, 4);
    for (uint32_t i = 0; i < kRun; ++i) {
      int16_t left16;
      int16_t right16;
      std::memcpy(&left16, &s16[4 * i], 2);
      std::memcpy(&right16, &s16[4 * i + 2], 2);
      ASSERT_EQ(left16, c.s16) << "frame " << i;
      ASSERT_EQ(right16, 0) << "frame " << i;
      ASSERT_EQ(u8[2 * i], c.u8) << "frame " << i;
      ASSERT_EQ(u8[2 * i + 1], 128) << "frame " << i;
      float left32;
      std::memcpy(&left32, &f32[8 * i], 4);
      if (std::isnan(c.f32)) {
        ASSERT_TRUE(std::isnan(left32)) << "frame " << i;
      } else {
        ASSERT_EQ(std::memcmp(&left32, &c.f32, 4), 0) << "frame " << i << ": " << left32;
      }
    }
    // Mono takes the mean of the two sides: both sides the value is the value.
    std::vector<int16_t> mono(kRun);
    dsound::EncodeFrames(value.data(), value.data(), kRun, {44100, 1, dsound::SampleType::S16},
                         mono.data());
    for (uint32_t i = 0; i < kRun; ++i) ASSERT_EQ(mono[i], c.s16) << "mono frame " << i;
  }
}

}  // namespace
