/*
 * Checks how a failure becomes a report: a code other than zero, or a plain message, is first
 * written to the log, then raised as an exception, and only without the exception switch may it
 * halt the program. Three program-wide switches choose among these, and a component's debug option
 * sets them. Log lines are numbered by a counter that belongs to the run, so tests compare with
 * the count taken beforehand. Cases that need a fresh run, or that end the program, execute in a
 * child process and are judged by its exit code and the log it leaves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/code_page_932.h"
#include "engine/debug_report.h"
#include "engine/zelk.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/format.h"
#include "platform/rtl/halt.h"
#include "tests/engine/engine_fixture.h"

namespace engine_test {
namespace {

using DebugReportTest = EngineTest;

// Every combination of the three switches.
std::vector<TZELKDebugOption> AllOptions() {
  std::vector<TZELKDebugOption> options;
  // Each of the numbers 0 to 7 is one subset; 5, for instance, is binary 101 and includes halting
  // and exceptions but not the log.
  for (unsigned bits = 0; bits < 8; ++bits) {
    TZELKDebugOption option;
    if (bits & 1) option.Include(dsoHaltOnError);
    if (bits & 2) option.Include(dsoDebugMessage);
    if (bits & 4) option.Include(dsoExceptOnError);
    options.push_back(option);
  }
  return options;
}

TEST(DebugOptionTest, MembersTakeTheirBitsInOrder) {
  EXPECT_EQ(TZELKDebugOption{dsoHaltOnError}.Bits(), 1);
  EXPECT_EQ(TZELKDebugOption{dsoDebugMessage}.Bits(), 2);
  EXPECT_EQ(TZELKDebugOption{dsoExceptOnError}.Bits(), 4);
  EXPECT_EQ((TZELKDebugOption{dsoHaltOnError, dsoExceptOnError}.Bits()), 5);
  EXPECT_EQ(TZELKDebugOption{}.Bits(), 0);
}

TEST_F(DebugReportTest, SetDebugOptionSetsEachSwitchFromItsMember) {
  LoadedEngine engine = LoadEngine();
  for (TZELKDebugOption option : AllOptions()) {
    engine.zelk->SetDebugOption(option);
    EXPECT_EQ(engine.zelk->DebugOption(), option);
    EXPECT_EQ(HaltOnErrorEnabled(), option.Contains(dsoHaltOnError));
    EXPECT_EQ(DebugMessageEnabled(), option.Contains(dsoDebugMessage));
    EXPECT_EQ(ExceptOnErrorEnabled(), option.Contains(dsoExceptOnError));
  }
  // The last option tried had all three switches on. Clearing them keeps a report during the
  // engine's destruction from halting or raising.
  engine.zelk->SetDebugOption({});
}

TEST_F(DebugReportTest, ZeroPassesWhateverTheSwitches) {
  const int32_t lines = DebugLineCount();
  for (TZELKDebugOption option : AllOptions()) {
    // Zero means success, so even the halting switch must have no effect; otherwise this loop
    // would end the test program.
    SetSwitches(option);
    EXPECT_EQ(CheckResult(0, "x"), 0) << int(option.Bits());
  }
  EXPECT_TRUE(LogHoldsNothing());
  EXPECT_EQ(DebugLineCount(), lines);
}

TEST_F(DebugReportTest, ReportTextCarriesTheCodeInUpperCaseHex) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // DirectSound's failure codes are negative as signed numbers, yet they are printed as their
  // unsigned 32 bits. There is no padding either: 0xABCDEF keeps six digits.
  const Case cases[] = {
      {1, "m(Error Code(1))"},
      {static_cast<int32_t>(0x80004005u), "m(Error Code(80004005))"},
      {static_cast<int32_t>(0x88780064u), "m(Error Code(88780064))"},
      {0xABCDEF, "m(Error Code(ABCDEF))"},
  };
  SetSwitches({dsoExceptOnError});
  for (const Case& c : cases) {
    try {
      CheckResult(c.code, "m");
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const EZELK& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
}

TEST_F(DebugReportTest, NoSwitchesLeaveNoTraceAndReturnTheCode) {
  // The code comes back unchanged, so a caller can still act on the failure when nothing is
  // reported.
  EXPECT_EQ(CheckResult(5, "x"), 5);
  EXPECT_NO_THROW(DebugMessage("x"));
  EXPECT_TRUE(LogHoldsNothing());
}

TEST_F(DebugReportTest, EZELKIsAnExceptionOfItsOwnKind) {
  SetSwitches({dsoExceptOnError});
  try {
    DebugMessage("x");
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_NE(dynamic_cast<const EZELK*>(&e), nullptr);
  }
}

TEST_F(DebugReportTest, ExceptionWinsOverHalt) {
  // The order matters: if halting came first, the test program would end here instead of catching
  // the exception.
  SetSwitches({dsoExceptOnError, dsoHaltOnError});
  EXPECT_THROW(CheckResult(1, "x"), EZELK);
}

TEST_F(DebugReportTest, LogLineComesFirstAndTheExceptionCarriesItsText) {
  SetSwitches({dsoDebugMessage, dsoExceptOnError});
  const int32_t before = DebugLineCount();
  try {
    CheckResult(static_cast<int32_t>(0x88780064u),
                "プライマリ・バッファのフォーマットの設定に失敗しました");
    FAIL() << "no exception";
  } catch (const EZELK& e) {
    // The count has already risen when the handler runs, which shows that the line is written
    // before the exception is raised.
    EXPECT_EQ(DebugLineCount(), before + 1);
    const std::string line = LastLogLine();
    EXPECT_EQ(line, rtl::Format("debug#%.5d ... %s", {before + 1, e.Message()}));
    EXPECT_EQ(e.Message(),
              "プライマリ・バッファのフォーマットの設定に失敗しました(Error Code(88780064))");
  }
}

TEST(DebugLineTest, NumberIsZeroPaddedToFiveDigitsAndPrintedInFull) {
  EXPECT_EQ(zelk::FormatDebugLine(1, "a"), "debug#00001 ... a\r\n");
  EXPECT_EQ(zelk::FormatDebugLine(99999, "a"), "debug#99999 ... a\r\n");
  EXPECT_EQ(zelk::FormatDebugLine(100000, "a"), "debug#100000 ... a\r\n");
}

// The split literals below are needed because a hex escape takes in all hex digits that follow it;
// joined, \x60 and the 7 would be read as one escape.
TEST(CodePage932Test, ConvertsTheEngineTexts) {
  // Expected bytes as code page 932 encodes these characters, written out
  // independently of any converter.
  EXPECT_EQ(zelk::Utf8ToCodePage932("一次バッファ"),
            "\x88\xea\x8e\x9f\x83\x6f\x83\x62\x83\x74\x83\x40");
  // The wave dash of the channel message is code page 932's full-width tilde.
  EXPECT_EQ(zelk::Utf8ToCodePage932("0～7"),
            "0\x81\x60"
            "7");
  EXPECT_EQ(zelk::Utf8ToCodePage932("DirectSound(Error Code(1))"), "DirectSound(Error Code(1))");
}

TEST(CodePage932Test, SubstitutesWhatTheCodePageLacks) {
  // One question mark stands for a whole character, not for each of its bytes: the four-byte emoji
  // gives a single one, as do the stray byte FF and the sequence cut off at the end of the text.
  EXPECT_EQ(zelk::Utf8ToCodePage932("a\xF0\x9F\x8E\xB5"
                                    "b"),
            "a?b");  // a musical note emoji
  EXPECT_EQ(zelk::Utf8ToCodePage932("a\xFF"
                                    "b"),
            "a?b");
  EXPECT_EQ(zelk::Utf8ToCodePage932("a\xE3\x81"), "a?");
}

TEST_F(DebugReportTest, LogIsWrittenInCodePage932WithCrLf) {
  SetSwitches({dsoDebugMessage});
  LoadedEngine engine = LoadEngine({.debugOption = {dsoDebugMessage}});
  EXPECT_EQ(engine.zelk->GetChannel(8), nullptr);
  // Read after the report, so this is the number of the line just written.
  const int32_t number = DebugLineCount();
  const std::string expected = rtl::Format("debug#%.5d ... ", {number}) +
                               "\x83\x60\x83\x83\x83\x93\x83\x6c\x83\x8b\x94\xd4\x8d\x86"
                               "8"  // チャンネル番号
                               "\x82\xcd\x96\xb3\x8c\xf8\x82\xc5\x82\xb7\x81\x41"
                               "0\x81\x60"
                               "7"  // は無効です、0～7
                               "\x82\xcc\x94\xcd\x88\xcd\x82\xc5\x8e\x77\x92\xe8\x82\xb5\x82\xc4"
                               "\x82\xad\x82\xbe\x82\xb3\x82\xa2\r\n";  // の範囲で指定してください
  EXPECT_EQ(ReadLogBytes(), expected);
}

TEST_F(DebugReportTest, LinesOfOneRunAreNumberedAndAppended) {
  SetSwitches({dsoDebugMessage});
  // Earlier tests in the same process may already have counted lines, so the expected numbers are
  // relative to this value.
  const int32_t before = DebugLineCount();
  DebugMessage("first");
  CheckResult(2, "second");
  EXPECT_EQ(DebugLineCount(), before + 2);
  EXPECT_EQ(ReadLogLines(),
            (std::vector<std::string>{
                rtl::Format("debug#%.5d ... first", {before + 1}),
                rtl::Format("debug#%.5d ... second(Error Code(2))", {before + 2})}));
}

TEST_F(DebugReportTest, ANewRunStartsTheLogAnew) {
  // An older run's log; the child below is a new run of this program.
  {
    // Binary mode keeps the line ending exactly as given.
    std::FILE* old = std::fopen(LogPath().c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("debug#00007 ... older run\r\n", old);
    std::fclose(old);
  }
  // The child turns the log on but reports nothing. The old file must survive, since it is
  // replaced only by the first line written, not by setting the switch.
  EXPECT_EXIT(
      {
        SetSwitches({dsoDebugMessage});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadLogLines(), std::vector<std::string>{"debug#00007 ... older run"})
      << "a run without reports leaves the file alone";

  // Here the first line replaces the older log and the second is appended to it, with numbers
  // starting again at 1.
  EXPECT_EXIT(
      {
        SetSwitches({dsoDebugMessage});
        DebugMessage("a");
        CheckResult(1, "b");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadLogLines(),
            (std::vector<std::string>{"debug#00001 ... a", "debug#00002 ... b(Error Code(1))"}));
}

TEST_F(DebugReportTest, HaltEndsTheProgramAfterTheNormalShutdown) {
  // Two ways into a report: a platform call that fails with a code, and a bad channel number,
  // which has a message but no code.
  struct Trigger {
    const char* name;
    void (*run)(TZELK*);
  };
  const Trigger triggers[] = {
      {"failed check",
       [](TZELK* zelk) {
         dsound::faults::FailCall(dsound::faults::Op::SetFormat, DSERR_BADFORMAT);
         zelk->SetPrimaryFormat(44100, 16, true);
       }},
      {"channel number", [](TZELK* zelk) { zelk->GetChannel(8); }},
  };
  for (const Trigger& trigger : triggers) {
    SCOPED_TRACE(trigger.name);
    // The halt must run the shutdown handler and end with code 0. The handler prints the expected
    // text only once the device is gone; if the report returned instead, the child would end with
    // code 5 and fail the match.
    EXPECT_EXIT(
        {
          LoadedEngine engine = LoadEngine({.debugOption = {dsoHaltOnError}});
          rtl::SetShutdownHandler([&engine] {
            engine.Destroy();
            if (dsound::ActiveVirtualOutput() == nullptr) std::fputs("engine released\n", stderr);
          });
          // A report from the shutdown itself must not start it again.
          dsound::faults::OverrideRelease(dsound::faults::ReleaseOf::PrimaryBuffer, 1);
          trigger.run(engine.zelk);
          std::fputs("went on after the report\n", stderr);
          std::exit(5);
        },
        ::testing::ExitedWithCode(0), "engine released");
  }
  EXPECT_TRUE(LogHoldsNothing()) << "halting alone writes no log";
}

TEST_F(DebugReportTest, UnwritableLogRaisesAnInputOutputErrorEveryTime) {
  // A new run, so that no line has been written yet. Root may write
  // anywhere; a directory in the log's place cannot be opened as a file by
  // anyone.
  EXPECT_EXIT(
      {
        std::filesystem::create_directory(LogPath());
        for (TZELKDebugOption option : {TZELKDebugOption{dsoDebugMessage},
                                        TZELKDebugOption{dsoDebugMessage, dsoExceptOnError}}) {
          SetSwitches(option);
          // The log is written before the exception is raised, so with both switches on the
          // input/output error replaces EZELK.
          EXPECT_THROW(CheckResult(1, "x"), rtl::EInOutError);
          EXPECT_THROW(DebugMessage("x"), rtl::EInOutError);
          // A failed write must not use up a number, which is why the first line that succeeds
          // below is still 00001.
          if (DebugLineCount() != 0) std::exit(4);
        }
        std::filesystem::remove_all(LogPath());
        SetSwitches({dsoDebugMessage});
        DebugMessage("y");
        std::exit(::testing::Test::HasFailure() ? 5 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadLogLines(), std::vector<std::string>{"debug#00001 ... y"})
      << "the first line after the failures starts the file";
}

TEST_F(DebugReportTest, LogThatVanishedDuringTheRunIsNotMadeAgain) {
  SetSwitches({dsoDebugMessage});
  DebugMessage("first");
  const int32_t written = DebugLineCount();
  // Once a line has been written the run only appends. A missing file is therefore an error and is
  // not created again, as that would leave a log without its beginning.
  std::filesystem::remove(LogPath());
  // The second round shows that the error repeats and that a failed attempt does not reset the log
  // to its starting state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(DebugMessage("second"), rtl::EInOutError);
    EXPECT_THROW(CheckResult(1, "third"), rtl::EInOutError);
  }
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  EXPECT_EQ(DebugLineCount(), written);
}

TEST_F(DebugReportTest, ReportsFromSeveralThreadsGetLinesOfTheirOwn) {
  SetSwitches({dsoDebugMessage});
  const int32_t before = DebugLineCount();
  constexpr int kPerThread = 150;
  auto report = [](const char* who) {
    for (int i = 0; i < kPerThread; ++i) DebugMessage(who);
  };
  std::thread a(report, "スレッドA");
  std::thread b(report, "スレッドB");
  // Both threads must have finished before the file is read, or lines could still be missing.
  a.join();
  b.join();
  const std::vector<std::string> lines = ReadLogLines();
  // Exactly 300 lines: none lost and none split in two.
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kPerThread));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line i must carry number before + 1 + i. That holds only if taking the number and writing
    // the line happen as one step; otherwise a thread could write a later number first.
    const std::string prefix = rtl::Format("debug#%.5d ... ", {before + 1 + static_cast<int>(i)});
    EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix);
    const std::string text = LineText(lines[i]);
    // The order of the threads is not fixed, so either text is accepted, but it has to be whole
    // and unmixed.
    EXPECT_TRUE(text == "スレッドA" || text == "スレッドB") << lines[i];
  }
}

}  // namespace
}  // namespace engine_test
