#pragma once
// A stream file's loop tags written in place: the file is retagged in memory
// (loop_tag_edit.h) and then replaced whole, so that a failure at any point
// leaves either the old file or the new one, never a mixture.

#include <optional>
#include <string>

#include "player/loops/comment_packet.h"
#include "player/output/file_version.h"

// Writes `loop` as the file's LOOPSTART/LOOPLENGTH tags, or removes its loop
// tags for nullopt, by the rules of every file the program writes
// (output_file.h): a symbolic link stays a link and its target is replaced,
// the target keeps its permission bits, nothing is left beside it. Throws
// with a message of one line (std::runtime_error when the file cannot be read
// or decoded safely, ELoopTagError for a loop or a stream the tags cannot be
// written to and when the file cannot be written); the file is then as it
// was. With `expected`, the file is refused unless the name still leads to
// that version of it, as one who read it earlier (an editor) last saw it.
void WriteLoopTags(const std::string& path, std::optional<TLoopTag> loop,
                   const std::optional<FileVersion>& expected = std::nullopt);
