#pragma once
// The Vorbis comment header read where it lies in the file's pages: the
// vendor string, the comments, and what follows the last comment (the framing
// bit and any padding). Rewriting the loop comments leaves every other byte
// alone, and only the loop comments are ever looked at closely: a comment is
// read no further than a loop name could reach, so a packet of any size costs
// no copy of itself. Comments are raw bytes: real files carry comments without
// '=' and comments that are not UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "player/loops/comment_header_rewrite.h"
#include "player/loops/paged_packet.h"

struct TLoopTag {
  int64_t start = 0;   // first sample of the loop
  int64_t length = 0;  // samples in it
};

// The same comments without the loop comments the player reads (LOOPSTART,
// LOOP_START, LOOPLENGTH, LOOPEND, LOOP_END, named in any letter case) and,
// for a loop, with LOOPSTART and LOOPLENGTH where the first of those stood,
// or at the end when there was none.
class TLoopCommentEdit final : public TCommentEdit {
 public:
  // Reads the structure of `packet`, which must stay where it is while this
  // lives. Throws ELoopTagError when the packet is not a whole comment
  // header, the framing bit included (the decoder refuses a stream without
  // it).
  TLoopCommentEdit(const TPagedPacket& packet, const std::optional<TLoopTag>& loop);

  size_t Size() const override { return FSize; }
  bool Changed() const override { return FChanged; }
  void WriteTo(const TByteSink& sink) const override;

 private:
  TPagedPacket FPacket;
  std::string FLoopComments;  // the new loop comments with their lengths; empty to clear
  size_t FCountAt = 0;        // where the comment count stands in the packet
  uint32_t FCount = 0;        // comments in the old packet
  uint32_t FNewCount = 0;
  size_t FSize = 0;  // of the new packet
  bool FChanged = false;
};
