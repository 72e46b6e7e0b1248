#pragma once
// The program's arguments, all read before the window library starts, so
// that nothing but a window start ever needs a display. Without any of them
// the window starts as before.
//
//   [FILE]                                     the window, opening FILE once shown;
//                                              or FILE handed to the player that
//                                              runs in this session already
//   --new-instance [FILE]                      the window, even beside a running one
//   --help, -h                                 usage, status 0
//   --version, -v                              the version, status 0
//   --render OUT.wav [--loops N] [--fade S] FILE
//                                              loop play of FILE into OUT.wav
//                                              ("-": standard output), without a
//                                              window or sound device
//   --find-loop FILE                           candidate loops of FILE's first link
//   --set-loop START LENGTH FILE               FILE's loop tags written in place
//   --clear-loop FILE                          FILE's loop tags removed in place
//
// Options of ours have two dashes (and -h, -v); an option's value is the next
// argument whatever it starts with, or follows "=". The window library's
// documented one-dash options (-platform NAME, -style NAME, -reverse and the
// like) are handed to it when the window starts. Any other argument is a file
// name, "-x.ogg" included; "--" ends the options in every form of the
// command, for a file that starts with "--".
//
// A bad option or value is one line of text for the user; the caller prints
// it as UsageErrorText does and ends with status kBadUsageStatus.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/render/render_request.h"

// The loop workshop's commands: the file, and for --set-loop the loop in
// samples of the file's first link.
struct LoopRequest {
  std::string file;
  int64_t start = 0;
  int64_t length = 0;
};

struct CommandLine {
  enum class Action { RunWindow, Help, Version, Render, FindLoop, SetLoop, ClearLoop, BadUsage };
  Action action = Action::RunWindow;
  RenderRequest render;
  LoopRequest loop;      // for FindLoop, SetLoop and ClearLoop
  std::string openFile;  // for RunWindow; empty: none
  // For RunWindow: another window even when a player runs in the session.
  bool newInstance = false;
  // For RunWindow: the window library's options with their values, in order.
  std::vector<std::string> windowLibraryArguments;
  std::string error;  // for BadUsage
};

inline constexpr int kBadUsageStatus = 2;

// The arguments after the program's name.
CommandLine ParseCommandLine(std::span<const std::string_view> arguments);
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, several lines, ending in a newline.
std::string UsageText(std::string_view program);

// What a bad option or value prints: the line that says what is wrong, and
// one that points to --help (the whole usage would bury the first).
std::string UsageErrorText(std::string_view program, std::string_view error);

// One line with the program's name and version, ending in a newline.
std::string VersionText(std::string_view program);
