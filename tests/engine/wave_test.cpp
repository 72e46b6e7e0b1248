/*
 * Checks how waves store their bytes and how they fail, by making single platform calls fail or by
 * overriding what a release returns. Contents are read back by playing a wave through channel 0 on
 * the virtual output. Errors are followed along three paths: the exception, the debug log and
 * stderr. Which of them is used depends on the debug options, so several tests set these before
 * they arm a failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "tests/engine/wave_fixture.h"

namespace engine_test {
namespace {

using WaveTest = PlayingTest;

// Small enough to spell out expected bytes: 100 frames are 400 bytes.
constexpr uint32_t kFrames = 100;

class WaveContentsTest : public PlayingTest {
 protected:
  // Plays a static wave once through channel 0 and returns its bytes.
  std::vector<uint8_t> Contents(TZELKGenWave& wave) {
    TZELKChannel* channel = Channel(0);
    channel->setWaveData(&wave);
    channel->Play();
    // Render counts frames, so the byte size is divided by 4: a 400-byte buffer gives 100 frames,
    // exactly one pass.
    std::vector<uint8_t> bytes = Render(wave.BufferSize() / 4);
    // Takes the wave off the channel so that the channel does not keep it beyond the caller's use
    // of it.
    channel->setWaveData(nullptr);
    return bytes;
  }
};

TEST_F(WaveContentsTest, WritePastTheEndContinuesAtTheStart) {
  auto wave = MakeWave(false, kFrames, 1);
  std::vector<uint8_t> expected = RampBytes(kFrames, 1);
  const std::vector<uint8_t> data = RampBytes(4, 20000);
  // Starts at byte 392 of 400: the first 8 bytes fill the end and the other 8 land on bytes 0 to
  // 7.
  wave->WriteBlock(kFrames * 4 - 8, data.data(), 16);
  std::copy(data.begin(), data.begin() + 8, expected.end() - 8);
  std::copy(data.begin() + 8, data.end(), expected.begin());
  EXPECT_EQ(Contents(*wave), expected);
}

TEST_F(WaveContentsTest, WriteInsideAndOfNothing) {
  auto wave = MakeWave(false, kFrames, 1);
  std::vector<uint8_t> expected = RampBytes(kFrames, 1);
  const std::vector<uint8_t> data = RampBytes(2, 20000);
  wave->WriteBlock(40, data.data(), 8);
  std::copy(data.begin(), data.end(), expected.begin() + 40);
  // A length of zero must leave the buffer as it is, even with a valid offset and source.
  wave->WriteBlock(12, data.data(), 0);
  EXPECT_EQ(Contents(*wave), expected);
}

TEST_F(WaveContentsTest, FailedLockCopiesNothing) {
  auto wave = MakeWave(false, kFrames, 1);
  const std::vector<uint8_t> data(kFrames * 4, 0x55);
  FailCall(Op::Lock, DSERR_BUFFERLOST);
  try {
    wave->WriteBlock(0, data.data(), kFrames * 4);
    FAIL() << "no exception";
  } catch (const EZELK& e) {
    EXPECT_EQ(e.Message(), "DirectSoundBufferのロックに失敗しました(Error Code(88780096))");
  }
  // Without options the same failed lock raises nothing, so the write just returns; the ramp must
  // still be intact after both attempts.
  engine.zelk->SetDebugOption({});
  FailCall(Op::Lock, DSERR_BUFFERLOST);
  wave->WriteBlock(0, data.data(), kFrames * 4);
  EXPECT_EQ(Contents(*wave), RampBytes(kFrames, 1));
}

TEST_F(WaveTest, StreamingBufferHasTwoHalves) {
  // 176400 bytes are one second of sound. The odd size shows the rounding: 176401 / 2 gives 88200,
  // while the full size is kept.
  for (uint32_t size : {176400u, 176401u}) {
    TZELKWaveData wave(engine.zelk, 44100, 16, true, size);
    EXPECT_TRUE(wave.Streaming());
    EXPECT_EQ(wave.BufferSize(), size);
    EXPECT_EQ(wave.HalfSize(), 88200u);
    EXPECT_EQ(wave.Channel(), nullptr);
    EXPECT_FALSE(wave.OnNotify);
  }
  TZELKGenWave stat(engine.zelk, 44100, 16, true, 400, false, false);
  EXPECT_FALSE(stat.Streaming());
  EXPECT_EQ(stat.HalfSize(), 0u);
}

TEST_F(WaveTest, BadFormatRaisesBeforeThePlatformIsAsked) {
  // A pending failure of the buffer's creation shows whether it was asked for.
  FailCall(Op::CreateSoundBuffer, DSERR_OUTOFMEMORY);
  // 65536 is one more than 16 bits can hold. On the next line the rate times 4 bytes per frame
  // exceeds 32 bits.
  EXPECT_THROW(TZELKWaveData(engine.zelk, 44100, 65536, true, 1000), rtl::ERangeError);
  EXPECT_THROW(TZELKWaveData(engine.zelk, 0x7FFFFFFF, 16, true, 1000), rtl::EIntOverflow);
  // Valid numbers reach the platform and meet the failure still pending. Had one of the two calls
  // above used it up, this line would have nothing to throw.
  EXPECT_THROW(TZELKWaveData(engine.zelk, 44100, 16, true, 1000), EZELK);
}

TEST_F(WaveTest, FailedConstructionRaisesAndReleasesWhatItMade) {
  struct Case {
    Op op;
    HRESULT code;
    std::string message;
    // Tells whether the failing step comes after the buffer exists, in which case the clean-up has
    // a buffer to release and a second log line is expected.
    bool bufferMade;
  };
  const Case cases[] = {
      {Op::CreateSoundBuffer, DSERR_INVALIDPARAM,
       "サウンドバッファの作成に失敗しました(Error Code(80070057))", false},
      {Op::QueryInterface, DSERR_NOINTERFACE,
       "DirectSoundNotifyオブジェクトの作成に失敗しました(Error Code(80004002))", true},
      {Op::SetNotificationPositions, DSERR_INVALIDPARAM,
       "NotifyPositionの設定に失敗しました(Error Code(80070057))", true},
  };
  engine.zelk->SetDebugOption({dsoDebugMessage, dsoExceptOnError});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FailCall(c.op, c.code);
    // The clean-up's release reports that one reference is left, which shows
    // that it released the buffer it had made.
    OverrideRelease(ReleaseOf::SecondaryBuffer, 1);
    const int32_t before = DebugLineCount();
    testing::internal::CaptureStderr();
    try {
      TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
      ADD_FAILURE() << "no exception";
    } catch (const EZELK& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    const std::string stderrText = testing::internal::GetCapturedStderr();
    std::vector<std::string> expected{c.message};
    if (c.bufferMade) expected.push_back("二次バッファの解放に失敗しました(Error Code(1))");
    const std::vector<std::string> lines = ReadLogLines();
    // Must hold before the loop below, which takes the last expected.size() lines: with fewer new
    // lines it would read entries of an earlier case.
    ASSERT_EQ(DebugLineCount() - before, static_cast<int32_t>(expected.size()));
    std::vector<std::string> texts;
    for (size_t i = lines.size() - expected.size(); i < lines.size(); ++i) {
      texts.push_back(LineText(lines[i]));
    }
    EXPECT_EQ(texts, expected);
    if (c.bufferMade) {
      // The exception carries the first error, so the failed release shows up in the log and on
      // stderr instead.
      EXPECT_NE(stderrText.find("二次バッファの解放に失敗しました(Error Code(1))"),
                std::string::npos);
    }
    // Drops what this case did not use up, such as the release override when no buffer was made.
    dsound::faults::Reset();
  }
}

TEST_F(WaveTest, HalfMadeBufferLetPassIsHarmless) {
  // With no options set the constructor does not raise, which leaves an object whose set-up
  // stopped at the failed step. Writing, playing and stopping must all cope with that.
  engine.zelk->SetDebugOption({});
  for (Op op : {Op::CreateSoundBuffer, Op::QueryInterface, Op::SetNotificationPositions}) {
    FailCall(op, DSERR_INVALIDPARAM);
    TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
    const std::vector<uint8_t> data(176400, 0);
    wave.WriteBlock(0, data.data(), 176400);
    TZELKChannel* channel = Channel(0);
    channel->setWaveData(&wave);
    channel->Play();
    Render(44100);
    channel->Stop();
  }
  // Each wave ended with its iteration while the test had never detached it; the channel must not
  // still point at one.
  EXPECT_EQ(Channel(0)->Wave(), nullptr);
}

TEST_F(WaveTest, ReleaseLeftOverIsReportedWithoutLeavingTheDestructor) {
  engine.zelk->SetDebugOption({dsoDebugMessage, dsoExceptOnError});
  auto wave = MakeWave(true, kFrames, 1);
  OverrideRelease(ReleaseOf::SecondaryBuffer, 2);
  testing::internal::CaptureStderr();
  // Exceptions are switched on, yet one that left the destructor would end the process. The error
  // must reach the log and stderr only.
  EXPECT_NO_THROW(wave.reset());
  const std::string stderrText = testing::internal::GetCapturedStderr();
  const std::string text = "二次バッファの解放に失敗しました(Error Code(2))";
  EXPECT_EQ(LineText(LastLogLine()), text);
  EXPECT_NE(stderrText.find(text), std::string::npos);
}

}  // namespace
}  // namespace engine_test
