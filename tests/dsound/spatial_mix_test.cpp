// What the virtual output renders of 3D buffers: level by distance and cone,
// left and right by direction, pitch by the Doppler factor, the head-relative
// and disabled modes, and deferred values that wait for the commit.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/api/params3d.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

constexpr DWORD kRate = 44100;
constexpr double kTone = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr double kSound = 343.3;  // metres per second
constexpr DWORD k3DFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
constexpr double kSilent = -std::numeric_limits<double>::infinity();

struct Range {
  double low;
  double high;
};

Range Db(double decibels) {
  return {decibels - 0.15, decibels + 0.15};
}
Range Below(double decibels) {
  return {kSilent, decibels};
}
Range Silent() {
  return {kSilent, kSilent};
}

std::string Show(Range r) {
  return "[" + std::to_string(r.low) + ", " + std::to_string(r.high) + "]";
}

// A source with no cone whose level starts to fall at 1 unit and stops
// falling at 8.
DS3DBUFFER Near(D3DVECTOR position) {
  DS3DBUFFER b = dsound::Default3DBuffer();
  b.vPosition = position;
  b.flMinDistance = 1.0f;
  b.flMaxDistance = 8.0f;
  return b;
}

DS3DLISTENER Listener() {
  return dsound::DefaultListener();
}

class SpatialMix : public VirtualDevice {
 protected:
  struct Source {
    ComRef<IDirectSoundBuffer> buffer;
    ComRef<IDirectSound3DBuffer> spatial;
  };
  struct Levels {
    double left;
    double right;
  };

  void SetUp() override {
    VirtualDevice::SetUp();
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_V1_SIZE;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, primary3D.put(), nullptr), DS_OK);
    ASSERT_EQ(primary3D->QueryInterface(IID_IDirectSound3DListener, listener.putVoid()), DS_OK);
  }

  // One second of a looping mono tone.
  Source makeSource(DWORD flags = k3DFlags, double tone = kTone) {
    Source s;
    s.buffer = makeBuffer(Pcm(kRate, 1, 16), kRate * 2, flags);
    write(s.buffer.get(), Sine16(tone, kRate, kAmplitude, kRate, 1));
    if ((flags & DSBCAPS_CTRL3D) != 0) {
      EXPECT_EQ(s.buffer->QueryInterface(IID_IDirectSound3DBuffer, s.spatial.putVoid()), DS_OK);
    }
    return s;
  }

  static HRESULT Place(const Source& s, DS3DBUFFER parameters) {
    return s.spatial->SetAllParameters(&parameters, DS3D_IMMEDIATE);
  }

  // Both sides of the next frames against the unprocessed tone, in dB,
  // leaving out the first block.
  Levels levels(uint32_t frames = 8192) {
    const auto out = render16(frames);
    const double full = kAmplitude * 32767.0 / std::sqrt(2.0);
    return {Decibels(ChannelRms(out, 2, 0, 1024) / full),
            Decibels(ChannelRms(out, 2, 1, 1024) / full)};
  }

  ComRef<IDirectSoundBuffer> primary3D;
  ComRef<IDirectSound3DListener> listener;
};

struct PlacementCase {
  const char* name;
  DS3DLISTENER listener;
  DS3DBUFFER buffer;
  Range left;
  Range right;
  LONG volume = 0;
  DWORD flags = k3DFlags;
};

std::vector<PlacementCase> PlacementCases() {
  const double atMaximum = Decibels(1.0 / 8.0);
  std::vector<PlacementCase> cases = {
      {"AtTheMinimumDistance", Listener(), Near({0, 0, 1}), Db(0), Db(0)},
      {"TwiceTheMinimumDistance", Listener(), Near({0, 0, 2}), Db(-6.02), Db(-6.02)},
      {"AtTheMaximumDistance", Listener(), Near({0, 0, 8}), Db(atMaximum), Db(atMaximum)},
      {"BeyondTheMaximumDistance", Listener(), Near({0, 0, 32}), Db(atMaximum), Db(atMaximum)},
      {"BehindIsBalanced", Listener(), Near({0, 0, -2}), Db(-6.02), Db(-6.02)},
      {"AboveIsBalanced", Listener(), Near({0, 1, 0}), Db(0), Db(0)},
      {"ToTheRight", Listener(), Near({0.6f, 0, 0.8f}), Below(-6), Db(0)},
      {"ToTheLeft", Listener(), Near({-0.6f, 0, 0.8f}), Db(0), Below(-6)},
      {"FullyRight", Listener(), Near({1, 0, 0}), Below(-40), Db(0)},
      {"VolumeAndDistanceMultiply", Listener(), Near({0, 0, 2}), Db(-12.02), Db(-12.02), -600},
  };
  {
    // Muting beyond the maximum distance leaves the level up to it alone.
    constexpr DWORD kMuted = k3DFlags | DSBCAPS_MUTE3DATMAXDISTANCE;
    cases.push_back({"MutedAtTheMaximumDistance", Listener(), Near({0, 0, 8}), Db(atMaximum),
                     Db(atMaximum), 0, kMuted});
    cases.push_back({"MutedBeyondTheMaximumDistance", Listener(), Near({0, 0, 8.5f}), Silent(),
                     Silent(), 0, kMuted});
    PlacementCase c{"MutedBeyondTheMaximumDistanceHeadRelative",
                    Listener(),
                    Near({0, 6, 6}),
                    Silent(),
                    Silent(),
                    0,
                    kMuted};
    c.buffer.dwMode = DS3DMODE_HEADRELATIVE;
    cases.push_back(c);
  }
  {
    PlacementCase c{"RolloffTwoFallsTwiceAsFast", Listener(), Near({0, 0, 2}), Db(-12.04),
                    Db(-12.04)};
    c.listener.flRolloffFactor = 2.0f;
    cases.push_back(c);
    c = {"RolloffZeroDoesNotFall", Listener(), Near({0, 0, 4}), Db(0), Db(0)};
    c.listener.flRolloffFactor = 0.0f;
    cases.push_back(c);
  }
  {
    // The listener stands elsewhere, facing +x: its right is -z.
    PlacementCase c{"RightOfAMovedAndTurnedListener", Listener(), Near({10, 0, -1}), Below(-6),
                    Db(0)};
    c.listener.vPosition = {10, 0, 0};
    c.listener.vOrientFront = {1, 0, 0};
    cases.push_back(c);
    c = {"UpsideDownListenerHearsRightOnItsLeft", Listener(), Near({0.6f, 0, 0.8f}), Db(0),
         Below(-6)};
    c.listener.vOrientTop = {0, -1, 0};
    cases.push_back(c);
  }
  {
    // The source at (0, 0, 1): the listener lies at 0 degrees from an axis
    // towards it, 180 from one away from it, 67.5 (half-way between half the
    // inside and half the outside angle) from the third.
    DS3DBUFFER coned = Near({0, 0, 1});
    coned.dwInsideConeAngle = 90;
    coned.dwOutsideConeAngle = 180;
    coned.lConeOutsideVolume = -1200;
    const double slant = 67.5 * std::numbers::pi / 180.0;
    PlacementCase c{"InsideTheCone", Listener(), coned, Db(0), Db(0)};
    c.buffer.vConeOrientation = {0, 0, -1};
    cases.push_back(c);
    c = {"OutsideTheCone", Listener(), coned, Db(-12), Db(-12)};
    c.buffer.vConeOrientation = {0, 0, 1};
    cases.push_back(c);
    c = {"BetweenTheConeAngles", Listener(), coned, Db(-6), Db(-6)};
    c.buffer.vConeOrientation = {static_cast<float>(std::sin(slant)), 0,
                                 static_cast<float>(-std::cos(slant))};
    cases.push_back(c);
  }
  {
    // Head-relative positions are in the listener's own frame: where it
    // stands and which way it faces do not count.
    DS3DLISTENER away = Listener();
    away.vPosition = {100, 50, -30};
    away.vOrientFront = {-1, 0, 0};
    PlacementCase c{"HeadRelativeAhead", away, Near({0, 0, 2}), Db(-6.02), Db(-6.02)};
    c.buffer.dwMode = DS3DMODE_HEADRELATIVE;
    cases.push_back(c);
    c = {"HeadRelativeRight", away, Near({0.6f, 0, 0.8f}), Below(-6), Db(0)};
    c.buffer.dwMode = DS3DMODE_HEADRELATIVE;
    cases.push_back(c);
    c = {"DisabledIsUnplaced", away, Near({5, 0, 0}), Db(0), Db(0)};
    c.buffer.dwMode = DS3DMODE_DISABLE;
    cases.push_back(c);
  }
  return cases;
}

class PlacementTest : public SpatialMix, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, LevelOfEachSide) {
  const PlacementCase& c = GetParam();
  ASSERT_EQ(listener->SetAllParameters(&c.listener, DS3D_IMMEDIATE), DS_OK);
  Source s = makeSource(c.flags);
  ASSERT_EQ(s.spatial->SetAllParameters(&c.buffer, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(s.buffer->SetVolume(c.volume), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const Levels l = levels();
  EXPECT_TRUE(l.left >= c.left.low && l.left <= c.left.high) << l.left << " " << Show(c.left);
  EXPECT_TRUE(l.right >= c.right.low && l.right <= c.right.high) << l.right << " " << Show(c.right);
}

INSTANTIATE_TEST_SUITE_P(Placements, PlacementTest, ::testing::ValuesIn(PlacementCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct DopplerCase {
  const char* name;
  DS3DLISTENER listener;
  DS3DBUFFER buffer;
  double ratio;  // heard frequency over the tone's
};

// A source ten units ahead whose level does not fall, moving at `velocity`.
DS3DBUFFER Ahead(D3DVECTOR velocity, DWORD mode = DS3DMODE_NORMAL) {
  DS3DBUFFER b = dsound::Default3DBuffer();
  b.vPosition = {0, 0, 10};
  b.vVelocity = velocity;
  b.flMinDistance = 20.0f;
  b.flMaxDistance = 40.0f;
  b.dwMode = mode;
  return b;
}

std::vector<DopplerCase> DopplerCases() {
  constexpr auto v = static_cast<float>(kSound / 10.0);
  std::vector<DopplerCase> cases = {
      {"SourceApproaching", Listener(), Ahead({0, 0, -v}), 1.0 / 0.9},
      {"SourceReceding", Listener(), Ahead({0, 0, v}), 1.0 / 1.1},
      {"SourcePassingSideways", Listener(), Ahead({v, 0, 0}), 1.0},
      {"SourceHeldAtHalfTheSpeedOfSound", Listener(), Ahead({0, 0, -30 * v}), 2.0},
      {"DisabledIsNotShifted", Listener(), Ahead({0, 0, -v}, DS3DMODE_DISABLE), 1.0},
  };
  DopplerCase c{"ListenerApproaching", Listener(), Ahead({0, 0, 0}), 1.1};
  c.listener.vVelocity = {0, 0, v};
  cases.push_back(c);
  c = {"HeadRelativeIgnoresTheListenersSpeed", c.listener, Ahead({0, 0, 0}, DS3DMODE_HEADRELATIVE),
       1.0};
  cases.push_back(c);
  c = {"DopplerFactorTwo", Listener(), Ahead({0, 0, -v}), 1.0 / 0.8};
  c.listener.flDopplerFactor = 2.0f;
  cases.push_back(c);
  c = {"DopplerFactorZero", Listener(), Ahead({0, 0, -v}), 1.0};
  c.listener.flDopplerFactor = 0.0f;
  cases.push_back(c);
  // Units of half a metre: twice as many units per second for the same speed.
  c = {"DistanceFactorConvertsUnits", Listener(), Ahead({0, 0, -2 * v}), 1.0 / 0.9};
  c.listener.flDistanceFactor = 0.5f;
  cases.push_back(c);
  return cases;
}

class DopplerTest : public SpatialMix, public ::testing::WithParamInterface<DopplerCase> {};

TEST_P(DopplerTest, ToneIsHeardShifted) {
  const DopplerCase& c = GetParam();
  ASSERT_EQ(listener->SetAllParameters(&c.listener, DS3D_IMMEDIATE), DS_OK);
  Source s = makeSource();
  ASSERT_EQ(s.spatial->SetAllParameters(&c.buffer, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const auto out = render16(kRate);
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(ToneFrequency(out, 2, channel, kRate, 1024) / (kTone * c.ratio), 1.0, 2e-4)
        << "channel " << channel;
  }
  EXPECT_NEAR(Decibels(ChannelRms(out, 2, 0, 1024) / (kAmplitude * 32767.0 / std::sqrt(2.0))), 0.0,
              0.1)
      << "a shift changes the pitch, not the level";
}

INSTANTIATE_TEST_SUITE_P(Shifts, DopplerTest, ::testing::ValuesIn(DopplerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A source whose speed changes from block to block moves the play cursor by
// exactly the shifted frequency of each block: the fraction of a frame carries
// over, nothing is lost or repeated.
TEST_F(SpatialMix, DopplerCarriesTheFractionFromBlockToBlock) {
  Source s = makeSource();
  const DS3DBUFFER still = Ahead({0, 0, 0});
  ASSERT_EQ(s.spatial->SetAllParameters(&still, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  double exact = 0.0;
  for (int i = 0; i < 60; ++i) {
    const double towards = (i % 5 - 2) * 40.0;
    ASSERT_EQ(s.spatial->SetVelocity(0, 0, static_cast<float>(-towards), DS3D_IMMEDIATE), DS_OK);
    output->advance(777);
    exact += 777.0 * kSound / (kSound - towards);
  }
  EXPECT_NEAR(playCursor(s.buffer.get()) / 2.0, std::fmod(exact, kRate), 1.0);
}

// An 18 kHz tone that the Doppler shift lifts above the output's Nyquist
// frequency must vanish, not fold back: the shifted pitch is filtered for
// the ratio it plays at, not for the buffer's own.
TEST_F(SpatialMix, ToneShiftedAboveTheOutputNyquistFrequencyIsRemoved) {
  for (const double ratio : {1.3, 1.5}) {
    Source s = makeSource(k3DFlags, 18000.0);
    const DS3DBUFFER approaching = Ahead({0, 0, static_cast<float>(-kSound * (1.0 - 1.0 / ratio))});
    ASSERT_EQ(s.spatial->SetAllParameters(&approaching, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    output->advance(2048);
    const auto out = render16(1 << 14);
    EXPECT_LT(ChannelRms(out, 2, 0), 1.0) << ratio;
  }
}

// The shifted frequency stays within what the buffer's frequency may be set to.
TEST_F(SpatialMix, ShiftedFrequencyIsHeldAtTheLargestBufferFrequency) {
  Source s = makeSource();
  ASSERT_EQ(s.buffer->SetFrequency(150000), DS_OK);
  const DS3DBUFFER approaching = Ahead({0, 0, static_cast<float>(-kSound / 3.0)});
  ASSERT_EQ(s.spatial->SetAllParameters(&approaching, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  output->advance(4410);
  EXPECT_NEAR(playCursor(s.buffer.get()) / 2.0, 4410.0 * DSBFREQUENCY_MAX / kRate, 1.0)
      << "1.5 times 150000 would be 225000";
}

// A source that jumps from one side to the other between blocks moves its
// gains in a ramp: no sample-to-sample step beyond the tone's own and the
// ramp's, where a step at the block boundary would be thousands of times more.
TEST_F(SpatialMix, SourceJumpingSidesDoesNotClick) {
  constexpr double kLow = 100.0;
  Source s = makeSource(k3DFlags, kLow);
  ASSERT_EQ(Place(s, Near({1, 0, 0})), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<int16_t> out;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(s.spatial->SetPosition(i % 2 == 0 ? -1.0f : 1.0f, 0, 0, DS3D_IMMEDIATE), DS_OK);
    const auto block = render16(300);
    out.insert(out.end(), block.begin(), block.end());
  }
  const double peak = kAmplitude * 32767.0;
  const double w = 2.0 * std::numbers::pi * kLow / kRate;
  const double rampFrames = kRate * dsound::kGainRampMilliseconds / 1000.0;
  const double bound = peak * w * w + 2.0 * peak / rampFrames + 4.0;
  for (size_t i = 2 * 2; i < out.size(); ++i) {
    const double second = static_cast<double>(out[i]) - 2.0 * out[i - 2] + out[i - 4];
    ASSERT_LE(std::abs(second), bound) << "sample " << i;
  }
}

// Deferred values of the buffer and of the listener are not heard until the
// commit; then both at once, from the next block on.
TEST_F(SpatialMix, DeferredValuesAreHeardFromTheCommitOn) {
  Source s = makeSource();
  ASSERT_EQ(Place(s, Near({0, 0, 1})), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_NEAR(levels().left, 0.0, 0.15);

  ASSERT_EQ(s.spatial->SetPosition(0, 0, 2, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->SetRolloffFactor(2.0f, DS3D_DEFERRED), DS_OK);
  const Levels waiting = levels();
  EXPECT_NEAR(waiting.left, 0.0, 0.15);
  EXPECT_NEAR(waiting.right, 0.0, 0.15);

  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  const Levels committed = levels();
  EXPECT_NEAR(committed.left, -12.04, 0.15) << "twice the minimum distance at rolloff 2";
  EXPECT_NEAR(committed.right, -12.04, 0.15);
}

// A 3D buffer that its placement leaves as it is plays exactly the bytes a
// plain buffer of the same samples plays.
TEST_F(SpatialMix, UnplacedSourcesAreBitExact) {
  std::vector<DS3DBUFFER> unplaced;
  DS3DBUFFER disabled = Near({5, 0, 0});
  disabled.vVelocity = {0, 0, -50};
  disabled.dwMode = DS3DMODE_DISABLE;
  unplaced.push_back(disabled);
  unplaced.push_back(Near({0, 0, 0}));         // at the listener
  unplaced.push_back(Near({0, 0, 0.5f}));      // ahead, within the minimum distance
  unplaced.push_back(Near({0, -0.8f, 0.5f}));  // below and ahead
  std::vector<int16_t> plain;
  {
    Source reference = makeSource(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    ASSERT_EQ(reference.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    plain = render16(5000);
  }
  for (size_t i = 0; i < unplaced.size(); ++i) {
    Source s = makeSource();
    ASSERT_EQ(s.spatial->SetAllParameters(&unplaced[i], DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_TRUE(render16(5000) == plain) << "record " << i;
  }
}

// The program moves the source and commits on its own thread while the
// mixer renders; every block is rendered from one consistent placement, so
// the level stays within what the distances allow.
TEST_F(SpatialMix, MovesFromAnotherThreadWhileTheMixerRenders) {
  Source s = makeSource();
  ASSERT_EQ(Place(s, Near({0, 0, 1})), DS_OK);
  ASSERT_EQ(s.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::atomic<bool> done{false};
  std::atomic<int> moves{0};
  std::thread mover([&] {
    for (int i = 0; !done.load(); ++i) {
      const auto z = static_cast<float>(1 + i % 4);
      s.spatial->SetPosition(0, 0, z, DS3D_DEFERRED);
      s.spatial->SetVelocity(0, 0, -z, DS3D_DEFERRED);
      listener->CommitDeferredSettings();
      moves.fetch_add(1);
    }
  });
  double quietest = 0.0;
  double loudest = kSilent;
  for (int i = 0; i < 40 || moves.load() < 10; ++i) {
    const Levels l = levels(2048);
    quietest = std::min(quietest, l.left);
    loudest = std::max(loudest, l.left);
  }
  done.store(true);
  mover.join();
  EXPECT_GE(quietest, Decibels(1.0 / 4.0) - 0.5);
  EXPECT_LE(loudest, 0.1);
}

}  // namespace
