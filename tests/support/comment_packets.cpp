/*
 * Rebuilds a Vorbis song around a comment packet of the caller's choice. The song is split into
 * its header packets and audio pages, and the headers are paged anew, either by the Ogg library or
 * by hand for the packed layout. The new header pages are then counted, because their number
 * depends on the comment's size and the layout. From that count the audio pages get new sequence
 * numbers, and their checksums are repaired last, after the final change to their bytes.
 */
#include "tests/support/comment_packets.h"

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>

#include "decoder/OggVorbisUnit.h"
#include "decoder/ogg_pages.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"

namespace test_support {
namespace ov = OggVorbisUnit;

namespace {

// Lowest byte first: 300 becomes 44, 1, 0, 0. Bits above the 32nd are dropped.
void appendLittleEndian32(std::vector<uint8_t>& bytes, size_t value) {
  for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// The header packets through the Ogg library's own flush, as the encoder
// writes them.
std::vector<uint8_t> headerPages(const VorbisParts& parts, const std::vector<uint8_t>& comment) {
  ensureDecoderLibraries();
  ogg_stream_state stream;
  if (ov::ogg_stream_init(&stream, static_cast<int>(parts.serial)) != 0) {
    throw std::runtime_error("ogg_stream_init failed");
  }
  const std::vector<uint8_t>* packets[] = {&parts.identification, &comment, &parts.setup};
  ogg_int64_t number = 0;
  for (const std::vector<uint8_t>* packet : packets) {
    ogg_packet op{};
    // The cast is needed because ogg_packet takes a non-const pointer; ogg_stream_packetin copies
    // the bytes into the stream and leaves the packet as it was.
    op.packet = const_cast<unsigned char*>(packet->data());
    op.bytes = static_cast<long>(packet->size());
    op.b_o_s = number == 0 ? 1 : 0;
    op.packetno = number++;
    ov::ogg_stream_packetin(&stream, &op);
  }
  std::vector<uint8_t> out;
  ogg_page page;
  // Flushing forces out partly filled pages too, so the loop ends only when no packet data is
  // left. The page points into the stream's own memory, so it is copied before the next flush and
  // before the clear.
  while (ov::ogg_stream_flush(&stream, &page) != 0) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
  ov::ogg_stream_clear(&stream);
  return out;
}

// The header packets' segments on pages of 255 each from the first page on;
// a page where no packet ends has no granule position (-1).
std::vector<uint8_t> packedHeaderPages(const VorbisParts& parts,
                                       const std::vector<uint8_t>& comment) {
  std::vector<uint8_t> lacing;
  std::vector<uint8_t> body;
  for (const std::vector<uint8_t>* packet : {&parts.identification, &comment, &parts.setup}) {
    // Cuts a packet into segment lengths of 255 and a final shorter one that marks its end: 600
    // bytes give 255, 255, 90. A packet of exactly 510 bytes gives 255, 255, 0, since without the
    // 0 it would seem to go on.
    for (size_t at = 0;; at += 255) {
      const size_t value = std::min<size_t>(255, packet->size() - at);
      lacing.push_back(static_cast<uint8_t>(value));
      if (value < 255) break;
    }
    body.insert(body.end(), packet->begin(), packet->end());
  }
  std::vector<uint8_t> out;
  size_t bodyAt = 0;
  // Whether the previous page stopped in the middle of a packet, which the next page must declare
  // in its flags.
  bool open = false;
  // The segment count is a single byte in the page header, so a page takes at most 255: 600
  // segments make pages of 255, 255 and 90.
  for (size_t first = 0, sequence = 0; first < lacing.size(); first += 255, ++sequence) {
    const size_t count = std::min<size_t>(255, lacing.size() - first);
    const auto segments = std::span<const uint8_t>(lacing).subspan(first, count);
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0};
    // Flag 1 marks a page that continues a packet, flag 2 the first page of the stream. The end
    // flag is not set, as audio pages follow.
    page.push_back(static_cast<uint8_t>((open ? 1 : 0) | (sequence == 0 ? 2 : 0)));
    const bool ends =
        std::any_of(segments.begin(), segments.end(), [](uint8_t value) { return value < 255; });
    const uint64_t granule = ends ? 0 : ~uint64_t{0};
    for (int b = 0; b < 8; ++b) page.push_back(static_cast<uint8_t>(granule >> (8 * b)));
    for (int b = 0; b < 4; ++b) page.push_back(static_cast<uint8_t>(parts.serial >> (8 * b)));
    for (int b = 0; b < 4; ++b) page.push_back(static_cast<uint8_t>(sequence >> (8 * b)));
    // Room for the checksum, at offset 22 (4 + 1 + 1 + 8 + 4 + 4). It must be zero while the
    // checksum is computed.
    page.insert(page.end(), 4, 0);
    page.push_back(static_cast<uint8_t>(count));
    page.insert(page.end(), segments.begin(), segments.end());
    size_t bytes = 0;
    for (const uint8_t value : segments) bytes += value;
    page.insert(page.end(), body.begin() + static_cast<std::ptrdiff_t>(bodyAt),
                body.begin() + static_cast<std::ptrdiff_t>(bodyAt + bytes));
    bodyAt += bytes;
    open = segments.back() == 255;
    // Computed only once the body is in place, because it covers the whole page.
    const uint32_t checksum = ov::oggPageChecksum(page);
    for (size_t b = 0; b < 4; ++b) page[22 + b] = static_cast<uint8_t>(checksum >> (8 * b));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// Steps from page to page by each one's size and throws where no page can be read. Empty input
// gives 0.
uint32_t pageCount(const std::vector<uint8_t>& pages) {
  uint32_t count = 0;
  for (size_t at = 0; at < pages.size(); ++count) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(pages, at);
    if (!page) throw std::runtime_error("the pages do not follow each other");
    at += page->size();
  }
  return count;
}

}  // namespace

// Strings are stored as a length and their bytes, without a terminator. An empty vendor and no
// comments still give 7 + 4 + 4 + 1 = 16 bytes.
std::vector<uint8_t> commentPacket(const std::string& vendor,
                                   const std::vector<std::string>& comments) {
  std::vector<uint8_t> packet = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  appendLittleEndian32(packet, vendor.size());
  packet.insert(packet.end(), vendor.begin(), vendor.end());
  appendLittleEndian32(packet, comments.size());
  for (const std::string& comment : comments) {
    appendLittleEndian32(packet, comment.size());
    packet.insert(packet.end(), comment.begin(), comment.end());
  }
  packet.push_back(1);
  return packet;
}

std::vector<uint8_t> withCommentPacket(const std::vector<uint8_t>& song,
                                       const std::vector<uint8_t>& comment, HeaderLayout layout) {
  const VorbisParts parts = splitVorbisFile(song);
  std::vector<uint8_t> out = layout == HeaderLayout::Packed ? packedHeaderPages(parts, comment)
                                                            : headerPages(parts, comment);
  const uint32_t headers = pageCount(out);
  std::vector<uint8_t> audio = parts.audioPages;
  for (size_t at = 0; at < audio.size();) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(audio, at);
    if (!page) throw std::runtime_error("the audio pages do not follow each other");
    // The song's audio pages are numbered from 2, after its two header pages.
    const uint32_t sequence = page->sequence - 2 + headers;
    // The sequence number lies at offset 18 of a page. With 5 header pages, audio page 2 becomes 5
    // and page 3 becomes 6. Overwriting it in place keeps the page's size, so the walk stays
    // aligned.
    for (size_t b = 0; b < 4; ++b) audio[at + 18 + b] = static_cast<uint8_t>(sequence >> (8 * b));
    at += page->size();
  }
  // The sequence number is part of what the checksum covers, so this has to follow the
  // renumbering.
  repairOggPageChecksums(audio);
  out.insert(out.end(), audio.begin(), audio.end());
  return out;
}

}  // namespace test_support
