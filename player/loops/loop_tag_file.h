#pragma once
// A stream file's loop tags written in place: the file is read once into
// memory, its comment header is read where it lies, and the new file is
// written beside it, its header pages laid out as they go
// (comment_header_rewrite.h), then the original's audio pages; it is checked
// by opening what was written, and then put in the old one's place, so that a
// failure at any point leaves either the old file or the new one, never a
// mixture. Nothing but the one copy of the file and a working set of a page
// or a buffer is held.

#include <optional>
#include <string>

#include "player/loops/comment_packet.h"
#include "player/output/file_version.h"

// Writes `loop` as the file's LOOPSTART/LOOPLENGTH tags, or removes its loop
// tags for nullopt, by the rules of every file the program writes
// (output_file.h): a symbolic link stays a link and its target is replaced,
// the target keeps its permission bits, owner, group and extended attributes,
// nothing is left beside it, and a file that another program changed or
// replaced since it was read is kept as that program left it. A file whose
// comments would not change (clearing a file without loop tags, setting the
// loop it has) is not written at all. A loop must lie inside the samples the
// first link's packets really decode to (decoded_length.h). Throws
// ELoopTagError with a message of one line; the file is then as it was. With
// `expected`, the file is refused unless the name still leads to that version
// of it, as one who read it earlier (an editor) last saw it.
void WriteLoopTags(const std::string& path, std::optional<TLoopTag> loop,
                   const std::optional<FileVersion>& expected = std::nullopt);
