/*
 * Turns stat results into comparable file versions, with the modification time as one nanosecond
 * count: 3 s and 5 ns give 3,000,000,005.
 */
#include "player/output/file_version.h"

FileVersion FileVersionOf(const struct stat& status) {
  return FileVersion{
      {status.st_dev, status.st_ino},
      status.st_size,
      static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::optional<FileVersion> FileVersionAt(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileVersionOf(status);
}
