#pragma once
// Engine-internal parts of the failure reporting.

#include <cstdint>
#include <string>

#include "engine/zelk.h"

namespace zelk {

// Sets the three process-wide switches from the option's members.
void ApplyReportSwitches(TZELKDebugOption option);

// One log line in UTF-8, with its CR LF: "debug#%.5d ... %s".
std::string FormatDebugLine(int32_t number, const std::string& text);

// Where the log lives: the executable's folder, then "zelk.debug".
std::string DebugLogPath();

// For destructors and the clean-up of a failed constructor, which cannot pass
// an exception on: reports as CheckResult does, but an exception the report
// raises is written to the standard error stream instead of leaving.
void CheckResultInCleanup(int32_t code, const std::string& msg) noexcept;

}  // namespace zelk
