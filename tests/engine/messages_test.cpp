/*
 * Provokes the engine's error reports one at a time and checks the exact line each writes to the
 * debug log. Cases pairs an expected message with a function that loads its own engine, arms a
 * fault or passes a bad value, and lets everything go again. The test runs them in order in one
 * process and compares the running line count before and after, so a case that logs nothing, or a
 * second line, fails. The moment a fault is armed decides which call meets it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/rtl/format.h"
#include "tests/engine/engine_fixture.h"

namespace engine_test {
namespace {

using MessagesTest = EngineTest;

const TZELKDebugOption kLog{dsoDebugMessage};

// 400 bytes are 100 frames of 16-bit stereo. The wave uses the engine, so callers declare it after
// the engine and it is destroyed first.
std::unique_ptr<TZELKGenWave> StaticWave(TZELK* zelk) {
  return std::make_unique<TZELKGenWave>(zelk, 44100, 16, true, 400, false, false);
}

struct Case {
  std::string line;
  // Makes the failure happen; the engine is loaded with [dsoDebugMessage].
  std::function<void()> run;
};

// Each report of the engine, produced by the operation that makes it.
std::vector<Case> Cases() {
  return {
      {"DirectSoundの協調レベルの設定に失敗しました(Error Code(8878000A))",
       [] {
         FailCall(Op::SetCooperativeLevel, DSERR_ALLOCATED);
         LoadEngine({.debugOption = kLog});
       }},
      {"一次バッファの作成に失敗しました(Error Code(88780064))",
       [] {
         // Loading creates the primary buffer, so a fault armed beforehand hits that one; the same
         // fault armed after loading hits a wave's buffer.
         FailCall(Op::CreateSoundBuffer, DSERR_BADFORMAT);
         LoadEngine({.debugOption = kLog});
       }},
      {"DirectSound3D Listenerの作成に失敗しました(Error Code(80004002))",
       [] {
         FailCall(Op::QueryInterface, DSERR_NOINTERFACE);
         LoadEngine({.debugOption = kLog, .use3D = true});
       }},
      {"プライマリ・バッファのフォーマットの設定に失敗しました(Error Code(88780064))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         FailCall(Op::SetFormat, DSERR_BADFORMAT);
         engine.zelk->SetPrimaryFormat(44100, 16, true);
       }},
      {"DirectSound3D Listnerの解放に失敗しました(Error Code(1))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog, .use3D = true});
         // The release happens when engine goes out of scope at the end of this function, so the
         // override is set last. The nonzero count it returns is what gets reported.
         OverrideRelease(ReleaseOf::Listener, 1);
       }},
      {"一次バッファの解放に失敗しました(Error Code(1))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         OverrideRelease(ReleaseOf::PrimaryBuffer, 1);
       }},
      {"DirectSoundの解放に失敗しました(Error Code(2))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         OverrideRelease(ReleaseOf::Device, 2);
       }},
      {"チャンネル番号8は無効です、0～7の範囲で指定してください",
       [] { LoadEngine({.debugOption = kLog}).zelk->GetChannel(8); }},
      {"setWaveData サウンドバッファの解放に失敗しました(Error Code(1))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         auto wave = StaticWave(engine.zelk);
         engine.zelk->GetChannel(0)->setWaveData(wave.get());
         // Attaching gave the channel a duplicate buffer; the null wave below makes it release
         // that one, with the override already in place.
         OverrideRelease(ReleaseOf::DuplicateBuffer, 1);
         engine.zelk->GetChannel(0)->setWaveData(nullptr);
       }},
      {"setWaveData サウンドバッファの複製に失敗しました(Error Code(8007000E))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         auto wave = StaticWave(engine.zelk);
         FailCall(Op::DuplicateSoundBuffer, DSERR_OUTOFMEMORY);
         engine.zelk->GetChannel(0)->setWaveData(wave.get());
       }},
      {"サウンドバッファの作成に失敗しました(Error Code(80070057))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         FailCall(Op::CreateSoundBuffer, DSERR_INVALIDPARAM);
         StaticWave(engine.zelk);
       }},
      {"DirectSoundNotifyオブジェクトの作成に失敗しました(Error Code(80004002))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         FailCall(Op::QueryInterface, DSERR_NOINTERFACE);
         // The constructor asks for the notification interface, so building the wave is enough.
         // 176400 bytes are one second: 44100 frames of 4 bytes.
         TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
       }},
      {"NotifyPositionの設定に失敗しました(Error Code(80070057))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         FailCall(Op::SetNotificationPositions, DSERR_INVALIDPARAM);
         TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
       }},
      {"二次バッファの解放に失敗しました(Error Code(3))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         auto wave = StaticWave(engine.zelk);
         // wave is destroyed before engine, being declared later, and its buffer's release then
         // returns 3.
         OverrideRelease(ReleaseOf::SecondaryBuffer, 3);
       }},
      {"Params3Dに指定されたパラメータが不適切です(Error Code(80070057))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog, .use3D = true});
         TZELKWave3D wave(engine.zelk, 44100, 16, false, 400);
         engine.zelk->GetChannel(0)->setWaveData(&wave);
         DS3DBUFFER params = wave.Params3D()->GetParams();
         params.flMinDistance = -1.0f;
         // With no owner, source only stores the negative distance. The refusal comes when
         // SetParams3D passes it to the channel's 3D buffer, which exists because the wave was
         // attached first.
         TZELKParams3D source(nullptr);
         source.SetParams(params);
         engine.zelk->GetChannel(0)->SetParams3D(&source);
       }},
      {"Listenerに指定されたパラメータが不適切です(Error Code(80070057))",
       [] {
         FailCall(Op::SetAllParametersListener, DSERR_INVALIDPARAM);
         LoadEngine({.debugOption = kLog, .use3D = true});
       }},
      {"setWaveData 3Dサウンドバッファの解放に失敗しました(Error Code(1))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog, .use3D = true});
         TZELKWave3D wave(engine.zelk, 44100, 16, false, 400);
         engine.zelk->GetChannel(0)->setWaveData(&wave);
         OverrideRelease(ReleaseOf::Buffer3D, 1);
         engine.zelk->GetChannel(0)->setWaveData(nullptr);
       }},
      {"setWaveData 3Dサウンドバッファの作成に失敗しました(Error Code(80004002))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog, .use3D = true});
         TZELKWave3D wave(engine.zelk, 44100, 16, false, 400);
         FailCall(Op::QueryInterface, DSERR_NOINTERFACE);
         engine.zelk->GetChannel(0)->setWaveData(&wave);
       }},
      {"DirectSoundBufferのロックに失敗しました(Error Code(88780096))",
       [] {
         LoadedEngine engine = LoadEngine({.debugOption = kLog});
         auto wave = StaticWave(engine.zelk);
         const uint8_t bytes[4] = {};
         FailCall(Op::Lock, DSERR_BUFFERLOST);
         wave->WriteBlock(0, bytes, 4);
       }},
  };
}

TEST_F(MessagesTest, EveryReportReachesTheLogWithItsCode) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.line);
    // The count carries over from case to case, so the expected number is relative: if before is
    // 11, the line must begin with debug#00012.
    const int32_t before = DebugLineCount();
    c.run();
    EXPECT_EQ(DebugLineCount(), before + 1);
    EXPECT_EQ(LastLogLine(), rtl::Format("debug#%.5d ... %s", {before + 1, c.line}));
    // An override left in place would otherwise reach the next case's engine.
    dsound::faults::Reset();
  }
}

}  // namespace
}  // namespace engine_test
