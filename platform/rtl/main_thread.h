#pragma once
// The user-interface thread and the calls queued for it.
//
// The UI thread is the thread that ran the program's static initialisation
// (the one that runs main). Any thread may Queue a call; the calls run on the
// UI thread, in the order queued, when it calls RunQueuedCalls: the window
// library does that from its event loop (it installs a wake-up hook that is
// called after each Queue), and a thread's destructor does it while joining.

#include <exception>
#include <functional>

namespace rtl {

bool IsMainThread();

void QueueOnMainThread(std::function<void()> call);

// Runs the calls queued so far; only on the UI thread (elsewhere it runs
// nothing). Returns how many ran. An exception from a call goes to the error
// handler when one is set (the window library shows it, as it does for its
// own handlers) and the remaining calls still run; without a handler it
// propagates after the call has been removed.
int RunQueuedCalls();

void SetQueuedCallErrorHandler(std::function<void(std::exception_ptr)> handler);

// Called (from the queuing thread) after each QueueOnMainThread, so that an
// event loop can schedule RunQueuedCalls. Pass an empty function to remove.
void SetMainThreadWakeUp(std::function<void()> wakeUp);

}  // namespace rtl
