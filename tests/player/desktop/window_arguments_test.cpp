// The window's arguments: a file to open, --version, and every other option
// refused with one line for the usage.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "player/desktop/command_line.h"

namespace {

using Action = CommandLine::Action;
using ::testing::HasSubstr;

// The arguments of a case, each in brackets, so that empty ones show.
std::string TraceName(const std::vector<std::string_view>& arguments) {
  std::string name;
  // Brackets keep the boundaries visible: {"--set-loop", "1", "a.ogg"} becomes
  // [--set-loop][1][a.ogg]. One empty argument gives [], while no arguments at all give an empty
  // name.
  for (std::string_view argument : arguments) name += "[" + std::string(argument) + "]";
  return name;
}

// One row: the arguments as typed, without the program's name, and what parsing must make of them.
// The views point at string literals, so they stay valid as long as the table is used.
struct Case {
  std::vector<std::string_view> arguments;
  Action action;
  // Stays empty in every refused row, even where a good file name came before the argument that
  // was refused.
  std::string openFile;
  // The exact message for a refused row, empty for an accepted one.
  std::string error;
};

TEST(WindowArguments, AreAFileOrASingleCommand) {
  // The rows pin down how dashes are read. An unknown word with two dashes is an error, but one
  // with a single dash, such as -x.ogg, is a file name, and so is anything after a bare --. That
  // is why song.ogg followed by -x is refused as a second file and not as an unknown option. Order
  // matters too: --version before a file complains about what follows it, after a file about its
  // own place.
  const Case cases[] = {
      {{}, Action::RunWindow, "", ""},
      {{"song.ogg"}, Action::RunWindow, "song.ogg", ""},
      {{"/music/a b/曲.ogg"}, Action::RunWindow, "/music/a b/曲.ogg", ""},
      {{"-"}, Action::RunWindow, "-", ""},
      {{"--", "--odd.ogg"}, Action::RunWindow, "--odd.ogg", ""},
      {{"--version"}, Action::Version, "", ""},
      {{"--help"}, Action::Help, "", ""},
      {{"--version", "song.ogg"}, Action::BadUsage, "", "--version takes nothing after it"},
      {{"--bogus"}, Action::BadUsage, "", "unknown option '--bogus'"},
      {{"song.ogg", "-x"}, Action::BadUsage, "", "the window opens one file, not also '-x'"},
      {{"-x.ogg"}, Action::RunWindow, "-x.ogg", ""},
      {{"-h"}, Action::Help, "", ""},
      {{"-v"}, Action::Version, "", ""},
      {{"-v", "song.ogg"}, Action::BadUsage, "", "-v takes nothing after it"},
      {{"--loops", "3", "song.ogg"},
       Action::BadUsage,
       "",
       "--loops goes only with --render, as the usage shows"},
      {{"song.ogg", "--fade=2"},
       Action::BadUsage,
       "",
       "--fade goes only with --render, as the usage shows"},
      {{"song.ogg", "--render", "out.wav"},
       Action::BadUsage,
       "",
       "--render must come first, as the usage shows"},
      {{"-platform"}, Action::BadUsage, "", "-platform needs a value"},
      {{"song.ogg", "--version"},
       Action::BadUsage,
       "",
       "--version must come first, as the usage shows"},
      {{"a.ogg", "b.ogg"}, Action::BadUsage, "", "the window opens one file, not also 'b.ogg'"},
      {{""}, Action::BadUsage, "", "the file name is empty"},
  };
  for (const Case& c : cases) {
    // The checks below are shared by all rows, so without the trace a failure would not tell which
    // arguments caused it.
    SCOPED_TRACE(TraceName(c.arguments));
    const CommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.openFile, c.openFile);
    // Compared whole, so rewording a message in the parser means changing its row here as well.
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(WindowArguments, AnotherWindowIsAskedForWithTheWindowOnly) {
  struct NewInstanceCase {
    std::vector<std::string_view> arguments;
    Action action;
    std::string openFile;
    bool newInstance;
    std::string error;
  };
  // The flag counts before or after the file, but after -- it is a file name and leaves
  // newInstance false. The two refused rows differ: with --render first the flag is never taken,
  // while a leading --new-instance is still reported as set although --find-loop is then refused.
  const NewInstanceCase cases[] = {
      {{"--new-instance"}, Action::RunWindow, "", true, ""},
      {{"--new-instance", "song.ogg"}, Action::RunWindow, "song.ogg", true, ""},
      {{"song.ogg", "--new-instance"}, Action::RunWindow, "song.ogg", true, ""},
      {{"song.ogg"}, Action::RunWindow, "song.ogg", false, ""},
      {{"--", "--new-instance"}, Action::RunWindow, "--new-instance", false, ""},
      {{"--render", "out.wav", "--new-instance", "song.ogg"},
       Action::BadUsage,
       "",
       false,
       "--new-instance goes only with the window, as the usage shows"},
      {{"--new-instance", "--find-loop", "song.ogg"},
       Action::BadUsage,
       "",
       true,
       "--find-loop must come first, as the usage shows"},
  };
  for (const NewInstanceCase& c : cases) {
    SCOPED_TRACE(TraceName(c.arguments));
    const CommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.openFile, c.openFile);
    // Checked for refused rows too, so the value left behind by a failed parse is part of what is
    // expected.
    EXPECT_EQ(parsed.newInstance, c.newInstance);
    EXPECT_EQ(parsed.error, c.error);
  }
  // The seven spaces are the width of "Usage: ", so this form must stand on a line of its own,
  // aligned under the first one.
  EXPECT_THAT(UsageText("Project1"), HasSubstr("\n       Project1 --new-instance [FILE]\n"));
}

// Only the window library's documented options, given as it documents them,
// are handed to it; everything else is read here.
TEST(WindowArguments, TheWindowLibraryGetsOnlyItsOwnOptions) {
  // No action field, because every row must run the window. An option that takes a value takes the
  // next word whatever it looks like, so -style keeps -x, while the form with = stays a single
  // argument. Names must match in full: -platformx is a file.
  const struct {
    std::vector<std::string_view> arguments;
    std::vector<std::string> windowLibrary;
    std::string openFile;
  } cases[] = {
      {{"song.ogg"}, {}, "song.ogg"},
      {{"-platform", "offscreen", "song.ogg"}, {"-platform", "offscreen"}, "song.ogg"},
      {{"song.ogg", "-style", "-x", "-reverse", "-stylesheet=a.qss"},
       {"-style", "-x", "-reverse", "-stylesheet=a.qss"},
       "song.ogg"},
      {{"-display", ":1"}, {"-display", ":1"}, ""},
      {{"-platformx"}, {}, "-platformx"},
      {{"--", "-platform"}, {}, "-platform"},
      {{"-", "-qmljsdebugger=port:1234"}, {"-qmljsdebugger=port:1234"}, "-"},
  };
  for (const auto& c : cases) {
    // Names the row by its first argument only, and front() needs one, so a row without arguments
    // must not be added here.
    SCOPED_TRACE(std::string(c.arguments.front()));
    const CommandLine parsed = ParseCommandLine(c.arguments);
    // Prints the parser's own message when a row is refused unexpectedly.
    EXPECT_EQ(parsed.action, Action::RunWindow) << parsed.error;
    EXPECT_EQ(parsed.windowLibraryArguments, c.windowLibrary);
    EXPECT_EQ(parsed.openFile, c.openFile);
  }
}

TEST(WindowArguments, TheVersionAndUsageNameTheProgram) {
  // ZELK_VERSION is joined to its neighbours at compile time, so it has to be defined as a quoted
  // string literal.
  EXPECT_EQ(VersionText("Project1"), "Project1 " ZELK_VERSION "\n");
  const std::string usage = UsageText("Project1");
  // Searching backwards from position 0 can match only at the very start, so 0 means that the text
  // begins with this line.
  EXPECT_EQ(usage.rfind("Usage: Project1 [FILE]\n", 0), 0u);
  EXPECT_NE(usage.find("Project1 --version | -v\n"), std::string::npos);
}

}  // namespace

namespace {

// The numbers are tried at their edges. 9000000000 does not fit in 32 bits, and
// 9223372036854775807 is the largest accepted while one more is too large. That largest START
// passes even with LENGTH 1, so their sum is not limited here. A negative number gets the "at
// least 0" message however far below zero it lies.
TEST(LoopArguments, NameTheFileAndForSetLoopTheLoopInSamples) {
  const struct {
    std::vector<std::string_view> arguments;
    Action action;
    // Lists the file first, then start and length, unlike the command line, where the file comes
    // last. Rows that give only the file leave the other two at their defaults, which are compared
    // as well.
    LoopRequest loop;
    std::string error;
  } cases[] = {
      {{"--find-loop", "song.ogg"}, Action::FindLoop, {"song.ogg"}, ""},
      {{"--clear-loop", "--", "--odd.ogg"}, Action::ClearLoop, {"--odd.ogg"}, ""},
      {{"--set-loop", "44100", "88200", "-x.ogg"}, Action::SetLoop, {"-x.ogg", 44100, 88200}, ""},
      {{"--set-loop", "0", "9000000000", "a.ogg"}, Action::SetLoop, {"a.ogg", 0, 9000000000}, ""},
      {{"--find-loop"}, Action::BadUsage, {}, "--find-loop needs the file"},
      {{"--set-loop", "1", "a.ogg"},
       Action::BadUsage,
       {},
       "--set-loop needs START, LENGTH and the file"},
      {{"--set-loop", "-1", "10", "a.ogg"},
       Action::BadUsage,
       {},
       "START needs a whole number of samples of at least 0, not '-1'"},
      {{"--set-loop", "1", "0", "a.ogg"},
       Action::BadUsage,
       {},
       "LENGTH needs a whole number of samples of at least 1, not '0'"},
      {{"--set-loop", "1.5", "10", "a.ogg"},
       Action::BadUsage,
       {},
       "START needs a whole number of samples of at least 0, not '1.5'"},
      {{"--set-loop", "9223372036854775807", "1", "a.ogg"},
       Action::SetLoop,
       {"a.ogg", INT64_MAX, 1},
       ""},
      {{"--set-loop", "9223372036854775808", "1", "a.ogg"},
       Action::BadUsage,
       {},
       "START '9223372036854775808' is too large: a number of samples is at most "
       "9223372036854775807"},
      {{"--set-loop", "1", "100000000000000000000", "a.ogg"},
       Action::BadUsage,
       {},
       "LENGTH '100000000000000000000' is too large: a number of samples is at most "
       "9223372036854775807"},
      {{"--set-loop", "-9223372036854775809", "1", "a.ogg"},
       Action::BadUsage,
       {},
       "START needs a whole number of samples of at least 0, not '-9223372036854775809'"},
      {{"--clear-loop", "a.ogg", "b.ogg"},
       Action::BadUsage,
       {},
       "--clear-loop takes one file, not also 'b.ogg'"},
      {{"--find-loop", "a.ogg", "--loops", "2"},
       Action::BadUsage,
       {},
       "--loops goes only with --render, as the usage shows"},
      {{"song.ogg", "--find-loop"},
       Action::BadUsage,
       {},
       "--find-loop must come first, as the usage shows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TraceName(c.arguments));
    const CommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.error, c.error);
    // Refused rows hold {} only to fill the field, so what the parser leaves in the loop after an
    // error is not checked.
    if (c.action == Action::BadUsage) continue;
    EXPECT_EQ(parsed.loop.file, c.loop.file);
    EXPECT_EQ(parsed.loop.start, c.loop.start);
    EXPECT_EQ(parsed.loop.length, c.loop.length);
  }
}

}  // namespace
