#pragma once
// Reading the Ogg container without the decoder libraries: page headers, their
// checksum, and the first packets of each logical stream.
//
// Contract: every function takes untrusted bytes and never reads outside them;
// damage ends a page or a stream early, it never throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// The first three packets of one logical stream whose first packet is a
// Vorbis identification header, in stream order. The second packet's bytes
// are not kept (comments can be large and say nothing about decoding).
struct VorbisHeaderPackets {
  uint32_t serial = 0;
  std::vector<uint8_t> identification;
  std::vector<uint8_t> setup;
  bool complete = false;  // all three packets were found
};

// Every Vorbis stream of the file, in the order their first pages appear, so
// that the links of a chained file come in play order. Pages are reassembled
// into packets as the Ogg library does it: a page with a wrong checksum is
// dropped and the walk resyncs on the next capture pattern, and a gap in a
// stream's page sequence drops the packet it cut. Pages of streams whose
// headers are complete, or that are not Vorbis, are stepped over by their
// sizes without reading their bodies.
std::vector<VorbisHeaderPackets> collectVorbisHeaders(std::span<const uint8_t> bytes);

}  // namespace OggVorbisUnit
