/*
 * Attaches waves to channels, plays them and compares the rendered bytes with the ramp each wave
 * was filled with. A streaming wave is attached itself, so wave and channel refer to each other
 * and both links must be undone when the wave moves or dies; a static wave is played through a
 * separate duplicate per channel. Attaching never starts a sound, so each test attaches first and
 * then calls Play. Failures of the platform are injected just before the call that should meet
 * them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "tests/engine/wave_fixture.h"

namespace engine_test {
namespace {

using ChannelTest = PlayingTest;

// Channels play their buffers looping, and DirectSound then reports both bits together.
constexpr uint32_t kPlaying = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
constexpr uint32_t kFrames = 1000;

// One frame is 4 bytes here, two 16-bit samples, so 1000 frames take 4000 bytes.
const std::vector<uint8_t> kSilence(kFrames * 4, 0);

TEST_F(ChannelTest, EmptyChannelDoesNothing) {
  TZELKChannel* channel = Channel(0);
  channel->Play();
  channel->SetCurrentPosition(8);
  channel->SetFrequencyScale(2.0);
  channel->SetVolume(-3000);
  channel->SetPan(500);
  channel->Stop();
  EXPECT_EQ(channel->GetStatus(), 0u);
  // Setters called without a buffer store nothing: the earlier scale, volume and pan leave these
  // values at zero.
  EXPECT_EQ(channel->Frequency(), 0u);
  EXPECT_EQ(channel->Volume(), 0);
  EXPECT_EQ(channel->Pan(), 0);
  EXPECT_EQ(Render(kFrames), kSilence);
}

TEST_F(ChannelTest, StreamingWavePlaysItsOwnBufferLooping) {
  auto wave = MakeWave(true, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  EXPECT_EQ(channel->Wave(), wave.get());
  EXPECT_EQ(wave->Channel(), channel);
  EXPECT_EQ(channel->BaseFrequency(), 44100u);
  EXPECT_EQ(channel->GetStatus(), 0u) << "attaching does not start playing";
  channel->Play();
  EXPECT_EQ(channel->GetStatus(), kPlaying);
  // The failed query is turned into 0, which reads like a stopped channel, yet the buffer goes on
  // playing, as the renders below show.
  FailCall(Op::GetStatus, DSERR_INVALIDPARAM);
  EXPECT_EQ(channel->GetStatus(), 0u) << "a status the platform cannot tell";
  const std::vector<uint8_t> bytes = RampBytes(kFrames, 1);
  EXPECT_EQ(Render(kFrames), bytes);
  // The buffer holds exactly 1000 frames, so the second render starts again at its first byte.
  EXPECT_EQ(Render(kFrames), bytes) << "looping";
}

TEST_F(ChannelTest, PlayRestartsAtTheStartAndSetCurrentPositionMovesTheCursor) {
  auto wave = MakeWave(true, kFrames, 1);
  const std::vector<uint8_t> bytes = RampBytes(kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->Play();
  // Moves the cursor to byte 1200; without the rewind in Play the next render would continue from
  // there instead of byte 0.
  Render(300);
  channel->Play();
  EXPECT_EQ(Render(100), Slice(bytes, 0, 400));
  // Positions are given in bytes, not frames: 2000 is frame 500, and the 100 frames rendered next
  // cover bytes 2000 to 2399.
  channel->SetCurrentPosition(2000);
  EXPECT_EQ(Render(100), Slice(bytes, 2000, 400));
  channel->Stop();
  EXPECT_EQ(channel->GetStatus(), 0u);
  EXPECT_EQ(Render(100), std::vector<uint8_t>(400, 0));
}

TEST_F(ChannelTest, SameStreamingWaveAgainChangesNothingWhilePlaying) {
  auto wave = MakeWave(true, kFrames, 1);
  const std::vector<uint8_t> bytes = RampBytes(kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->Play();
  EXPECT_EQ(Render(100), Slice(bytes, 0, 400));
  // Attaching the wave that is already there must not stop or rewind it, so the next render
  // continues at byte 400. A static wave behaves otherwise: it gets a new duplicate.
  channel->setWaveData(wave.get());
  EXPECT_EQ(channel->GetStatus(), kPlaying);
  EXPECT_EQ(Render(100), Slice(bytes, 400, 400));
}

TEST_F(ChannelTest, AnotherStreamingWaveStopsTheFirstAndIsAttachedStopped) {
  auto first = MakeWave(true, kFrames, 1);
  auto second = MakeWave(true, kFrames, 5000);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(first.get());
  channel->Play();
  Render(100);
  channel->setWaveData(second.get());
  EXPECT_EQ(channel->Wave(), second.get());
  EXPECT_EQ(channel->GetStatus(), 0u);
  // Rendering before the second Play shows that the first buffer was really stopped and not merely
  // forgotten by the channel.
  EXPECT_EQ(Render(kFrames), kSilence) << "the first wave was stopped";
  channel->Play();
  EXPECT_EQ(Render(kFrames), RampBytes(kFrames, 5000));
}

TEST_F(ChannelTest, DestroyingTheAttachedStreamingWaveEmptiesTheChannel) {
  auto wave = MakeWave(true, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->Play();
  // The wave dies while it is playing, so it has to clear the channel's pointer to it; otherwise
  // the Stop and Play below would use a dead buffer.
  wave.reset();
  EXPECT_EQ(channel->Wave(), nullptr);
  EXPECT_EQ(channel->GetStatus(), 0u);
  channel->Stop();
  channel->Play();
  EXPECT_EQ(Render(kFrames), kSilence);
  auto next = MakeWave(true, kFrames, 7);
  channel->setWaveData(next.get());
  EXPECT_EQ(channel->Wave(), next.get());
}

TEST_F(ChannelTest, DestroyingAWaveTheChannelHasLeftLeavesTheChannelAlone) {
  auto left = MakeWave(true, kFrames, 1);
  auto kept = MakeWave(true, kFrames, 900);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(left.get());
  channel->setWaveData(kept.get());
  channel->Play();
  // This wave lost its link to the channel when the other one was attached, so its destruction
  // must not empty the channel or stop the sound that replaced it.
  left.reset();
  EXPECT_EQ(channel->Wave(), kept.get());
  EXPECT_EQ(channel->GetStatus(), kPlaying);
  EXPECT_EQ(Render(kFrames), RampBytes(kFrames, 900));
}

TEST_F(ChannelTest, StreamingWaveAttachedElsewhereLeavesItsFormerChannel) {
  auto wave = MakeWave(true, kFrames, 1);
  TZELKChannel* first = Channel(0);
  TZELKChannel* second = Channel(1);
  first->setWaveData(wave.get());
  first->Play();
  // A streaming wave has one buffer and so belongs to one channel at a time. Attaching it here
  // must also empty the first channel, or that channel would keep a stale pointer once the wave is
  // destroyed.
  second->setWaveData(wave.get());
  EXPECT_EQ(first->Wave(), nullptr);
  EXPECT_EQ(first->GetStatus(), 0u);
  EXPECT_EQ(wave->Channel(), second);
  wave.reset();
  EXPECT_EQ(second->Wave(), nullptr);
  first->Play();
  EXPECT_EQ(Render(kFrames), kSilence);
}

TEST_F(ChannelTest, StaticWavePlaysThroughADuplicateOfItsOwn) {
  auto wave = MakeWave(false, kFrames, 1);
  const std::vector<uint8_t> bytes = RampBytes(kFrames, 1);
  TZELKChannel* first = Channel(0);
  TZELKChannel* second = Channel(1);
  first->setWaveData(wave.get());
  second->setWaveData(wave.get());
  // A static wave records no channel, because several channels can play it at once through their
  // duplicates.
  EXPECT_EQ(wave->Channel(), nullptr);
  first->Play();
  EXPECT_EQ(second->GetStatus(), 0u) << "each channel has its own cursor";
  EXPECT_EQ(Render(kFrames), bytes);
  // The duplicates share the wave's bytes: what is written shows in both.
  first->Stop();
  const std::vector<uint8_t> later = RampBytes(kFrames, 3000);
  wave->WriteBlock(0, later.data(), static_cast<uint32_t>(later.size()));
  second->Play();
  EXPECT_EQ(Render(kFrames), later);
  // Detaching with null is allowed and leaves the channel empty.
  second->setWaveData(nullptr);
  EXPECT_EQ(second->Wave(), nullptr);
}

TEST_F(ChannelTest, SameStaticWaveAgainReleasesTheOldDuplicate) {
  auto wave = MakeWave(false, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->Play();
  // A nonzero result from the release counts as a failure and becomes the error code in the
  // message, here 1.
  OverrideRelease(ReleaseOf::DuplicateBuffer, 1);
  try {
    channel->setWaveData(wave.get());
    FAIL() << "no exception";
  } catch (const EZELK& e) {
    EXPECT_EQ(e.Message(), "setWaveData サウンドバッファの解放に失敗しました(Error Code(1))");
  }
  // The channel is emptied even though the release is reported as failed, so it holds no
  // half-replaced buffer and the same wave can be attached again below.
  EXPECT_EQ(channel->Wave(), nullptr);
  EXPECT_EQ(channel->GetStatus(), 0u);
  EXPECT_EQ(Render(kFrames), kSilence) << "releasing the playing duplicate silenced it";
  channel->setWaveData(wave.get());
  channel->Play();
  EXPECT_EQ(Render(kFrames), RampBytes(kFrames, 1));
}

TEST_F(ChannelTest, FailedDuplicateLeavesTheChannelEmpty) {
  auto wave = MakeWave(false, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  FailCall(Op::DuplicateSoundBuffer, DSERR_OUTOFMEMORY);
  try {
    channel->setWaveData(wave.get());
    FAIL() << "no exception";
  } catch (const EZELK& e) {
    EXPECT_EQ(e.Message(),
              "setWaveData サウンドバッファの複製に失敗しました(Error Code(8007000E))");
  }
  // The first injected failure was used up by the attach above, so a second one is needed. With
  // the switches cleared it is not raised, and the caller sees only an empty channel whose Play
  // does nothing.
  FailCall(Op::DuplicateSoundBuffer, DSERR_OUTOFMEMORY);
  engine.zelk->SetDebugOption({});
  channel->setWaveData(wave.get());
  channel->Play();
  EXPECT_EQ(channel->GetStatus(), 0u);
  EXPECT_EQ(Render(kFrames), kSilence);
}

TEST_F(ChannelTest, FrequencyScaleTruncatesTheExtendedProduct) {
  struct Case {
    double factor;
    uint32_t frequency;
  };
  // The fraction is cut off, not rounded. The double nearest 0.6 lies slightly below it, so the
  // exact product is about 1e-12 under 26460 and yields 26459; multiplying in plain double would
  // round to 26460 first. For 0.7 the result is likewise 30869, not 30870.
  const Case cases[] = {{1.0, 44100}, {0.5, 22050}, {2.0, 88200},
                        {0.7, 30869}, {1.5, 66150}, {0.6, 26459}};
  auto wave = MakeWave(true, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  for (const Case& c : cases) {
    channel->SetFrequencyScale(c.factor);
    EXPECT_EQ(channel->Frequency(), c.frequency) << c.factor;
  }
}

TEST_F(ChannelTest, FrequencyScaleOutOfRangeRaisesAndAppliesNothing) {
  auto wave = MakeWave(true, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->SetFrequencyScale(0.5);
  // These give -44100, 44100000000 and no number at all, none of which fits an unsigned 32-bit
  // frequency. The check comes before any change, so the 22050 set above stays.
  for (double factor : {-1.0, 1e6, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(channel->SetFrequencyScale(factor), rtl::ERangeError) << factor;
    EXPECT_EQ(channel->Frequency(), 22050u);
  }
}

TEST_F(ChannelTest, AFrequencyThePlatformRefusesLeavesTheOneThatPlays) {
  auto wave = MakeWave(true, kFrames, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  ASSERT_TRUE(channel->SetFrequencyScale(0.5));
  struct Case {
    const char* name;
    double factor;
    bool injected;
  };
  // A factor of 5.0 gives 220500, which fits 32 bits and is left for the platform to refuse. A
  // factor of 1.5 gives 66150, which the platform normally takes, so that refusal has to be
  // injected.
  const Case cases[] = {{"above the platform's range", 5.0, false},
                        {"a refusal within the range", 1.5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.injected) FailCall(Op::SetFrequency, DSERR_INVALIDPARAM);
    // A refusal by the platform is a false result, not an exception, and the stored frequency
    // changes only after the platform has accepted the new one.
    EXPECT_FALSE(channel->SetFrequencyScale(c.factor));
    EXPECT_EQ(channel->Frequency(), 22050u);
  }
  EXPECT_TRUE(channel->SetFrequencyScale(2.0));
  EXPECT_EQ(channel->Frequency(), 88200u);
  channel->setWaveData(nullptr);
  EXPECT_FALSE(channel->SetFrequencyScale(1.0)) << "no buffer";
  // Detaching does not reset the stored frequency: 88200 is the last value accepted while a buffer
  // was attached.
  EXPECT_EQ(channel->Frequency(), 88200u);
}

TEST_F(ChannelTest, VolumeStaysWithTheBufferNotTheChannel) {
  auto quiet = MakeWave(true, kFrames, 1);
  auto next = MakeWave(true, kFrames, 2000);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(quiet.get());
  // DirectSound counts in hundredths of a decibel, so this is 30 dB down, enough to make the
  // rendered bytes differ from the ramp.
  channel->SetVolume(-3000);
  channel->SetPan(400);
  channel->Play();
  EXPECT_NE(Render(kFrames), RampBytes(kFrames, 1));
  channel->setWaveData(next.get());
  channel->Play();
  EXPECT_EQ(Render(kFrames), RampBytes(kFrames, 2000)) << "a new buffer plays at full volume";
  // Volume and Pan return what was last set on this channel. They are not applied to a newly
  // attached buffer, so they can differ from what is heard until they are set again.
  EXPECT_EQ(channel->Volume(), -3000);
  EXPECT_EQ(channel->Pan(), 400);
}

}  // namespace
}  // namespace engine_test
