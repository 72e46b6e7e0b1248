#include "decoder/vorbis_headers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decoder/OggVorbisUnit.h"
#include "decoder/source_window.h"

namespace OggVorbisUnit {
namespace {

// What the decoder hands the sync layer at a time.
constexpr size_t kReadSize = 2048;

bool oggLibraryLoaded() {
  return OggVorbisUnit::ogg_sync_init != nullptr && OggVorbisUnit::ogg_stream_init != nullptr;
}

// The decoder's page reader: the sync layer fed from the bytes before
// `limit` as the decoder feeds it, with the same count of the bytes it
// skipped or took.
class LibraryPageReader {
 public:
  LibraryPageReader(SourceWindow& bytes, uint64_t limit)
      : FBytes(bytes), FLimit(std::min(limit, bytes.size())) {
    OggVorbisUnit::ogg_sync_init(&FSync);
  }
  ~LibraryPageReader() { OggVorbisUnit::ogg_sync_clear(&FSync); }
  LibraryPageReader(const LibraryPageReader&) = delete;
  LibraryPageReader& operator=(const LibraryPageReader&) = delete;

  void seek(uint64_t offset) {
    OggVorbisUnit::ogg_sync_reset(&FSync);
    FOffset = FRead = std::min(offset, FLimit);
  }

  // The next page that begins within `reach` bytes of where the reader is;
  // false at the end of the bytes or past the reach.
  bool nextPage(ogg_page& page, std::optional<size_t> reach) {
    const uint64_t boundary = reach ? FOffset + *reach : 0;
    for (;;) {
      if (reach && FOffset >= boundary) return false;
      const long more = OggVorbisUnit::ogg_sync_pageseek(&FSync, &page);
      if (more < 0) {
        FOffset += static_cast<size_t>(-more);
      } else if (more == 0) {
        if (!readMore()) return false;
      } else {
        FOffset += static_cast<size_t>(more);
        return true;
      }
    }
  }

  uint64_t offset() const { return FOffset; }

 private:
  bool readMore() {
    const std::span<const uint8_t> bytes =
        FBytes.at(FRead, static_cast<size_t>(std::min<uint64_t>(kReadSize, FLimit - FRead)));
    if (bytes.empty()) return false;
    char* buffer = OggVorbisUnit::ogg_sync_buffer(&FSync, static_cast<long>(bytes.size()));
    if (buffer == nullptr) return false;
    std::memcpy(buffer, bytes.data(), bytes.size());
    OggVorbisUnit::ogg_sync_wrote(&FSync, static_cast<long>(bytes.size()));
    FRead += bytes.size();
    return true;
  }

  SourceWindow& FBytes;
  uint64_t FLimit;
  ogg_sync_state FSync{};
  uint64_t FOffset = 0;
  uint64_t FRead = 0;
};

class LibraryStream {
 public:
  LibraryStream() { OggVorbisUnit::ogg_stream_init(&FState, -1); }
  ~LibraryStream() { OggVorbisUnit::ogg_stream_clear(&FState); }
  LibraryStream(const LibraryStream&) = delete;
  LibraryStream& operator=(const LibraryStream&) = delete;
  ogg_stream_state* operator->() { return &FState; }
  ogg_stream_state* get() { return &FState; }

 private:
  ogg_stream_state FState{};
};

bool isIdentification(const ogg_packet& packet) {
  static constexpr std::array<uint8_t, 7> kMagic = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  return packet.b_o_s != 0 && packet.bytes >= static_cast<long>(kMagic.size()) &&
         std::memcmp(packet.packet, kMagic.data(), kMagic.size()) == 0;
}

std::vector<uint8_t> bytesOf(const ogg_packet& packet) {
  return {packet.packet, packet.packet + packet.bytes};
}

bool ofStream(LibraryStream& stream, ogg_page& page) {
  return stream->serialno == OggVorbisUnit::ogg_page_serialno(&page);
}

// The decoder's header fetch. `page` holds the first page when `havePage`.
std::optional<VorbisHeaderPackets> fetchHeaders(LibraryPageReader& reader, ogg_page& page,
                                                bool havePage) {
  if (!havePage && !reader.nextPage(page, kHeaderPageReach)) return std::nullopt;
  LibraryStream stream;
  std::optional<VorbisHeaderPackets> found;
  // The first pages of every stream that starts here; the first of them whose
  // first packet is a Vorbis identification header is the link's.
  while (OggVorbisUnit::ogg_page_bos(&page) != 0) {
    if (!found) {
      OggVorbisUnit::ogg_stream_reset_serialno(stream.get(),
                                               OggVorbisUnit::ogg_page_serialno(&page));
      OggVorbisUnit::ogg_stream_pagein(stream.get(), &page);
      ogg_packet packet{};
      if (OggVorbisUnit::ogg_stream_packetout(stream.get(), &packet) > 0 &&
          isIdentification(packet)) {
        found = VorbisHeaderPackets{};
        found->serial = static_cast<uint32_t>(OggVorbisUnit::ogg_page_serialno(&page));
        found->identification = bytesOf(packet);
      }
    }
    if (!reader.nextPage(page, kHeaderPageReach)) return found;
    if (found && ofStream(stream, page)) {
      OggVorbisUnit::ogg_stream_pagein(stream.get(), &page);
      break;
    }
  }
  if (!found) return std::nullopt;
  int packets = 0;
  bool secondStart = false;
  while (packets < 2) {
    for (ogg_packet packet{}; packets < 2;) {
      const int result = OggVorbisUnit::ogg_stream_packetout(stream.get(), &packet);
      if (result == 0) break;
      if (result < 0) return found;
      if (packets == 1) found->setup = bytesOf(packet);
      ++packets;
    }
    while (packets < 2) {
      if (!reader.nextPage(page, kHeaderPageReach)) return found;
      if (ofStream(stream, page)) {
        OggVorbisUnit::ogg_stream_pagein(stream.get(), &page);
        break;
      }
      // A second set of first pages ends the link without its headers.
      if (OggVorbisUnit::ogg_page_bos(&page) != 0) {
        if (secondStart) return found;
        secondStart = true;
      }
    }
  }
  found->complete = true;
  found->end = reader.offset();
  return found;
}

}  // namespace

std::optional<VorbisHeaderPackets> fetchVorbisHeaders(SourceWindow& window, uint64_t offset) {
  if (!oggLibraryLoaded()) return std::nullopt;
  LibraryPageReader reader(window, UINT64_MAX);
  reader.seek(offset);
  ogg_page page{};
  return fetchHeaders(reader, page, false);
}

std::optional<VorbisHeaderPackets> fetchVorbisHeaders(const ByteSource& bytes, uint64_t offset) {
  SourceWindow window(bytes);
  return fetchVorbisHeaders(window, offset);
}

std::optional<VorbisHeaderPackets> fetchVorbisHeaders(std::span<const uint8_t> bytes,
                                                      size_t offset) {
  return fetchVorbisHeaders(SpanSource(bytes), offset);
}

std::vector<VorbisHeaderPackets> collectVorbisHeaders(std::span<const uint8_t> bytes) {
  return collectVorbisHeaders(SpanSource(bytes));
}

std::vector<VorbisHeaderPackets> collectVorbisHeaders(const ByteSource& bytes, uint64_t limit) {
  std::vector<VorbisHeaderPackets> links;
  if (!oggLibraryLoaded()) return links;
  SourceWindow window(bytes);
  LibraryPageReader reader(window, limit);
  ogg_page page{};
  std::optional<VorbisHeaderPackets> link = fetchHeaders(reader, page, false);
  while (link) {
    links.push_back(std::move(*link));
    if (!links.back().complete) break;
    link.reset();
    // The decoder passes over the pages of other streams until the first page
    // of a new link.
    while (!link && reader.nextPage(page, std::nullopt)) {
      const bool newLink =
          OggVorbisUnit::ogg_page_bos(&page) != 0 &&
          static_cast<uint32_t>(OggVorbisUnit::ogg_page_serialno(&page)) != links.back().serial;
      if (newLink) link = fetchHeaders(reader, page, true);
    }
  }
  return links;
}

}  // namespace OggVorbisUnit
