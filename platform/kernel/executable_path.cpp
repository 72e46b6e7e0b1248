/*
 * Resolves the /proc/self/exe link to find the program's folder, falling back to "./" when the
 * link cannot be read.
 */
#include "platform/kernel/executable_path.h"

#include <filesystem>

namespace kernel {

std::string ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  std::string folder = exe.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace kernel
