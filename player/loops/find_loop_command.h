#pragma once
// `--find-loop FILE` without a window or a sound device: decodes link 0,
// prints each candidate on `out` as FormatCandidate writes it, best first,
// and returns 0; when nothing repeats well enough to loop, or the file
// cannot be read or decoded, prints one line on `err` and returns 1. While
// it works, `err` shows a progress line when it is a terminal.
//
// Loads the decoder libraries itself; call it from the main thread before
// anything else uses them, as the render command is called.

#include <cstdio>
#include <string>

namespace Loops {

int RunFindLoopCommand(const std::string& path, const std::string& program, std::FILE* out,
                       std::FILE* err);

}  // namespace Loops
