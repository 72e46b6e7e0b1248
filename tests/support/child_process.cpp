/*
 * Starts a program with pipes on its standard input and output, and runs shell commands whose
 * output is collected through files. The constructor makes both pipes, forks, and keeps the
 * writing end of the child's input and the reading end of its output. ReadLine gathers output in
 * FPending until a line is complete. Wait reaps the child and sets FEnded, which tells the
 * destructor that there is nothing left to kill.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

namespace {

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void RunChild(const std::vector<char*>& argv, const ChildProcess::Options& options,
                           int input, int output) {
  // Resource limits survive exec, so this holds for the program itself.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // The copies made by dup2 do not inherit close-on-exec: descriptors 0 and 1 stay open in the
  // program while the original pipe ends close at exec.
  dup2(input, STDIN_FILENO);
  dup2(output, STDOUT_FILENO);
  // The user id must change last, because without root's rights the groups could no longer be set.
  if (options.user &&
      (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0))
    _exit(126);
  // The test's handlers and mask are not the program's.
  sigset_t none;
  // Exec resets caught signals by itself but keeps the blocked mask, so that is cleared by hand.
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv.data());
  // Reached when execv failed. _exit skips the exit handlers and stdio buffers copied from the
  // test.
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  int input[2], output[2];
  // Close-on-exec keeps the child from holding the writing end of its own input, which would hide
  // the end of input after CloseInput.
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  // If the file cannot be opened, childOutput is -1, the fork is skipped and the failure is
  // reported below with open's errno.
  int childOutput = output[1];
  if (!options.outputFile.empty()) {
    childOutput = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  // Built before the fork, since allocating memory is not async-signal-safe. The pointers borrow
  // from argv, and execv needs the closing null.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  FPid = childOutput < 0 ? -1 : fork();
  if (FPid == 0) RunChild(arguments, options, input[0], childOutput);
  // Saved first because the close calls may overwrite errno.
  const int error = errno;
  close(input[0]);
  // While the parent held this end open, reading would never report the end of the output.
  close(output[1]);
  if (childOutput != output[1] && childOutput >= 0) close(childOutput);
  FInput = input[1];
  FOutput = output[0];
  // The destructor does not run for a constructor that throws, so the kept ends are closed here.
  if (FPid < 0) {
    close(FInput);
    close(FOutput);
    throw std::runtime_error(std::string("cannot start the child: ") + std::strerror(error));
  }
}

ChildProcess::~ChildProcess() {
  if (!FEnded) {
    kill(FPid, SIGKILL);
    Wait();
  }
  if (FInput >= 0) close(FInput);
  close(FOutput);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Buffered text is looked at before polling: if one read brings "a\nb\n", the next call returns
  // "b" without touching the pipe.
  for (;;) {
    const size_t newline = FPending.find('\n');
    if (newline != std::string::npos) {
      std::string line = FPending.substr(0, newline);
      FPending.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{FOutput, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, and the deadline check above decides.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(FOutput, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    FPending.append(buffer, static_cast<size_t>(n));
  }
}

void ChildProcess::Send(const std::string& text) {
  if (write(FInput, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the child");
  }
}

void ChildProcess::CloseInput() {
  close(FInput);
  // Keeps the destructor from closing the descriptor a second time.
  FInput = -1;
}

void ChildProcess::Signal(int signal) const {
  kill(FPid, signal);
}

int ChildProcess::Wait() {
  int status = 0;
  while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
  FEnded = true;
  return status;
}

namespace {

std::string Contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return text;
}

}  // namespace

ShellRun RunShellCommand(const std::string& command, const std::string& folder) {
  const std::filesystem::path out = std::filesystem::path(folder) / "stdout.txt";
  const std::filesystem::path err = std::filesystem::path(folder) / "stderr.txt";
  const int status =
      std::system((command + " >" + out.string() + " 2>" + err.string() + " </dev/null").c_str());
  ShellRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Contents(out);
  run.err = Contents(err);
  return run;
}

}  // namespace test_support
