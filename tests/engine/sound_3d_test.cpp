// 3D sound in the engine: the parameters of channels and waves, the
// listener, and how attaching a 3D wave ties them to the platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output_selection.h"
#include "tests/engine/engine_fixture.h"

namespace engine_test {
namespace {

constexpr uint32_t kBytes = 400;

bool SameBytes(const DS3DBUFFER& a, const DS3DBUFFER& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A record the platform takes, unlike the defaults in every member.
DS3DBUFFER Placed() {
  DS3DBUFFER p{};
  p.dwSize = sizeof p;
  p.vPosition = {3.0f, 0.0f, 1.0f};
  p.vVelocity = {0.0f, 0.0f, -2.0f};
  p.dwInsideConeAngle = 90;
  p.dwOutsideConeAngle = 180;
  p.vConeOrientation = {0.0f, 0.0f, -1.0f};
  p.lConeOutsideVolume = -1500;
  p.flMinDistance = 2.0f;
  p.flMaxDistance = 50.0f;
  p.dwMode = DS3DMODE_HEADRELATIVE;
  return p;
}

class Sound3DTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine = LoadEngine({.debugOption = {dsoDebugMessage}, .use3D = true});
    linesAtStart = DebugLineCount();
  }
  void TearDown() override {
    engine.Destroy();
    EngineTest::TearDown();
  }

  TZELKChannel* Channel(int index) { return engine.zelk->GetChannel(index); }
  std::unique_ptr<TZELKWave3D> MakeWave() {
    return std::make_unique<TZELKWave3D>(engine.zelk, 44100, 16, false, kBytes);
  }
  int32_t NewLines() const { return DebugLineCount() - linesAtStart; }

  LoadedEngine engine;
  int32_t linesAtStart = 0;
};

TEST_F(Sound3DTest, FreshParametersAreTheEnginesDefaults) {
  auto wave = MakeWave();
  TZELKParams3D unowned(nullptr);
  for (TZELKParams3D* params :
       {Channel(0)->Params3D(), Channel(7)->Params3D(), wave->Params3D(), &unowned}) {
    const DS3DBUFFER p = params->GetParams();
    EXPECT_EQ(p.dwSize, 64u);
    EXPECT_EQ(p.flMinDistance, 5.0f);
    EXPECT_EQ(p.flMaxDistance, 100.0f);
    EXPECT_EQ(p.dwInsideConeAngle, 360u);
    EXPECT_EQ(p.dwOutsideConeAngle, 360u);
    EXPECT_EQ(p.vConeOrientation.z, 1.0f);
    EXPECT_EQ(p.lConeOutsideVolume, 0);
    EXPECT_EQ(p.dwMode, DS3DMODE_NORMAL);
    EXPECT_EQ(p.vPosition.x, 0.0f);
    EXPECT_EQ(p.vVelocity.z, 0.0f);
  }
  EXPECT_FALSE(Channel(0)->Is3D());
}

TEST_F(Sound3DTest, ListenerExistsOnlyWithUse3DAndHoldsTheDefaults) {
  ASSERT_NE(engine.zelk->Listener(), nullptr);
  const DS3DLISTENER p = engine.zelk->Listener()->GetParams();
  EXPECT_EQ(p.dwSize, 64u);
  EXPECT_EQ(p.vOrientFront.z, 1.0f);
  EXPECT_EQ(p.vOrientTop.y, 1.0f);
  EXPECT_EQ(p.flDistanceFactor, 1.0f);
  EXPECT_EQ(p.flRolloffFactor, 1.0f);
  EXPECT_EQ(p.flDopplerFactor, 1.0f);
  EXPECT_EQ(NewLines(), 0);

  LoadedEngine plain = LoadEngine({.debugOption = {dsoDebugMessage}});
  EXPECT_EQ(plain.zelk->Listener(), nullptr);
  plain.Destroy();
  EXPECT_EQ(NewLines(), 0);
}

TEST_F(Sound3DTest, ListenerWithoutAListenerInterfaceAppliesNothing) {
  // Loading asks for the interface first, then applies the listener.
  FailCall(Op::QueryInterface, DSERR_NOINTERFACE);
  FailCall(Op::SetAllParametersListener, DSERR_INVALIDPARAM);
  LoadedEngine without = LoadEngine({.debugOption = {dsoDebugMessage}, .use3D = true});
  EXPECT_EQ(LineText(LastLogLine()),
            "DirectSound3D Listenerの作成に失敗しました(Error Code(80004002))");
  ASSERT_NE(without.zelk->Listener(), nullptr);
  EXPECT_EQ(without.zelk->Listener()->GetParams().flRolloffFactor, 1.0f);

  // Nor does one made for an engine that never had the interface.
  LoadedEngine plain = LoadEngine({.debugOption = {dsoDebugMessage}});
  TZELKListener listener(plain.zelk);
  DS3DLISTENER bad = listener.GetParams();
  bad.flRolloffFactor = 99.0f;
  listener.SetParams(bad);
  EXPECT_EQ(listener.GetParams().flRolloffFactor, 99.0f);
  EXPECT_EQ(NewLines(), 1) << "only the missing interface was reported";
}

TEST_F(Sound3DTest, AttachingA3DWaveGivesEachChannelTheWavesParameters) {
  auto wave = MakeWave();
  wave->Params3D()->SetParams(Placed());
  Channel(0)->setWaveData(wave.get());
  Channel(1)->setWaveData(wave.get());
  for (int i : {0, 1}) {
    EXPECT_TRUE(Channel(i)->Is3D());
    EXPECT_TRUE(SameBytes(Channel(i)->Params3D()->GetParams(), Placed()));
  }

  // Each channel plays its own duplicate, placed on its own.
  DS3DBUFFER moved = Placed();
  moved.vPosition = {-8.0f, 0.0f, 0.0f};
  Channel(1)->Params3D()->SetParams(moved);
  EXPECT_EQ(Channel(1)->Params3D()->GetParams().vPosition.x, -8.0f);
  EXPECT_EQ(Channel(0)->Params3D()->GetParams().vPosition.x, 3.0f);

  // A refused record is reported; reading back then gives what the buffer
  // really holds, not the refused values.
  DS3DBUFFER bad = Placed();
  bad.dwInsideConeAngle = 200;
  Channel(0)->Params3D()->SetParams(bad);
  EXPECT_EQ(LineText(LastLogLine()),
            "Params3Dに指定されたパラメータが不適切です(Error Code(80070057))");
  EXPECT_TRUE(SameBytes(Channel(0)->Params3D()->GetParams(), Placed()));

  Channel(0)->setWaveData(nullptr);
  EXPECT_FALSE(Channel(0)->Is3D());
  EXPECT_TRUE(SameBytes(Channel(0)->Params3D()->GetParams(), Placed())) << "kept as stored";
  EXPECT_EQ(NewLines(), 1);
}

TEST_F(Sound3DTest, AssignTakesTheSourcesParametersAsItsBufferHoldsThem) {
  auto wave = MakeWave();
  wave->Params3D()->SetParams(Placed());
  Channel(0)->setWaveData(wave.get());
  Channel(1)->setWaveData(wave.get());
  DS3DBUFFER moved = Placed();
  moved.vPosition = {-8.0f, 0.0f, 0.0f};
  Channel(1)->Params3D()->SetParams(moved);

  // Channel 0's record now holds values its buffer refused; the buffer is
  // still where Placed() put it, and that is what is handed on.
  DS3DBUFFER refused = Placed();
  refused.dwInsideConeAngle = 200;
  Channel(0)->Params3D()->SetParams(refused);
  ASSERT_EQ(NewLines(), 1);
  Channel(1)->SetParams3D(Channel(0)->Params3D());
  EXPECT_EQ(NewLines(), 1) << "the record handed on was one the platform takes";
  EXPECT_TRUE(SameBytes(Channel(1)->Params3D()->GetParams(), Placed()));
}

TEST_F(Sound3DTest, AssignWithoutA3DBufferStoresAndAppliesNothing) {
  DS3DBUFFER bad = Placed();
  bad.flMinDistance = -4.0f;
  TZELKParams3D source(nullptr);
  source.SetParams(bad);
  TZELKGenWave plainWave(engine.zelk, 44100, 16, true, kBytes, false, false);
  for (TZELKGenWave* attached : {static_cast<TZELKGenWave*>(nullptr), &plainWave}) {
    Channel(0)->setWaveData(attached);
    Channel(0)->SetParams3D(&source);
    EXPECT_TRUE(SameBytes(Channel(0)->Params3D()->GetParams(), bad));
  }
  Channel(0)->SetParams3D(nullptr);
  EXPECT_TRUE(SameBytes(Channel(0)->Params3D()->GetParams(), bad));

  // Attaching a 3D wave later brings the wave's parameters, not the stored ones.
  auto wave = MakeWave();
  Channel(0)->setWaveData(wave.get());
  EXPECT_EQ(Channel(0)->Params3D()->GetParams().flMinDistance, 5.0f);
  EXPECT_EQ(NewLines(), 0);
}

TEST_F(Sound3DTest, SetPanOnA3DChannelChangesNothing) {
  auto wave = MakeWave();
  Channel(0)->setWaveData(wave.get());
  Channel(0)->SetPan(700);
  EXPECT_EQ(Channel(0)->Pan(), 0);
  Channel(0)->SetVolume(-600);
  EXPECT_EQ(Channel(0)->Volume(), -600) << "volume still works";

  TZELKGenWave plainWave(engine.zelk, 44100, 16, true, kBytes, false, false);
  Channel(0)->setWaveData(&plainWave);
  Channel(0)->SetPan(700);
  EXPECT_EQ(Channel(0)->Pan(), 700);
}

TEST_F(Sound3DTest, AStereo3DWaveIsRefusedAndLeavesItsChannelEmpty) {
  TZELKWave3D stereo(engine.zelk, 44100, 16, true, kBytes);
  EXPECT_EQ(LineText(LastLogLine()), "サウンドバッファの作成に失敗しました(Error Code(80070057))");
  Channel(0)->setWaveData(&stereo);
  EXPECT_EQ(Channel(0)->GetStatus(), 0u);
  Channel(0)->Play();
  EXPECT_EQ(Channel(0)->GetStatus(), 0u);
  EXPECT_EQ(NewLines(), 1);
}

TEST_F(Sound3DTest, ARaisingReportLeavesTheChannelAttachedToItsWave) {
  engine.zelk->SetDebugOption({dsoExceptOnError});
  auto wave = MakeWave();
  FailCall(Op::QueryInterface, DSERR_NOINTERFACE);
  EXPECT_THROW(Channel(0)->setWaveData(wave.get()), EZELK);
  EXPECT_EQ(Channel(0)->Wave(), wave.get());
  Channel(0)->Play();
  EXPECT_NE(Channel(0)->GetStatus(), 0u);
  Channel(0)->setWaveData(nullptr);
  EXPECT_EQ(Channel(0)->GetStatus(), 0u);
}

TEST_F(Sound3DTest, ReleasesInTheDestructorsAreNotReported) {
  auto wave = MakeWave();
  Channel(0)->setWaveData(wave.get());
  wave.reset();
  OverrideRelease(ReleaseOf::Buffer3D, 4);
  OverrideRelease(ReleaseOf::DuplicateBuffer, 4);
  engine.Destroy();
  EXPECT_EQ(NewLines(), 0);
}

// Levels of a 3D channel on the output, as a program using the engine hears
// them: one second of a looping 1 kHz tone at half scale, placed through the
// channel's parameters (minimum distance 5 by default).
TEST_F(Sound3DTest, AChannelIsHeardWhereItsParametersPlaceIt) {
  engine.zelk->SetPrimaryFormat(44100, 16, true);
  TZELKWave3D wave(engine.zelk, 44100, 16, false, 44100 * 2);
  std::vector<int16_t> tone(44100);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(
        std::lrint(0.5 * 32767.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0)));
  }
  wave.WriteBlock(0, tone.data(), 44100 * 2);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(&wave);
  channel->Play();
  dsound::VirtualOutput* output = dsound::ActiveVirtualOutput();
  ASSERT_NE(output, nullptr);

  enum class Side { Both, Right, Left };
  struct Case {
    D3DVECTOR position;
    double level;  // of the louder side, in dB against the unplaced tone
    Side louder;   // the other side more than 6 dB below, or both alike
  };
  const Case cases[] = {
      {{0, 0, 5}, 0.0, Side::Both},       // ahead at the minimum distance
      {{0, 0, 10}, -6.02, Side::Both},    // twice as far
      {{0, 0, 400}, -26.02, Side::Both},  // beyond the maximum of 100: as at 100
      {{3, 0, 4}, 0.0, Side::Right},     {{-3, 0, 4}, 0.0, Side::Left},
  };
  DS3DBUFFER params = channel->Params3D()->GetParams();
  const double full = 0.5 * 32767.0 / std::sqrt(2.0);
  for (const Case& c : cases) {
    params.vPosition = c.position;
    channel->Params3D()->SetParams(params);
    output->advance(1024);  // the block in which the level moves
    const std::vector<uint8_t> bytes = output->advance(8192);
    double sums[2] = {0.0, 0.0};
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
      for (int side = 0; side < 2; ++side) {
        const auto sample =
            static_cast<int16_t>(bytes[i + 2 * side] | bytes[i + 2 * side + 1] << 8);
        sums[side] += static_cast<double>(sample) * sample;
      }
    }
    const double frames = static_cast<double>(bytes.size()) / 4.0;
    const double left = 20.0 * std::log10(std::sqrt(sums[0] / frames) / full);
    const double right = 20.0 * std::log10(std::sqrt(sums[1] / frames) / full);
    const std::string at =
        "at (" + std::to_string(c.position.x) + ", " + std::to_string(c.position.z) + ")";
    EXPECT_NEAR(std::max(left, right), c.level, 0.15) << at;
    switch (c.louder) {
      case Side::Both:
        EXPECT_NEAR(left, right, 0.01) << at;
        break;
      case Side::Right:
        EXPECT_LT(left, right - 6.0) << at;
        break;
      case Side::Left:
        EXPECT_LT(right, left - 6.0) << at;
        break;
    }
  }
  channel->setWaveData(nullptr);
  EXPECT_EQ(NewLines(), 0);
}

}  // namespace
}  // namespace engine_test
