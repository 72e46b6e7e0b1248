#pragma once
// Writing and removing a stream's loop tags (LOOPSTART, LOOPLENGTH) without
// re-encoding: only the first link's comment header changes; every other
// comment, the vendor string, the framing bit and the audio stay byte for byte.
//
// Errors are ELoopTagError (player/loops/loop_tag_error.h) with a message of
// one line; nothing is written here.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "player/loops/comment_header_rewrite.h"
#include "player/loops/comment_packet.h"

// Refuses a loop that does not lie inside the first link's `streamSamples`.
void CheckLoopInside(const TLoopTag& loop, int64_t streamSamples);

// The comment edit that sets `loop`, or removes the loop tags for nullopt.
TCommentEditor LoopCommentEdit(const std::optional<TLoopTag>& loop);

// Refuses a loop on a chained file, whose later links it would not describe;
// clearing takes the first link of a chained file too.
void CheckNotChained(const std::optional<TLoopTag>& loop, bool laterStreams);

// The stream with `loop` as its loop tags, in memory (loop_tag_file.h writes
// a file without a second copy of it).
std::vector<uint8_t> RewriteLoopTags(std::span<const uint8_t> ogg,
                                     const std::optional<TLoopTag>& loop, int64_t streamSamples);
