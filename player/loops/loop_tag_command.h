#pragma once
// `--set-loop START LENGTH FILE` and `--clear-loop FILE` without a window or
// a sound device: FILE's loop tags written or removed in place
// (loop_tag_file.h). Returns 0; or prints one line on `err` and returns 1,
// with FILE as it was.
//
// Loads the decoder libraries itself; call it from the main thread before
// anything else uses them, as the render command is called.

#include <cstdio>
#include <optional>
#include <string>

#include "player/loops/comment_packet.h"

namespace Loops {

int RunLoopTagCommand(const std::string& path, std::optional<TLoopTag> loop,
                      const std::string& program, std::FILE* err);

}  // namespace Loops
