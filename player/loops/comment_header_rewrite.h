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
// Bytes before the first page (which the decoder passes over as well) are kept
// as they are.
//
// Refused with ELoopTagError: bytes that are not an Ogg Vorbis stream, header
// pages that are damaged or out of order, and a first link whose header pages
// are interleaved with another logical stream (a multiplexed file, also one
// whose first stream is a video).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

using TCommentEdit = std::function<std::vector<uint8_t>(std::span<const uint8_t> oldPacket)>;
using TByteSink = std::function<void(std::span<const uint8_t>)>;

class TCommentHeaderRewrite {
 public:
  // Reads the header pages of `ogg`, which must outlive this, and lays out
  // the new ones with the comment packet `edit` makes of the old one.
  TCommentHeaderRewrite(std::span<const uint8_t> ogg, const TCommentEdit& edit);
  ~TCommentHeaderRewrite();
  TCommentHeaderRewrite(const TCommentHeaderRewrite&) = delete;
  TCommentHeaderRewrite& operator=(const TCommentHeaderRewrite&) = delete;

  // False when the edit gave back the packet it was given.
  bool CommentChanged() const { return FCommentChanged; }
  // The rewritten stream's size less the original's.
  int64_t SizeChange() const;
  // Where the original's last page ends (decoder/ogg_pages.h): what follows
  // holds no page and is copied as it is.
  size_t StreamEnd() const { return FStreamEnd; }
  // Hands the whole rewritten stream to `sink` in order, in pieces: the new
  // header pages, then runs of the original bytes and single renumbered
  // pages, so that nothing but one page is copied. True when a stream begins
  // after the first link's headers: a chained file (or a malformed
  // multiplexed one).
  bool WriteTo(const TByteSink& sink) const;

 private:
  struct THeaders;

  std::span<const uint8_t> FOgg;
  std::unique_ptr<const THeaders> FHeaders;
  std::vector<uint8_t> FHeaderBytes;  // up to the end of the new header pages
  size_t FStreamEnd = 0;
  uint32_t FShift = 0;  // added to the numbers of the first link's later pages
  bool FCommentChanged = false;
};

struct TRewrittenStream {
  std::vector<uint8_t> bytes;
  bool laterStreams = false;  // as WriteTo says
};

// The rewrite in memory.
TRewrittenStream RewriteCommentHeader(std::span<const uint8_t> ogg, const TCommentEdit& edit);
