#include "engine/debug_report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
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

void AppendLogLine(const std::string& text) {
  std::lock_guard lock(logMutex);
  const std::string path = DebugLogPath();
  const int32_t number = rtl::CheckedAdd(lineCount.load(), int32_t{1});
  const std::string bytes = Utf8ToCodePage932(FormatDebugLine(number, text));
  // The first line of a run replaces what an earlier run left. A log that
  // cannot be opened leaves the count alone, so the next report starts the
  // file anew.
  std::FILE* file = std::fopen(path.c_str(), number == 1 ? "wb" : "ab");
  if (file == nullptr) RaiseLogError(path, errno);
  lineCount.store(number);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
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
