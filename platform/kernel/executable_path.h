#pragma once

#include <string>

namespace kernel {

// The folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();

}  // namespace kernel
