#pragma once
// Ending the program normally.
//
// Halt(code) on the UI thread runs the registered shutdown (the window
// library registers one that destroys the main form and its components),
// then exits with `code`; static destructors (the units' end steps) run as
// part of the exit. A Halt while that shutdown runs does not start it again:
// it records nothing new and returns, and the shutdown that is under way ends
// the process. A Halt on any other thread queues the shutdown for the UI
// thread (main_thread.h) and returns at once, so the calling thread can be
// joined by that shutdown.

#include <functional>

namespace rtl {

// Returns only when called on a non-UI thread or during the shutdown.
void Halt(int code);

void SetShutdownHandler(std::function<void()> shutdown);

bool ShutdownInProgress();

}  // namespace rtl
