#pragma once
// Reading the Ogg container without the decoder libraries: page headers, their
// checksum, and where the stream ends.
//
// Contract: every function takes untrusted bytes and never reads outside them;
// damage ends a page or a stream early, it never throws. The scans over a
// ByteSource read it window by window (source_window.h) and throw only what
// the source throws; over bytes in memory they give the same results.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoder/byte_source.h"

namespace OggVorbisUnit {

// One page header as it stands in the bytes, with its lengths checked against
// the bytes that are there.
struct OggPageHeader {
  size_t offset = 0;
  size_t headerSize = 0;  // 27 bytes plus the segment table
  size_t bodySize = 0;
  uint8_t version = 0;
  uint8_t flags = 0;  // 1 continued packet, 2 first page, 4 last page
  uint32_t serial = 0;
  uint32_t sequence = 0;
  std::span<const uint8_t> segments;

  size_t size() const { return headerSize + bodySize; }
  bool continued() const { return (flags & 0x01) != 0; }
  bool firstOfStream() const { return (flags & 0x02) != 0; }
  bool lastOfStream() const { return (flags & 0x04) != 0; }
};

// The header of a whole page that starts with the capture pattern at
// `offset`; nothing when the pattern is not there or the page is cut short.
std::optional<OggPageHeader> oggPageAt(std::span<const uint8_t> bytes, size_t offset);

// The page checksum over `page`, counting its checksum field as zeros.
uint32_t oggPageChecksum(std::span<const uint8_t> page);

// True when the checksum stored in the page matches its bytes.
bool oggPageChecksumHolds(std::span<const uint8_t> bytes, const OggPageHeader& page);

// The offset of the next capture pattern at or after `from`; the size when
// there is none.
size_t nextOggCapture(std::span<const uint8_t> bytes, size_t from);

// Where the Ogg stream in `bytes` ends: just past the whole page with a
// valid checksum that ends last. Nothing after it can be read as a page, so
// the bytes there are no part of the stream; 0 when there is no such page.
// When that page and the ones just before it belong to a stream whose
// end-of-stream page came before them, the stream ends after that page.
// Time proportional to the bytes after the end and a page's length, plus,
// when the last page does not end its stream, a walk back over the page
// headers of that stream to its end-of-stream or first page.
uint64_t oggStreamEnd(const ByteSource& source);
size_t oggStreamEnd(std::span<const uint8_t> bytes);

// The Vorbis links in `bytes`, counted without the decoder: first pages of a
// stream whose checksum holds and whose first packet is a Vorbis
// identification header. One forward pass over the page headers; damage is
// passed over to the next capture pattern.
size_t countVorbisLinks(const ByteSource& source);
size_t countVorbisLinks(std::span<const uint8_t> bytes);

// The largest page the container allows: 27 bytes of header, 255 lacing
// values and 255 segments of 255 bytes.
inline constexpr size_t kLargestOggPage = 27 + 255 + 255 * 255;

class SourceWindow;

// The offset of the next capture pattern at or after `from` in the window's
// source; its size when there is none.
uint64_t nextOggCapture(SourceWindow& window, uint64_t from);

}  // namespace OggVorbisUnit
