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
// Neither the old packets nor the new header pages are ever held whole: the
// old comment and setup packets are read where they lie in the file, and the
// new pages are laid out one at a time while they are written, so that a
// comment header of any size costs no more than a page besides the file.
//
// Refused with ELoopTagError: bytes that are not an Ogg Vorbis stream, header
// pages that are damaged or out of order, and a first link whose header pages
// are interleaved with another logical stream (a multiplexed file, also one
// whose first stream is a video).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "player/loops/paged_packet.h"

// The new comment packet, described over the old one where it lies rather
// than built: its size and whether it differs are known before the first
// byte of it is written, and its bytes are handed over in order while the
// pages are laid out.
class TCommentEdit {
 public:
  virtual ~TCommentEdit() = default;
  virtual size_t Size() const = 0;
  virtual bool Changed() const = 0;
  // Exactly Size() bytes.
  virtual void WriteTo(const TByteSink& sink) const = 0;
};

// Describes the edit of `oldPacket`, which stays where it is for as long as
// the edit lives.
using TCommentEditor =
    std::function<std::unique_ptr<const TCommentEdit>(const TPagedPacket& oldPacket)>;

class TCommentHeaderRewrite {
 public:
  // Reads the header pages of `ogg`, which must outlive this, and describes
  // the new ones with the comment packet `editor` describes.
  TCommentHeaderRewrite(std::span<const uint8_t> ogg, const TCommentEditor& editor);
  ~TCommentHeaderRewrite();
  TCommentHeaderRewrite(const TCommentHeaderRewrite&) = delete;
  TCommentHeaderRewrite& operator=(const TCommentHeaderRewrite&) = delete;

  // False when the edit gives back the packet it was given.
  bool CommentChanged() const { return FComment->Changed(); }
  // The rewritten stream's size less the original's.
  int64_t SizeChange() const;
  // Where the original's last page ends (decoder/ogg_pages.h): what follows
  // holds no page and is copied as it is.
  size_t StreamEnd() const { return FStreamEnd; }
  // Hands the whole rewritten stream to `sink` in order, in pieces: the new
  // header pages one at a time as they are laid out, then runs of the
  // original bytes and single renumbered pages, so that nothing but one page
  // is copied. True when a stream begins after the first link's headers: a
  // chained file (or a malformed multiplexed one).
  bool WriteTo(const TByteSink& sink) const;

 private:
  struct THeaders;

  void WriteHeaderPages(const TByteSink& sink) const;

  std::span<const uint8_t> FOgg;
  std::unique_ptr<const THeaders> FHeaders;
  std::unique_ptr<const TCommentEdit> FComment;
  size_t FStreamEnd = 0;
  size_t FNewHeaderEnd = 0;  // where the new header pages end in the rewritten stream
  uint32_t FShift = 0;       // added to the numbers of the first link's later pages
};

struct TRewrittenStream {
  std::vector<uint8_t> bytes;
  bool laterStreams = false;  // as WriteTo says
};

// The rewrite in memory.
TRewrittenStream RewriteCommentHeader(std::span<const uint8_t> ogg, const TCommentEditor& editor);
