/*
 * Drives the component through construction, loading, use and destruction, and checks which
 * platform steps run, in what order, and how failures are reported. Loading opens the device, then
 * the primary buffer, then the 3D listener if asked for; destroying releases them in reverse. The
 * tests inject failures before loading or before destroying and read the result from the debug log
 * or from the exception, depending on the switches chosen. A step whose prerequisite is missing is
 * skipped without a report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/buffer_records.h"
#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output_selection.h"
#include "tests/engine/engine_fixture.h"

namespace engine_test {
namespace {

using ComponentTest = EngineTest;

// These texts are compared verbatim with what the engine reports; the code in brackets is appended
// by each test.
const std::string kCooperative = "DirectSoundの協調レベルの設定に失敗しました";
const std::string kCreatePrimary = "一次バッファの作成に失敗しました";
const std::string kCreateListener = "DirectSound3D Listenerの作成に失敗しました";
const std::string kReleaseListener = "DirectSound3D Listnerの解放に失敗しました";
const std::string kReleasePrimary = "一次バッファの解放に失敗しました";
const std::string kReleaseDevice = "DirectSoundの解放に失敗しました";

// The texts of the log lines written since `before` lines.
std::vector<std::string> LinesSince(int32_t before) {
  std::vector<std::string> texts;
  const std::vector<std::string> lines = ReadLogLines();
  // The line counter tells how many lines are new, and that many are taken from the end of the
  // log. With 5 lines in the file and 2 new ones reading starts at index 3; if the file holds
  // fewer lines than were counted, it starts at 0, because the unsigned difference would wrap.
  const size_t fresh = static_cast<size_t>(DebugLineCount() - before);
  for (size_t i = lines.size() >= fresh ? lines.size() - fresh : 0; i < lines.size(); ++i) {
    texts.push_back(LineText(lines[i]));
  }
  return texts;
}

// The platform's struct has no comparison of its own, so its fields are compared one by one.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
         a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
         a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample &&
         a.cbSize == b.cbSize;
}

TEST_F(ComponentTest, ConstructorSetsTheDefaults) {
  TestForm form;
  auto* zelk = new TZELK(&form);  // owned by the form
  EXPECT_EQ(zelk->DebugOption(), TZELKDebugOption{dsoHaltOnError});
  // The switches are read through free functions, not from the component: constructing it already
  // puts its default option into force, before any loading.
  EXPECT_TRUE(HaltOnErrorEnabled());
  EXPECT_FALSE(DebugMessageEnabled());
  EXPECT_FALSE(ExceptOnErrorEnabled());
  EXPECT_EQ(zelk->ChannelCount(), 8u);
  EXPECT_TRUE(zelk->StickyFocus());
  EXPECT_FALSE(zelk->Use3D());
  EXPECT_FALSE(zelk->Initialized());
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST_F(ComponentTest, LoadingOpensTheDeviceAndDestroyingReleasesIt) {
  LoadedEngine engine = LoadEngine();
  EXPECT_TRUE(engine.zelk->Initialized());
  EXPECT_NE(dsound::ActiveVirtualOutput(), nullptr);
  engine.Destroy();
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
}

TEST_F(ComponentTest, ReleasesInOrderListenerPrimaryDevice) {
  for (bool use3D : {true, false}) {
    SCOPED_TRACE(use3D ? "3D" : "not 3D");
    LoadedEngine engine = LoadEngine({.debugOption = {dsoDebugMessage}, .use3D = use3D});
    // Different codes mark each release, so the log shows both that it was called and when. Only
    // the log switch is on, because a raised or halting report would cut the sequence short.
    OverrideRelease(ReleaseOf::Listener, 1);
    OverrideRelease(ReleaseOf::PrimaryBuffer, 2);
    OverrideRelease(ReleaseOf::Device, 3);
    const int32_t before = DebugLineCount();
    engine.Destroy();
    std::vector<std::string> expected;
    if (use3D) expected.push_back(kReleaseListener + "(Error Code(1))");
    expected.push_back(kReleasePrimary + "(Error Code(2))");
    expected.push_back(kReleaseDevice + "(Error Code(3))");
    EXPECT_EQ(LinesSince(before), expected);
    // Without 3D there is no listener to release, so its override could otherwise stay pending
    // beyond this round.
    dsound::faults::Reset();
  }
}

TEST_F(ComponentTest, FailedStepsAreReportedInOrderAndLoadingGoesOn) {
  // Both failures are armed before loading. Two log lines in this order prove that the failed
  // cooperative level did not end the loading.
  FailCall(Op::SetCooperativeLevel, DSERR_INVALIDPARAM);
  FailCall(Op::QueryInterface, DSERR_NOINTERFACE);
  const int32_t before = DebugLineCount();
  LoadedEngine engine = LoadEngine({.debugOption = {dsoDebugMessage}, .use3D = true});
  EXPECT_EQ(LinesSince(before),
            (std::vector<std::string>{kCooperative + "(Error Code(80070057))",
                                      kCreateListener + "(Error Code(80004002))"}));
  // The primary buffer was made all the same: it is asked for its format,
  // and refuses it without the priority level.
  engine.zelk->SetPrimaryFormat(22050, 8, false);
  EXPECT_EQ(LineText(LastLogLine()),
            "プライマリ・バッファのフォーマットの設定に失敗しました(Error Code(88780046))");
}

TEST_F(ComponentTest, WithoutPrimaryBufferTheStepsThatNeedItDoNothing) {
  FailCall(Op::CreateSoundBuffer, DSERR_OUTOFMEMORY);
  const int32_t before = DebugLineCount();
  LoadedEngine engine = LoadEngine({.debugOption = {dsoDebugMessage}, .use3D = true});
  // One line only, although 3D was requested: the listener is obtained from the primary buffer, so
  // without that buffer the step is skipped and not reported as a second failure.
  EXPECT_EQ(LinesSince(before),
            std::vector<std::string>{kCreatePrimary + "(Error Code(8007000E))"});
  // Being initialized depends on the device alone, not on the primary buffer.
  EXPECT_TRUE(engine.zelk->Initialized());
  engine.zelk->SetPrimaryFormat(22050, 8, false);
  EXPECT_EQ(dsound::ActiveVirtualOutput()->format().nSamplesPerSec, 44100u);
  engine.Destroy();
  // The single line is the failed creation; destroying adds none, since neither a primary buffer
  // nor a listener exists to be released.
  EXPECT_EQ(DebugLineCount(), before + 1);
}

TEST_F(ComponentTest, FailedStepRaisesWithExceptOnError) {
  FailCall(Op::SetCooperativeLevel, DSERR_INVALIDPARAM);
  try {
    // The report is raised from within loading and leaves through LoadEngine, so the caller gets
    // no engine.
    LoadEngine({.debugOption = {dsoExceptOnError}});
    FAIL() << "no exception";
  } catch (const EZELK& e) {
    EXPECT_EQ(e.Message(), kCooperative + "(Error Code(80070057))");
  }
}

TEST_F(ComponentTest, WithoutDeviceNothingIsReportedCreatedOrReleased) {
  FailCall(Op::DirectSoundCreate, DSERR_NODRIVER);
  const int32_t before = DebugLineCount();
  // With both switches on, a report of any kind would either be logged or raised, so silence here
  // means that none was made.
  const TZELKDebugOption loud{dsoDebugMessage, dsoExceptOnError};
  LoadedEngine engine = LoadEngine({.debugOption = loud});
  EXPECT_FALSE(engine.zelk->Initialized());
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
  engine.zelk->SetPrimaryFormat(44100, 70000, true);  // not even checked

  // Any release attempted from here on would return 1 and be reported, which makes an unwanted
  // release visible.
  for (ReleaseOf which : {ReleaseOf::Device, ReleaseOf::PrimaryBuffer, ReleaseOf::Listener,
                          ReleaseOf::SecondaryBuffer}) {
    OverrideRelease(which, 1);
  }
  TZELKChannel* channel = engine.zelk->GetChannel(0);
  ASSERT_NE(channel, nullptr);
  {
    // The inner block destroys the wave while its engine still exists; the engine is destroyed
    // only after it.
    TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
    EXPECT_EQ(wave.Format().nSamplesPerSec, 0u) << "an empty shell";
    EXPECT_EQ(wave.HalfSize(), 0u);
    const std::vector<uint8_t> bytes(176400, 1);
    wave.WriteBlock(0, bytes.data(), 176400);
    channel->setWaveData(&wave);
    // A wave without a buffer cannot be attached: the channel stays empty and raises nothing.
    EXPECT_EQ(channel->Wave(), nullptr);
    channel->Play();
    EXPECT_EQ(channel->GetStatus(), 0u);
  }
  engine.Destroy();
  EXPECT_EQ(DebugLineCount(), before);
  EXPECT_TRUE(LogHoldsNothing());
}

TEST_F(ComponentTest, PrimaryFormatGoesToTheDevice) {
  LoadedEngine engine = LoadEngine({.debugOption = {dsoExceptOnError}});
  engine.zelk->SetPrimaryFormat(22050, 8, false);
  EXPECT_TRUE(SameFormat(dsound::ActiveVirtualOutput()->format(),
                         WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 22050, 22050, 1, 8, 0}));
  engine.zelk->SetPrimaryFormat(44100, 16, true);
  EXPECT_TRUE(SameFormat(dsound::ActiveVirtualOutput()->format(),
                         WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0}));
}

TEST_F(ComponentTest, BadPrimaryFormatRaisesBeforeThePlatformIsAsked) {
  LoadedEngine engine = LoadEngine({.debugOption = {dsoExceptOnError}});
  engine.zelk->SetPrimaryFormat(22050, 8, false);
  // A pending failure of SetFormat shows whether the platform was called.
  FailCall(Op::SetFormat, DSERR_BADFORMAT);
  EXPECT_THROW(engine.zelk->SetPrimaryFormat(44100, 65536, true), rtl::ERangeError);
  EXPECT_THROW(engine.zelk->SetPrimaryFormat(-1, 16, true), rtl::ERangeError);
  EXPECT_THROW(engine.zelk->SetPrimaryFormat(0x20000000, 16, true), rtl::EIntOverflow);
  // The three rejected calls have left the device at the 22050 set before.
  EXPECT_EQ(dsound::ActiveVirtualOutput()->format().nSamplesPerSec, 22050u);
  // The injected failure is met only here. Had one of the rejected calls reached the platform, it
  // would have used the failure up and this call would succeed.
  EXPECT_THROW(engine.zelk->SetPrimaryFormat(44100, 16, true), EZELK);
}

TEST_F(ComponentTest, PrimaryFormatBeforeLoadingDoesNothing) {
  TestForm form;
  auto* zelk = new TZELK(&form);  // owned by the form
  EXPECT_NO_THROW(zelk->SetPrimaryFormat(44100, 16, true));
}

TEST_F(ComponentTest, OnlyOneComponentPerDesignedForm) {
  TestForm form;
  form.SetDesigning(true);
  new TZELK(&form);  // owned by the form
  // EZELK derives from rtl::Exception, so its handler must come first or the general one would
  // catch both. The check raises directly, even though the default option only asks for halting.
  try {
    new TZELK(&form);  // owned by the form if it were made
    FAIL() << "no exception";
  } catch (const EZELK&) {
    FAIL() << "the check raises the general exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "ZELKコンポーネントを、同一フォームに2つ以上貼る事はできません");
  }
  // The refused component leaves no entry in the form.
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST_F(ComponentTest, DesignedComponentNeverOpensTheDevice) {
  TestForm form;
  form.SetDesigning(true);
  auto* zelk = new TZELK(&form);  // owned by the form
  // This is the call that opens the device on a running form; in the designer it must leave the
  // device alone.
  zelk->EndLoading();
  EXPECT_FALSE(zelk->Initialized());
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
}

TEST_F(ComponentTest, TwoComponentsOnARunningForm) {
  TestForm form;
  new TZELK(&form);                   // owned by the form
  EXPECT_NO_THROW(new TZELK(&form));  // owned by the form
  EXPECT_EQ(form.ComponentCount(), 2);
}

TEST_F(ComponentTest, GetChannelReportsNumbersOutsideTheTable) {
  struct Case {
    uint32_t channelCount;
    int32_t index;
    const char* message;  // nullptr: a valid number
  };
  // The upper bound in the text is the channel count less one, so 3 channels give 0～2. The index
  // is signed and printed as such, which is why -1 appears unchanged.
  const Case cases[] = {
      {8, 8, "チャンネル番号8は無効です、0～7の範囲で指定してください"},
      {8, -1, "チャンネル番号-1は無効です、0～7の範囲で指定してください"},
      {3, 3, "チャンネル番号3は無効です、0～2の範囲で指定してください"},
      {8, 7, nullptr},
      {8, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    LoadedEngine engine =
        LoadEngine({.debugOption = {dsoExceptOnError}, .channelCount = c.channelCount});
    if (c.message == nullptr) {
      TZELKChannel* channel = engine.zelk->GetChannel(c.index);
      EXPECT_NE(channel, nullptr);
      // The channel is looked up, not made anew, so callers may ask again and get the same object.
      EXPECT_EQ(engine.zelk->GetChannel(c.index), channel);
      continue;
    }
    try {
      engine.zelk->GetChannel(c.index);
      ADD_FAILURE() << "no exception";
    } catch (const EZELK& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    engine.zelk->SetDebugOption({});
    // Without the exception switch a bad number yields null, which callers have to check before
    // use.
    EXPECT_EQ(engine.zelk->GetChannel(c.index), nullptr);
  }
}

TEST_F(ComponentTest, ChannelsAreDistinctAndExistWithoutDevice) {
  // The channels are made by loading itself and do not depend on the device, so code can hold and
  // call them when sound is unavailable.
  FailCall(Op::DirectSoundCreate, DSERR_NODRIVER);
  LoadedEngine engine = LoadEngine({.channelCount = 4});
  std::vector<TZELKChannel*> channels;
  for (int i = 0; i < 4; ++i) channels.push_back(engine.zelk->GetChannel(i));
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(channels[i], nullptr);
    for (int j = 0; j < i; ++j) EXPECT_NE(channels[i], channels[j]);
  }
}

TEST_F(ComponentTest, NoChannelsRefusesToLoadBeforeTheDevice) {
  // A table of zero channels is an error, not an empty table, and the failed loading leaves no
  // device open.
  EXPECT_THROW(LoadEngine({.channelCount = 0}), rtl::EIntOverflow);
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
}

}  // namespace
}  // namespace engine_test
