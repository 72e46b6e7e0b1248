#pragma once
// Which file a name leads to and the state it was in when it was read, so that
// a writer can tell, before it replaces the file, whether another program has
// changed or replaced it in the meantime.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// Which file a name leads to.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileVersion {
  FileIdentity identity;
  off_t size = 0;
  int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

FileVersion FileVersionOf(const struct stat& status);

// The file the name leads to now, through symbolic links; nullopt when the
// name leads nowhere.
std::optional<FileVersion> FileVersionAt(const std::string& path);
