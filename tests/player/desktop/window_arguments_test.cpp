// The window's arguments: a file to open, --version, and every other option
// refused with one line for the usage.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "player/desktop/command_line.h"

namespace {

using Action = CommandLine::Action;

struct Case {
  std::vector<std::string_view> arguments;
  Action action;
  std::string openFile;
  std::string error;
};

TEST(WindowArguments, AreAFileOrASingleCommand) {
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
      {{"song.ogg", "-x"}, Action::BadUsage, "", "unknown option '-x'"},
      {{"song.ogg", "--version"},
       Action::BadUsage,
       "",
       "--version must come first, as the usage shows"},
      {{"a.ogg", "b.ogg"}, Action::BadUsage, "", "the window opens one file, not also 'b.ogg'"},
      {{""}, Action::BadUsage, "", "the file name is empty"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (std::string_view argument : c.arguments) name += "[" + std::string(argument) + "]";
    SCOPED_TRACE(name);
    const CommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.openFile, c.openFile);
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(WindowArguments, OneDashMarksTheWindowLibrarysOptions) {
  const struct {
    std::vector<std::string_view> arguments;
    bool windowLibrary;
  } cases[] = {
      {{}, false},
      {{"song.ogg"}, false},
      {{"--bogus"}, false},
      {{"-"}, false},
      {{"-platform", "offscreen", "song.ogg"}, true},
      {{"song.ogg", "-style", "fusion"}, true},
      {{"--", "-odd.ogg"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "none" : std::string(c.arguments.front()));
    EXPECT_EQ(HasWindowLibraryOptions(c.arguments), c.windowLibrary);
  }
}

TEST(WindowArguments, TheVersionAndUsageNameTheProgram) {
  EXPECT_EQ(VersionText("Project1"), "Project1 " ZELK_VERSION "\n");
  const std::string usage = UsageText("Project1");
  EXPECT_EQ(usage.rfind("Usage: Project1 [FILE]\n", 0), 0u);
  EXPECT_NE(usage.find("Project1 --version\n"), std::string::npos);
}

}  // namespace
