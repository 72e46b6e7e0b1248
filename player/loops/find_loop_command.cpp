/*
 * Runs decoding and searching one after the other under a single progress line, then prints what
 * was found. Candidates go to `out` and messages to `err`, so the results can be piped on their
 * own.
 */
#include "player/loops/find_loop_command.h"

#include <exception>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"
#include "player/output/progress_line.h"

namespace Loops {
namespace {

// The decode takes about twice as long as the search.
constexpr double kDecodeShare = 0.7;

}  // namespace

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
      const PcmAudio audio = DecodeFirstLinkOfFile(
          path, {.progress = [&](double share) { progress.Show(kDecodeShare * share); }});
      // The search fills what the decode left of the line: half way through it, 0.7 + 0.3 * 0.5
      // shows 0.85.
      loops = FindLoops(audio, {.progress = [&](double share) {
                          progress.Show(kDecodeShare + (1.0 - kDecodeShare) * share);
                        }});
    } catch (const std::exception& error) {
      // The progress line uses the same stream as the message, so it is ended first.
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
