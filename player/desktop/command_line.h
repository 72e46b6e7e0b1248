#pragma once
// The program's arguments. Without any of them the window starts as before.
//
//   [FILE]                                     the window, opening FILE once shown
//   --help                                     usage, status 0
//   --version                                  the version, status 0
//   --render OUT.wav [--loops N] [--fade S] FILE
//                                              loop play of FILE into OUT.wav,
//                                              without a window or sound device
//
// Options of ours have two dashes; the window library's own (-platform NAME
// and the like) have one, and it takes them out of the arguments before ours
// are read (see HasWindowLibraryOptions). "--" ends the options, for a FILE
// that starts with "-".
//
// A bad option or value is one line of text for the user; the caller prints
// it with the usage and ends with status kBadUsageStatus.

#include <span>
#include <string>
#include <string_view>

#include "player/render/render_request.h"

struct CommandLine {
  enum class Action { RunWindow, Help, Version, Render, BadUsage };
  Action action = Action::RunWindow;
  RenderRequest render;
  std::string openFile;  // for RunWindow; empty: none
  std::string error;     // for BadUsage
};

inline constexpr int kBadUsageStatus = 2;

// The arguments after the program's name.
CommandLine ParseCommandLine(std::span<const std::string_view> arguments);
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Whether any argument before "--" has one dash, as the window library's own
// options have (-platform NAME, -style NAME). Without them the arguments are
// read before the window library starts, so that a command without a window
// and a bad usage need no display; with them the window library takes its
// options out of the arguments first.
bool HasWindowLibraryOptions(std::span<const std::string_view> arguments);
bool HasWindowLibraryOptions(int argc, const char* const* argv);

// The usage text, several lines, ending in a newline.
std::string UsageText(std::string_view program);

// One line with the program's name and version, ending in a newline.
std::string VersionText(std::string_view program);
