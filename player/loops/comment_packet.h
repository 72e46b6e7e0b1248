#pragma once
// The Vorbis comment header as bytes: the vendor string, the comments, and
// what follows the last comment (the framing bit and any padding), each kept
// exactly as it was read so that rewriting one comment leaves every other byte
// alone. Comments are raw bytes: real files carry comments without '=' and
// comments that are not UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct TCommentPacket {
  std::string vendor;
  std::vector<std::string> comments;
  std::string trailer;  // from the framing byte to the end of the packet
};

// Throws ELoopTagError when the packet is not a whole comment header, the
// framing bit included (the decoder refuses a stream without it).
TCommentPacket ParseCommentPacket(std::span<const uint8_t> packet);

std::vector<uint8_t> CommentPacketBytes(const TCommentPacket& packet);

struct TLoopTag {
  int64_t start = 0;   // first sample of the loop
  int64_t length = 0;  // samples in it
};

// The same comments without the loop comments the player reads (LOOPSTART,
// LOOP_START, LOOPLENGTH, LOOPEND, LOOP_END, named in any letter case) and,
// for a loop, with LOOPSTART and LOOPLENGTH where the first of those stood,
// or at the end when there was none.
TCommentPacket WithLoopComments(TCommentPacket packet, const std::optional<TLoopTag>& loop);
