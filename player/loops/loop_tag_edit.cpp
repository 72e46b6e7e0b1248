/*
 * Checks a requested loop against its stream and builds the edit that the comment header rewrite
 * applies. The range is checked before the in-memory rewrite, but the chain only after it, because
 * the rewrite is what reports later streams.
 */
#include "player/loops/loop_tag_edit.h"

#include <memory>
#include <string>

#include "player/loops/loop_tag_error.h"

void CheckLoopInside(const TLoopTag& loop, int64_t streamSamples) {
  // The length is compared with what is left after start, since start + length could overflow. Of
  // 100 samples, start 60 with length 40 passes and length 41 is refused.
  if (loop.start < 0 || loop.length <= 0 || loop.start >= streamSamples ||
      loop.length > streamSamples - loop.start) {
    throw ELoopTagError(TLoopOutside{loop.start, loop.length, streamSamples},
                        "the loop LOOPSTART=" + std::to_string(loop.start) +
                            " LOOPLENGTH=" + std::to_string(loop.length) + " lies outside the " +
                            std::to_string(streamSamples) + " samples of the stream");
  }
}

TCommentEditor LoopCommentEdit(const std::optional<TLoopTag>& loop) {
  // Captured by value, so the editor may outlive the caller's loop.
  return [loop](const TPagedPacket& packet) {
    return std::make_unique<const TLoopCommentEdit>(packet, loop);
  };
}

void CheckNotChained(const std::optional<TLoopTag>& loop, bool laterStreams) {
  if (loop && laterStreams) {
    throw ELoopTagError(TLoopTagProblem::Chained,
                        "a chained file: its loop tags are only read from its first link and are "
                        "not written");
  }
}

std::vector<uint8_t> RewriteLoopTags(std::span<const uint8_t> ogg,
                                     const std::optional<TLoopTag>& loop, int64_t streamSamples) {
  if (loop) CheckLoopInside(*loop, streamSamples);
  TRewrittenStream rewritten = RewriteCommentHeader(ogg, LoopCommentEdit(loop));
  CheckNotChained(loop, rewritten.laterStreams);
  return std::move(rewritten.bytes);
}
