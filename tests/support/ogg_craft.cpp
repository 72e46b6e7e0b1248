/*
 * Builds Ogg Vorbis streams byte by byte, both regular ones and ones with unusual header pages.
 * splitVorbisFile takes an encoded file apart into its three header packets and its untouched
 * audio pages; the functions after it wrap those headers in new pages from pageBytes and append
 * the audio again. The tiny links need no encoder, as their headers are written out by hand. A
 * page's checksum covers its header too, so each change to a finished page is followed by a new
 * checksum, except where the damage is wanted.
 */
#include "tests/support/ogg_craft.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <stdexcept>

#include "decoder/ogg_pages.h"
#include "tests/support/bit_writer.h"
#include "tests/support/ogg_fixture.h"

namespace test_support {
namespace ov = OggVorbisUnit;

namespace {

// Lowest byte first: 8000 is 0x1F40 and gives 40 1F 00 00 in four bytes. Past the eighth byte
// zeros are written, because shifting a 64-bit value by 64 or more is undefined; the 12 bitrate
// bytes need this.
void putLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out.push_back(b < 8 ? static_cast<uint8_t>(value >> (8 * b)) : 0);
}

void setChecksum(std::vector<uint8_t>& page) {
  // Ogg defines the checksum over the page with its own four bytes, 22 to 25, set to zero. The
  // vector must hold exactly one page.
  for (size_t b = 22; b < 26; ++b) page[b] = 0;
  const uint32_t crc = ov::oggPageChecksum(page);
  for (size_t b = 0; b < 4; ++b) page[22 + b] = static_cast<uint8_t>(crc >> (8 * b));
}

// Joins segments into packets: a lacing value below 255 ends a packet, so 255, 255, 90 is one
// packet of 600 bytes.
std::vector<std::vector<uint8_t>> packetsOfPage(const std::vector<uint8_t>& ogg,
                                                const ov::OggPageHeader& page) {
  std::vector<std::vector<uint8_t>> packets(1);
  size_t at = page.offset + page.headerSize;
  for (const uint8_t lacing : page.segments) {
    packets.back().insert(packets.back().end(), ogg.begin() + static_cast<std::ptrdiff_t>(at),
                          ogg.begin() + static_cast<std::ptrdiff_t>(at + lacing));
    at += lacing;
    if (lacing < 255) packets.emplace_back();
  }
  // After a finished packet this drops the empty one just begun; when the page ends on a 255 it
  // drops the unfinished packet, so the result holds complete packets only.
  packets.pop_back();
  return packets;
}

// The audio pages with their page numbers moved by `shift` and their
// checksums set again.
std::vector<uint8_t> renumbered(std::vector<uint8_t> pages, int shift) {
  for (size_t at = 0; at < pages.size();) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(pages, at);
    if (!page) throw std::runtime_error("the audio pages do not follow each other");
    // Unsigned arithmetic wraps, so a negative shift counts down correctly. The number is stored
    // in bytes 18 to 21.
    uint32_t sequence = page->sequence + static_cast<uint32_t>(shift);
    for (size_t b = 0; b < 4; ++b) {
      pages[at + 18 + b] = static_cast<uint8_t>(sequence >> (8 * b));
    }
    at += page->size();
  }
  repairOggPageChecksums(pages);
  return pages;
}

std::vector<uint8_t> concatenated(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<uint8_t> tinyIdentification() {
  std::vector<uint8_t> packet = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  putLittleEndian(packet, 0, 4);     // version
  packet.push_back(1);               // channels
  putLittleEndian(packet, 8000, 4);  // rate
  putLittleEndian(packet, 0, 12);    // bitrates
  // Each half of the byte is a power of two, the short block in the low half and the long one in
  // the high half: 2^8 = 256.
  packet.push_back(0x88);            // both blocks of 256 samples
  packet.push_back(1);               // framing
  return packet;
}

std::vector<uint8_t> tinyComment() {
  std::vector<uint8_t> packet = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  // Two 32-bit fields, the vendor string's length and the number of comments.
  putLittleEndian(packet, 0, 8);  // no vendor, no comments
  packet.push_back(1);
  return packet;
}

// One book of two one-bit words, one empty floor 1, one residue with no
// cascade, one mapping and one mode.
std::vector<uint8_t> tinySetup() {
  BitWriter bits;
  for (const char byte : {'\5', 'v', 'o', 'r', 'b', 'i', 's'})
    bits.write(static_cast<uint8_t>(byte), 8);
  // The setup header stores its counts of books, floors, residues, mappings and modes less one, so
  // 0 here means one book. The field widths must match the Vorbis format exactly, since one wrong
  // width shifts everything after it.
  bits.write(0, 8);
  bits.write(0x564342, 24);
  // One dimension, then two entries.
  bits.write(1, 16);
  bits.write(2, 24);
  bits.write(0, 2);
  // Two codeword lengths of five bits, also stored less one: both words are one bit long.
  bits.write(0, 10);
  bits.write(0, 4);
  // One time-domain entry of type 0, a placeholder that the format requires.
  bits.write(0, 6);
  bits.write(0, 16);
  bits.write(0, 6);
  // Floor type 1 with no partitions, a multiplier stored less one, and 8 range bits.
  bits.write(1, 16);
  bits.write(0, 5);
  bits.write(0, 2);
  bits.write(8, 4);
  bits.write(0, 6);
  bits.write(0, 16);
  // Begin, end and partition size less one: the residue covers no values.
  for (int i = 0; i < 3; ++i) bits.write(0, 24);
  bits.write(0, 6);
  bits.write(0, 8);
  bits.write(0, 4);
  bits.write(0, 6);
  bits.write(0, 16);
  // The flags for submaps and channel coupling and two reserved bits. The next 24 bits are the
  // submap's unused time byte and its floor and residue numbers.
  bits.write(0, 4);
  bits.write(0, 24);
  bits.write(0, 6);
  // A short-block mode, followed by window and transform types of 0 and mapping 0.
  bits.write(0, 1);
  bits.write(0, 32);
  bits.write(0, 8);
  bits.write(1, 1);
  // A member of a local object is not moved implicitly on return, hence the std::move.
  return std::move(bits.bytes);
}

}  // namespace

std::vector<uint8_t> pageBytes(const CraftedPage& page) {
  std::vector<uint8_t> lacing;
  std::vector<uint8_t> body;
  for (size_t i = 0; i < page.pieces.size(); ++i) {
    const std::vector<uint8_t>& piece = page.pieces[i];
    const bool open = page.lastPieceOpen && i + 1 == page.pieces.size();
    size_t left = piece.size();
    // A piece of 600 bytes gives 255, 255, 90; one of 255 gives 255, 0, as the value below 255
    // marks the end. An open last piece leaves that closing value out, so its length must be a
    // multiple of 255.
    for (; left >= 255; left -= 255) lacing.push_back(255);
    if (!open) lacing.push_back(static_cast<uint8_t>(left));
    if (open && left != 0) throw std::invalid_argument("an open piece is whole segments");
    body.insert(body.end(), piece.begin(), piece.end());
  }
  // The header keeps the segment count in one byte.
  if (lacing.size() > 255) throw std::invalid_argument("too many segments for one page");
  std::vector<uint8_t> out = {'O', 'g', 'g', 'S', 0, page.flags};
  putLittleEndian(out, static_cast<uint64_t>(page.granule), 8);
  putLittleEndian(out, page.serial, 4);
  putLittleEndian(out, page.sequence, 4);
  putLittleEndian(out, 0, 4);
  out.push_back(static_cast<uint8_t>(lacing.size()));
  out.insert(out.end(), lacing.begin(), lacing.end());
  out.insert(out.end(), body.begin(), body.end());
  setChecksum(out);
  return out;
}

VorbisParts splitVorbisFile(const std::vector<uint8_t>& ogg) {
  const std::optional<ov::OggPageHeader> first = ov::oggPageAt(ogg, 0);
  const std::optional<ov::OggPageHeader> second =
      first ? ov::oggPageAt(ogg, first->size()) : std::nullopt;
  if (!second) throw std::runtime_error("the file has no two header pages");
  const auto identification = packetsOfPage(ogg, *first);
  const auto rest = packetsOfPage(ogg, *second);
  // Expects the identification alone on the first page, and the comment and setup complete on the
  // second. A setup that runs on into a third page is refused, since packetsOfPage drops its
  // unfinished part.
  if (identification.size() != 1 || rest.size() != 2 || second->continued()) {
    throw std::runtime_error("the headers are not laid out as the encoder lays them out");
  }
  VorbisParts parts;
  parts.identification = identification[0];
  parts.comment = rest[0];
  parts.setup = rest[1];
  parts.serial = first->serial;
  parts.audioPages.assign(
      ogg.begin() + static_cast<std::ptrdiff_t>(second->offset + second->size()), ogg.end());
  return parts;
}

// Two header pages numbered 0 and 1 replace the two that were split off, so the audio pages keep
// their numbers.
std::vector<uint8_t> joinVorbisParts(const VorbisParts& parts, const std::vector<uint8_t>& setup) {
  const uint32_t serial = parts.serial;
  return concatenated({pageBytes({serial, 0, 2, 0, {parts.identification}}),
                       pageBytes({serial, 1, 0, 0, {parts.comment, setup}}), parts.audioPages});
}

std::vector<uint8_t> withSetupSplitUnflagged(const VorbisParts& parts, size_t firstPart) {
  if (firstPart % 255 != 0 || firstPart == 0 || firstPart >= parts.setup.size()) {
    throw std::invalid_argument("the first piece must be whole segments of the setup");
  }
  const uint32_t serial = parts.serial;
  const auto cut = parts.setup.begin() + static_cast<std::ptrdiff_t>(firstPart);
  // With firstPart 510, this page ends in the lacing values 255, 255 and the setup goes on in page
  // 2. That page has flags 0 instead of the continued flag, 1. The extra header page is why the
  // audio pages move up by one.
  CraftedPage second{serial, 1, 0, 0, {parts.comment, {parts.setup.begin(), cut}}};
  second.lastPieceOpen = true;
  return concatenated({pageBytes({serial, 0, 2, 0, {parts.identification}}), pageBytes(second),
                       pageBytes({serial, 2, 0, 0, {{cut, parts.setup.end()}}}),
                       renumbered(parts.audioPages, 1)});
}

std::vector<uint8_t> withSetupHiddenInDamagedPage(const VorbisParts& parts,
                                                  const std::vector<uint8_t>& hiddenSetup,
                                                  const std::vector<uint8_t>& plainSetup) {
  const uint32_t serial = parts.serial;
  // A complete page with a valid checksum becomes the body of another page. Cutting it into pieces
  // affects the outer lacing alone; its bytes stay in one run. A full 255-byte piece takes two
  // lacing values, so pageBytes accepts at most 127 full pieces and a shorter one, 32639 bytes.
  const std::vector<uint8_t> hidden = pageBytes({serial, 1, 0, 0, {parts.comment, hiddenSetup}});
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < hidden.size(); at += 255) {
    pieces.emplace_back(
        hidden.begin() + static_cast<std::ptrdiff_t>(at),
        hidden.begin() + static_cast<std::ptrdiff_t>(std::min(at + 255, hidden.size())));
  }
  std::vector<uint8_t> damaged = pageBytes({serial + 98, 0, 0, 0, pieces});
  // Flipping all bits of one checksum byte makes it certain to differ. A reader that then searches
  // the page's body for the next page start comes upon the hidden one.
  damaged[22] = static_cast<uint8_t>(damaged[22] ^ 0xff);
  return concatenated({pageBytes({serial, 0, 2, 0, {parts.identification}}), damaged,
                       pageBytes({serial, 1, 0, 0, {parts.comment, plainSetup}}),
                       parts.audioPages});
}

std::vector<uint8_t> makeTinyLink(uint32_t serial) {
  // A zero byte is an audio packet whose floor is marked unused, which decodes to silence. The
  // first packet yields no samples and the second 256/4 + 256/4 = 128, the granule position of the
  // last page.
  const std::vector<uint8_t> silence = {0};
  return concatenated({pageBytes({serial, 0, 2, 0, {tinyIdentification()}}),
                       pageBytes({serial, 1, 0, 0, {tinyComment(), tinySetup()}}),
                       pageBytes({serial, 2, 4, 128, {silence, silence}})});
}

std::vector<uint8_t> makeTinyChain(size_t count) {
  const std::vector<uint8_t> link = makeTinyLink(1);
  std::vector<uint8_t> chain;
  chain.reserve(link.size() * count);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = chain.size();
    chain.insert(chain.end(), link.begin(), link.end());
    for (size_t at = start; at < chain.size();) {
      const auto serial = static_cast<uint32_t>(i + 1);
      // Chained links need serial numbers of their own, so link i gets i + 1 in bytes 14 to 17 of
      // each page. The old checksum no longer fits until it is set below.
      for (size_t b = 0; b < 4; ++b) chain[at + 14 + b] = static_cast<uint8_t>(serial >> (8 * b));
      const std::optional<ov::OggPageHeader> page = ov::oggPageAt(chain, at);
      // setChecksum works on a vector holding a single page, so the page is copied out and just
      // its four checksum bytes are copied back.
      std::vector<uint8_t> bytes(chain.begin() + static_cast<std::ptrdiff_t>(at),
                                 chain.begin() + static_cast<std::ptrdiff_t>(at + page->size()));
      setChecksum(bytes);
      std::copy(bytes.begin() + 22, bytes.begin() + 26,
                chain.begin() + static_cast<std::ptrdiff_t>(at + 22));
      at += page->size();
    }
  }
  return chain;
}

}  // namespace test_support
