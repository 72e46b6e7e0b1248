#include "decoder/decoded_length.h"

#include <algorithm>
#include <optional>

#include "decoder/ogg_pages.h"
#include "decoder/source_window.h"

namespace OggVorbisUnit {
namespace {

constexpr int kHeaderPackets = 3;

class PacketStream {
 public:
  explicit PacketStream(int serial) { ogg_stream_init(&state_, serial); }
  ~PacketStream() { ogg_stream_clear(&state_); }
  PacketStream(const PacketStream&) = delete;
  PacketStream& operator=(const PacketStream&) = delete;
  ogg_stream_state* get() { return &state_; }

 private:
  ogg_stream_state state_{};
};

// The page at the start of `bytes`.
std::optional<OggPageHeader> goodPageAt(std::span<const uint8_t> bytes) {
  std::optional<OggPageHeader> page = oggPageAt(bytes, 0);
  if (!page || page->version != 0 || !oggPageChecksumHolds(bytes, *page)) return std::nullopt;
  return page;
}

// The library reads the page where it lies; it only copies the body.
ogg_page libraryPage(std::span<const uint8_t> bytes, const OggPageHeader& page) {
  ogg_page view{};
  view.header = const_cast<unsigned char*>(bytes.data() + page.offset);
  view.header_len = static_cast<long>(page.headerSize);
  view.body = const_cast<unsigned char*>(bytes.data() + page.offset + page.headerSize);
  view.body_len = static_cast<long>(page.bodySize);
  return view;
}

}  // namespace

int64_t decodedLengthOfFirstLink(const ByteSource& ogg, OggVorbis_File& decoder) {
  const int64_t claimed = ov_pcm_total(&decoder, 0);
  const int serial = static_cast<int>(ov_serialnumber(&decoder, 0));
  vorbis_info* info = ov_info(&decoder, 0);
  if (claimed <= 0 || info == nullptr) return std::max<int64_t>(claimed, 0);

  PacketStream packets(serial);
  int headersLeft = kHeaderPackets;
  bool headersEnded = false;  // on an earlier page than the current one
  long previousBlock = 0;
  int64_t samples = 0;
  SourceWindow window(ogg);
  for (uint64_t at = nextOggCapture(window, 0); at < window.size();) {
    const std::span<const uint8_t> bytes = window.at(at, kLargestOggPage);
    const std::optional<OggPageHeader> page = goodPageAt(bytes);
    if (!page) {
      at = nextOggCapture(window, at + 1);
      continue;
    }
    at += page->size();
    if (page->serial != static_cast<uint32_t>(serial)) continue;
    // The same serial beginning again is the next link.
    if (page->firstOfStream() && headersLeft < kHeaderPackets) break;
    ogg_page view = libraryPage(bytes, *page);
    if (ogg_stream_pagein(packets.get(), &view) != 0) continue;
    ogg_packet packet{};
    for (int got; (got = ogg_stream_packetout(packets.get(), &packet)) != 0;) {
      if (got < 0) continue;  // a hole: the packet before it is lost
      if (headersLeft > 0) {
        --headersLeft;
        continue;
      }
      if (!headersEnded) continue;  // shares the page on which the headers end
      const long block = vorbis_packet_blocksize(info, &packet);
      if (block <= 0) continue;  // not audio: the decoder passes over it
      if (previousBlock > 0) samples += previousBlock / 4 + block / 4;
      previousBlock = block;
    }
    headersEnded = headersLeft == 0;
    if ((page->flags & 0x04) != 0) break;
  }
  return std::min(samples, claimed);
}

}  // namespace OggVorbisUnit
