#pragma once
// The header packets of a file's Vorbis links exactly as the decoder library
// assembles them: the loaded Ogg library's own page sync and packet assembly
// over the same bytes, in the order and with the read limits the decoder uses
// when it fetches a link's headers (every later page must begin within
// kHeaderPageReach bytes of the one before, pages of other streams are
// passed over, a hole in the stream ends the headers). So a page the Ogg
// library resyncs into, or the pieces of a packet it joins, reach the check
// as they reach the decoder.
//
// Contract: any bytes, any thread; needs the Ogg library loaded (without it
// nothing is found). Never throws over bytes in memory; over a ByteSource,
// which is read window by window (source_window.h), throws only what the
// source throws. Only the pages up to a link's last header page are read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decoder/byte_source.h"

namespace OggVorbisUnit {

// The decoder's read window for the next header page.
inline constexpr size_t kHeaderPageReach = 65536;

// The identification and setup packets of one link. The comment packet's
// bytes are not kept (comments can be large and say nothing about decoding).
struct VorbisHeaderPackets {
  uint32_t serial = 0;
  std::vector<uint8_t> identification;
  std::vector<uint8_t> setup;
  bool complete = false;  // all three packets were found
  size_t end = 0;         // where the decoder reads on after the headers
};

// The headers of the link whose first page is looked for from `offset`, as
// the decoder fetches them when it opens a file there; nothing when no Vorbis
// stream starts there.
std::optional<VorbisHeaderPackets> fetchVorbisHeaders(const ByteSource& bytes, uint64_t offset);
std::optional<VorbisHeaderPackets> fetchVorbisHeaders(std::span<const uint8_t> bytes,
                                                      size_t offset);
// The same through a window that the caller keeps across many fetches.
class SourceWindow;
std::optional<VorbisHeaderPackets> fetchVorbisHeaders(SourceWindow& window, uint64_t offset);

// Every link of the file in play order, as a decoder reading it from start to
// end without seeking meets them: the first link's headers from the start,
// then a new link at each first page of another stream after a link's pages.
// `limit` ends the bytes read, as if the source ended there.
std::vector<VorbisHeaderPackets> collectVorbisHeaders(const ByteSource& bytes,
                                                      uint64_t limit = UINT64_MAX);
std::vector<VorbisHeaderPackets> collectVorbisHeaders(std::span<const uint8_t> bytes);

}  // namespace OggVorbisUnit
