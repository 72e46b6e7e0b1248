/*
 * Loads the decoder libraries before WriteLoopTags, which does the whole edit and needs them. A
 * failed load or any std::exception becomes one line on `err` and a return value of 1.
 */
#include "player/loops/loop_tag_command.h"

#include <exception>

#include "decoder/OggVorbisUnit.h"
#include "player/loops/loop_tag_file.h"

namespace Loops {

int RunLoopTagCommand(const std::string& path, std::optional<TLoopTag> loop,
                      const std::string& program, std::FILE* err) {
  if (!OggVorbisUnit::LoadOggVorbisLibraries()) {
    std::fprintf(err, "%s: cannot load the Ogg Vorbis libraries\n", program.c_str());
    return 1;
  }
  try {
    WriteLoopTags(path, loop);
  } catch (const std::exception& error) {
    std::fprintf(err, "%s: %s: %s\n", program.c_str(), path.c_str(), error.what());
    return 1;
  }
  return 0;
}

}  // namespace Loops
