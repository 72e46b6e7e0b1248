/*
 * Runs the loop search for the command line and turns its outcome into text and an exit status.
 * The libraries are loaded first, since the search decodes through them; the candidates go to
 * `out`, progress and failures to `err`.
 */
#include "player/loops/find_loop_command.h"

#include <exception>
#include <new>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "player/loops/loop_finder.h"
#include "player/output/progress_line.h"

namespace Loops {

int RunFindLoopCommand(const std::string& path, const std::string& program, std::FILE* out,
                       std::FILE* err) {
  if (!OggVorbisUnit::LoadOggVorbisLibraries()) {
    std::fprintf(err, "%s: cannot load the Ogg Vorbis libraries\n", program.c_str());
    return 1;
  }
  std::vector<LoopCandidate> loops;
  {
    ProgressLine progress(err, program, "finding loops");
    try {
      // No cancel flag is given, so it stays null and the search runs until it finishes or fails.
      loops = FindLoopsInFile(path, {.progress = [&](double share) { progress.Show(share); }});
    } catch (const std::bad_alloc&) {
      // std::bad_alloc derives from std::exception, so its handler has to stand before the general
      // one to be reached.
      progress.End();
      std::fprintf(err, "%s: %s: not enough memory to analyse it\n", program.c_str(), path.c_str());
      return 1;
    } catch (const std::exception& error) {
      progress.End();
      std::fprintf(err, "%s: %s: %s\n", program.c_str(), path.c_str(), error.what());
      return 1;
    }
  }
  if (loops.empty()) {
    std::fprintf(err, "%s: %s: nothing repeats well enough to loop\n", program.c_str(),
                 path.c_str());
    return 1;
  }
  for (const LoopCandidate& loop : loops) std::fprintf(out, "%s\n", FormatCandidate(loop).c_str());
  return 0;
}

}  // namespace Loops
