#pragma once
// The window, with Qt, lives in a module of its own (window_module.cpp) that
// the program opens only to show a window: the commands without one
// (--render and the loop workshop's) then load no Qt, whose libraries take
// longer to load and relocate than a short command takes to run. The
// module's one entry:

#include "player/desktop/command_line.h"

// Runs the window as `command` (a RunWindow command) asks, the program started
// as `programPath` (argv[0]); the program's exit status.
extern "C" int ZelkRunWindow(const CommandLine& command, char* programPath);

inline constexpr char kRunWindowEntry[] = "ZelkRunWindow";
