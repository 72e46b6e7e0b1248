#pragma once
// The program's arguments. Without any of the options below the window
// starts as before, with the arguments left to the window library.
//
//   --help                                     usage, status 0
//   --render OUT.wav [--loops N] [--fade S] FILE
//                                              loop play of FILE into OUT.wav,
//                                              without a window or sound device
//
// A bad option or value is one line of text for the user; the caller prints
// it with the usage and ends with status kBadUsageStatus.

#include <span>
#include <string>
#include <string_view>

struct RenderRequest {
  std::string output;
  std::string input;
  // The first pass to the loop end and loops - 1 more passes of the loop; at least 1.
  int loops = 2;
  // Seconds of the loop after them, faded out; 0 for none.
  double fadeSeconds = 0.0;
};

struct CommandLine {
  enum class Action { RunWindow, Help, Render, BadUsage };
  Action action = Action::RunWindow;
  RenderRequest render;
  std::string error;  // for BadUsage
};

inline constexpr int kBadUsageStatus = 2;

// The arguments after the program's name.
CommandLine ParseCommandLine(std::span<const std::string_view> arguments);
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, several lines, ending in a newline.
std::string UsageText(std::string_view program);
