#pragma once
// Writing and removing a stream's loop tags (LOOPSTART, LOOPLENGTH) without
// re-encoding: only the first link's comment header changes; every other
// comment, the vendor string, the framing bit and the audio stay byte for byte.
//
// Errors are ELoopTagError (player/loops/loop_tag_error.h), or the run time's
// file errors, with a message of one line; nothing is written here. The caller
// replaces the file with the returned bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/loops/comment_packet.h"

// The stream with `loop` as its loop tags, or with none for nullopt. A loop
// must lie inside the first link's `streamSamples` samples, and is refused on
// a chained file, whose later links it would not describe; clearing takes the
// first link of a chained file too.
std::vector<uint8_t> RewriteLoopTags(std::span<const uint8_t> ogg,
                                     const std::optional<TLoopTag>& loop, int64_t streamSamples);

// The file at `path` read as a command reads its input
// (player/output/command_input.h; std::runtime_error when it cannot be),
// retagged with the length of its first link from the decoder, and checked by
// opening the result: the same links and samples, or ELoopTagError.
std::vector<uint8_t> RetaggedFile(const std::string& path, const std::optional<TLoopTag>& loop);
