#include "player/loops/find_loop_command.h"

#include <unistd.h>

#include <exception>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"

namespace Loops {
namespace {

// The decode takes about twice as long as the search.
constexpr double kDecodeShare = 0.7;

class ProgressLine {
 public:
  ProgressLine(std::FILE* err, const std::string& program)
      : FErr(err), FProgram(program), FShow(isatty(fileno(err)) == 1) {}
  ~ProgressLine() { End(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(double share) {
    if (!FShow) return;
    const int percent = static_cast<int>(share * 100.0);
    if (percent == FShown) return;
    FShown = percent;
    std::fprintf(FErr, "\r%s: finding loops %3d%%", FProgram.c_str(), percent);
  }
  // Ends the line, so that a message starts on a line of its own.
  void End() {
    if (FShown >= 0) std::fputc('\n', FErr);
    FShown = -1;
  }

 private:
  std::FILE* FErr;
  const std::string& FProgram;
  bool FShow;
  int FShown = -1;
};

}  // namespace

int RunFindLoopCommand(const std::string& path, const std::string& program, std::FILE* out,
                       std::FILE* err) {
  if (!OggVorbisUnit::LoadOggVorbisLibraries()) {
    std::fprintf(err, "%s: cannot load the Ogg Vorbis libraries\n", program.c_str());
    return 1;
  }
  std::vector<LoopCandidate> loops;
  {
    ProgressLine progress(err, program);
    try {
      const PcmAudio audio = DecodeFirstLinkOfFile(
          path, {.progress = [&](double share) { progress.Show(kDecodeShare * share); }});
      loops = FindLoops(audio, {.progress = [&](double share) {
                          progress.Show(kDecodeShare + (1.0 - kDecodeShare) * share);
                        }});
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
