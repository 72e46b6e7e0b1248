#pragma once
// The tag writer as it was before it streamed the comment header: the old
// comment packet copied whole and parsed into strings, the new packet and its
// header pages built whole in memory. The writer must still write exactly
// what this one wrote, byte for byte, and refuse what it refused; it is kept
// here only as that reference.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "player/loops/comment_packet.h"

namespace whole_rewrite {

struct TWholeRewrite {
  std::vector<uint8_t> bytes;  // the whole rewritten stream
  bool changed = false;        // the comment packet differs from the old one
  bool laterStreams = false;   // a stream begins after the first link's headers
  int64_t sizeChange = 0;
  size_t streamEnd = 0;
};

// Throws ELoopTagError as the writer does.
TWholeRewrite WholeCommentRewrite(std::span<const uint8_t> ogg,
                                  const std::optional<TLoopTag>& loop);

}  // namespace whole_rewrite
