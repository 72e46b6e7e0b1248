/*
 * Redraws one terminal line in place by returning to its start, and only when the whole percentage
 * changes.
 */
#include "player/output/progress_line.h"

#include <unistd.h>

ProgressLine::ProgressLine(std::FILE* err, std::string program, std::string doing)
    : FErr(err),
      FProgram(std::move(program)),
      FDoing(std::move(doing)),
      FShow(isatty(fileno(err)) == 1) {}

void ProgressLine::Show(double share) {
  if (!FShow) return;
  const int percent = static_cast<int>(share * 100.0);
  if (percent == FShown) return;
  FShown = percent;
  std::fprintf(FErr, "\r%s: %s %3d%%", FProgram.c_str(), FDoing.c_str(), percent);
}

void ProgressLine::End() {
  if (FShown >= 0) std::fputc('\n', FErr);
  // Makes a second End, such as the destructor's, print nothing.
  FShown = -1;
}
