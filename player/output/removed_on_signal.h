#pragma once
// A file name that a signal ending the process removes first, so that a
// half-written file does not outlive an interrupted or crashed run.
//
// While one is armed every signal whose default action ends the process (an
// interrupt, a termination, a hang-up, a fault, a power failure, the
// real-time signals, ...) gets a handler that removes every armed name and
// then hands the signal on to what was there before: the process ends as the
// signal would have ended it (a shell shows 128 + the signal's number), and a
// sanitizer still reports a fault. Signals the process ignores or handles
// itself are left to it, faults excepted. The handler is installed on the
// first arming and stays; with nothing armed it only hands the signal on.
// SIGKILL cannot be caught: leftover_names.h names such a file for its
// process, so that a later output removes it.

#include <string>

class RemovedOnSignal {
 public:
  // The folder stays open while armed. `name` is one path component.
  // Raises std::length_error when too many names are armed at once or the
  // name is longer than a name can be.
  RemovedOnSignal(int folder, const std::string& name);
  // Disarms; the name itself is left as it is.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  int FSlot;
};
