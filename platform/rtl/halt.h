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

// Held by the UI thread while it waits for another thread to end
// (TThread::WaitFor serves queued calls meanwhile). A Halt that another thread
// queued and that comes up then is kept until the outermost wait is over: its
// shutdown would end the process while the thread being waited for still
// runs, and the process's end steps would pull what it uses from under it.
class UiThreadJoin {
 public:
  UiThreadJoin();
  ~UiThreadJoin();
  UiThreadJoin(const UiThreadJoin&) = delete;
  UiThreadJoin& operator=(const UiThreadJoin&) = delete;
};

}  // namespace rtl
