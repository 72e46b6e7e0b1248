/*
 * Writes a Vorbis comment packet byte by byte and rebuilds a song's Ogg pages around it.
 * CommentPacket makes the packet. WithCommentPages splits the song into parts, writes the
 * identification page, lays the comment and setup packets on pages by hand and appends the
 * renumbered audio pages. Checksums stay zero or stale until one repair pass over the finished
 * bytes.
 */
#include "tests/player/loops/comment_pages.h"

#include <algorithm>
#include <optional>

#include "decoder/ogg_pages.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"

namespace comment_pages {

// A comment header written from its parts, the way the format lays it out.
Bytes CommentPacket(const std::string& vendor, const std::vector<std::string>& comments,
                    const std::string& trailer) {
  Bytes out = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto put32 = [&](size_t value) {
    // Lowest byte first: a length of 300 becomes 44, 1, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
  };
  const auto putText = [&](const std::string& text) {
    put32(text.size());
    out.insert(out.end(), text.begin(), text.end());
  };
  putText(vendor);
  put32(comments.size());
  for (const std::string& comment : comments) putText(comment);
  // The trailer goes in raw, with no length before it, so the framing bit Vorbis expects after the
  // last comment has to come from the caller.
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

Bytes WithCommentPages(const Bytes& song, const Bytes& comment, size_t segmentsPerPage,
                       bool emptyPage) {
  const test_support::VorbisParts parts = test_support::splitVorbisFile(song);
  std::vector<uint8_t> lacing;
  for (const Bytes* packet : {&comment, &parts.setup}) {
    // A value below 255 ends a packet, so 600 bytes give 255, 255, 90, and 510 bytes give 255,
    // 255, 0.
    lacing.insert(lacing.end(), packet->size() / 255, 255);
    lacing.push_back(static_cast<uint8_t>(packet->size() % 255));
  }
  Bytes body = comment;
  body.insert(body.end(), parts.setup.begin(), parts.setup.end());
  Bytes out = test_support::pageBytes({parts.serial, 0, 2, 0, {parts.identification}});
  uint32_t sequence = 1;
  const auto page = [&](std::span<const uint8_t> values, std::span<const uint8_t> bytes,
                        bool continued) {
    const bool ends = std::any_of(values.begin(), values.end(), [](uint8_t v) { return v < 255; });
    Bytes header = {'O', 'g', 'g', 'S', 0, static_cast<uint8_t>(continued ? 1 : 0)};
    // A page on which no packet ends carries a granule position of -1, all bits set. An empty page
    // has no values and so gets it too.
    const uint64_t granule = ends ? 0 : ~uint64_t{0};
    for (int i = 0; i < 8; ++i) header.push_back(static_cast<uint8_t>(granule >> (8 * i)));
    for (uint32_t field : {parts.serial, sequence++, uint32_t{0}}) {
      for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(field >> (8 * i)));
    }
    header.push_back(static_cast<uint8_t>(values.size()));
    header.insert(header.end(), values.begin(), values.end());
    header.insert(header.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), header.begin(), header.end());
  };
  size_t bodyAt = 0;
  // segmentsPerPage must be 1 to 255: zero would never advance, and a page counts its values in
  // one byte.
  for (size_t at = 0; at < lacing.size(); at += segmentsPerPage) {
    const bool continued = at > 0 && lacing[at - 1] == 255;
    // The empty page follows the first full one, so none is written when all the values fit on one
    // page.
    if (emptyPage && at == segmentsPerPage) page({}, {}, continued);
    const std::span<const uint8_t> values =
        std::span(lacing).subspan(at, std::min(segmentsPerPage, lacing.size() - at));
    size_t size = 0;
    for (uint8_t value : values) size += value;
    page(values, std::span(body).subspan(bodyAt, size), continued);
    bodyAt += size;
  }
  Bytes audio = parts.audioPages;
  for (size_t at = 0; at < audio.size();) {
    const std::optional<OggVorbisUnit::OggPageHeader> audioPage =
        OggVorbisUnit::oggPageAt(audio, at);
    // The sequence number sits at byte 18 of a page header; the headers may now fill a different
    // number of pages, and a gap would read as a lost page.
    for (int i = 0; i < 4; ++i) audio[at + 18 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    ++sequence;
    at += audioPage->size();
  }
  out.insert(out.end(), audio.begin(), audio.end());
  test_support::repairOggPageChecksums(out);
  return out;
}

}  // namespace comment_pages
