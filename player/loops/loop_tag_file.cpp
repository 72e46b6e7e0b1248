#include "player/loops/loop_tag_file.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"
#include "player/output/output_file.h"

void WriteLoopTags(const std::string& path, std::optional<TLoopTag> loop,
                   const std::optional<FileVersion>& expected) {
  if (expected && FileVersionAt(path) != expected) {
    throw ELoopTagError(path + " was changed by another program since it was read; it is kept");
  }
  const std::vector<uint8_t> bytes = RetaggedFile(path, loop);
  try {
    // The file is rewritten from itself, so it may be the file being read;
    // "-" is a file of that name here, as it was when it was read.
    OutputFile file(path == "-" ? "./-" : path, std::nullopt);
    file.Write(bytes);
    file.Commit();
  } catch (const std::runtime_error& error) {
    throw ELoopTagError(error.what());
  }
}
