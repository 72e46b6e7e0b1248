#pragma once
// Which file a name leads to and the state it was in when it was read, so that
// a writer can tell, before it replaces the file, whether another program has
// changed or replaced it in the meantime.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "player/output/output_file.h"

struct FileVersion {
  FileIdentity identity;
  off_t size = 0;
  int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The file the name leads to now, through symbolic links; nullopt when the
// name leads nowhere.
std::optional<FileVersion> FileVersionAt(const std::string& path);
