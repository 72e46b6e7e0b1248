#pragma once
// A program run as a child process that a test talks to over pipes and
// sends signals to: its standard input and output are pipes, its standard
// error is the test's. It makes no core file.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  struct Options {
    // Run as this user and group (the test must be root to give one).
    std::optional<uid_t> user;
    // The child's standard output goes to this file instead of a pipe.
    std::string outputFile;
  };

  // argv[0] is the program's path. Throws std::runtime_error when it cannot
  // be started.
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
  // Kills a child that is still running and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // The next line of its output without the newline; nullopt at its end or
  // when none came within the time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Send(const std::string& text);
  void CloseInput();
  void Signal(int signal) const;
  // Waits for it to end; the status as waitpid gives it.
  int Wait();

 private:
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  std::string FPending;
  bool FEnded = false;
};

// A command line run through the shell with no input, as a user runs it:
// its exit status (-1 when a signal ended it) and what it printed. The
// output goes through files in `folder`, which are removed again.
struct ShellRun {
  int status = -1;
  std::string out;
  std::string err;
};
ShellRun RunShellCommand(const std::string& command, const std::string& folder);

// Polls `condition` until it holds or `timeout` passes; whether it held.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
