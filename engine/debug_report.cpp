#include "engine/debug_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <system_error>

#include "engine/code_page_932.h"
#include "platform/kernel/executable_path.h"
#include "platform/rtl/checked.h"
#include "platform/rtl/format.h"
#include "platform/rtl/halt.h"

namespace zelk {
namespace {

std::atomic<bool> haltOnError{false};
std::atomic<bool> debugMessage{false};
std::atomic<bool> exceptOnError{false};

// The counter and the file are shared by every reporting thread; one lock
// keeps each line's number its own and the lines whole.
std::mutex logMutex;
std::atomic<int32_t> lineCount{0};

[[noreturn]] void RaiseLogError(const std::string& path, int error) {
  throw rtl::EInOutError(rtl::Format("デバッグログ %s に書き込めません: %s",
                                     {path, std::generic_category().message(error)}));
}

// The first line of a run replaces what an earlier run left; every later
// line goes to the end of that same file. A log that vanished during the run
// is not made again: its earlier lines are gone, so the I/O error says so.
int OpenLogForLine(const std::string& path, int32_t number) {
  const int flags = number == 1 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY | O_APPEND;
  return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void AppendLogLine(const std::string& text) {
  std::lock_guard lock(logMutex);
  const std::string path = DebugLogPath();
  const int32_t number = rtl::CheckedAdd(lineCount.load(), int32_t{1});
  const std::string bytes = Utf8ToCodePage932(FormatDebugLine(number, text));
  // A log that cannot be opened leaves the count alone, so before the first
  // line the next report tries to start the file anew.
  const int fd = OpenLogForLine(path, number);
  if (fd < 0) RaiseLogError(path, errno);
  lineCount.store(number);
  const bool written = WriteAll(fd, bytes);
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) RaiseLogError(path, writeError);
  if (!closed) RaiseLogError(path, errno);
}

}  // namespace

void ApplyReportSwitches(TZELKDebugOption option) {
  debugMessage.store(option.Contains(dsoDebugMessage));
  exceptOnError.store(option.Contains(dsoExceptOnError));
  haltOnError.store(option.Contains(dsoHaltOnError));
}

std::string FormatDebugLine(int32_t number, const std::string& text) {
  return rtl::Format("debug#%.5d ... %s", {number, text}) + "\r\n";
}

std::string DebugLogPath() {
  return kernel::ExecutableFolder() + "zelk.debug";
}

void CheckResultInCleanup(int32_t code, const std::string& msg) noexcept {
  try {
    CheckResult(code, msg);
  } catch (const std::exception& e) {
    std::cerr << "zelk: " << e.what() << std::endl;
  }
}

}  // namespace zelk

bool HaltOnErrorEnabled() {
  return zelk::haltOnError.load();
}
bool DebugMessageEnabled() {
  return zelk::debugMessage.load();
}
bool ExceptOnErrorEnabled() {
  return zelk::exceptOnError.load();
}
int32_t DebugLineCount() {
  return zelk::lineCount.load();
}

int32_t CheckResult(int32_t Code, const std::string& Msg) {
  if (Code == 0) return 0;
  DebugMessage(Msg + rtl::Format("(Error Code(%x))", {Code}));
  if (HaltOnErrorEnabled()) rtl::Halt(0);
  return Code;
}

void DebugMessage(const std::string& Msg) {
  if (DebugMessageEnabled()) zelk::AppendLogLine(Msg);
  if (ExceptOnErrorEnabled()) throw EZELK(Msg);
}
