#pragma once
// Replacing the comment header of an Ogg Vorbis file's first link without
// touching its audio.
//
// The identification page is kept as it is. The comment and setup headers are
// laid out on new pages; when the original setup header shared its last page
// with audio packets, those audio segments stay on the setup's new last page,
// with that page's granule position and end-of-stream flag, so the decoder
// meets exactly the packets and positions it met before (it starts decoding
// after the page on which the headers end, and it takes the first position it
// reads as the stream's start). Every byte after the header pages is copied;
// only when the number of header pages changes do the later pages of the
// first link get new sequence numbers and checksums. Damaged pages there
// (wrong checksum) and bytes between pages are copied as they are.
//
// Refused with ELoopTagError: bytes that are not an Ogg Vorbis stream, header
// pages that are damaged or out of order, and a first link whose header pages
// are interleaved with another logical stream.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct TRewrittenStream {
  std::vector<uint8_t> bytes;
  // A stream begins after the first link's headers: a chained file (or a
  // malformed multiplexed one).
  bool laterStreams = false;
};

using TCommentEdit = std::function<std::vector<uint8_t>(std::span<const uint8_t> oldPacket)>;

TRewrittenStream RewriteCommentHeader(std::span<const uint8_t> ogg, const TCommentEdit& edit);
