/*
 * Parses Ogg pages straight from a byte span and finds where the last valid one ends. A page is
 * accepted in two stages: oggPageAt checks the pattern and that all its lengths fit the span, then
 * oggPageChecksumHolds runs over the extent this established. oggStreamEnd applies both while
 * searching backwards for capture patterns, so bytes that merely look like a page start do not
 * count.
 */
#include "decoder/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace OggVorbisUnit {
namespace {

constexpr size_t kFixedHeaderSize = 27;
constexpr size_t kChecksumOffset = 22;
constexpr std::array<uint8_t, 4> kCapture = {'O', 'g', 'g', 'S'};

// The casts come before the shifts so that a top byte of 0x80 or more never lands in the sign bit
// of an int. Bytes 01 02 00 00 give 513.
uint32_t littleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The container's checksum: polynomial 0x04c11db7, most significant bit
// first, starting from zero, with no final inversion.
constexpr std::array<uint32_t, 256> makeChecksumTable() {
  std::array<uint32_t, 256> table{};
  // Entry i is what byte i leaves after eight shifts. For i = 1 the set bit reaches the top after
  // seven, and the eighth shifts it out and leaves 0x04c11db7.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kChecksumTable = makeChecksumTable();

uint32_t checksumStep(uint32_t crc, uint8_t byte) {
  return (crc << 8) ^ kChecksumTable[((crc >> 24) ^ byte) & 0xff];
}

bool startsWithCapture(std::span<const uint8_t> bytes, size_t offset) {
  return offset + kCapture.size() <= bytes.size() &&
         std::memcmp(bytes.data() + offset, kCapture.data(), kCapture.size()) == 0;
}

}  // namespace

std::optional<OggPageHeader> oggPageAt(std::span<const uint8_t> bytes, size_t offset) {
  // The offset is tested first, since the subtraction would wrap for one past the end.
  if (offset > bytes.size() || bytes.size() - offset < kFixedHeaderSize) return std::nullopt;
  if (!startsWithCapture(bytes, offset)) return std::nullopt;
  const uint8_t* p = bytes.data() + offset;
  OggPageHeader page;
  page.offset = offset;
  page.version = p[4];
  page.flags = p[5];
  page.serial = littleEndian32(p + 14);
  page.sequence = littleEndian32(p + 18);
  const size_t segmentCount = p[26];
  page.headerSize = kFixedHeaderSize + segmentCount;
  if (bytes.size() - offset < page.headerSize) return std::nullopt;
  page.segments = bytes.subspan(offset + kFixedHeaderSize, segmentCount);
  // The lacing values add up to the body length: 255, 255 and 10 make 520 bytes.
  for (const uint8_t lacing : page.segments) page.bodySize += lacing;
  // From here on the page lies wholly inside `bytes`, which the subspan in oggPageChecksumHolds
  // relies on.
  if (bytes.size() - offset < page.size()) return std::nullopt;
  return page;
}

uint32_t oggPageChecksum(std::span<const uint8_t> page) {
  uint32_t crc = 0;
  for (size_t i = 0; i < page.size(); ++i) {
    const bool inField = i >= kChecksumOffset && i < kChecksumOffset + 4;
    crc = checksumStep(crc, inField ? 0 : page[i]);
  }
  return crc;
}

// `page` must come from oggPageAt on these same bytes, as its offset and size are not checked
// again.
bool oggPageChecksumHolds(std::span<const uint8_t> bytes, const OggPageHeader& page) {
  const std::span<const uint8_t> whole = bytes.subspan(page.offset, page.size());
  return oggPageChecksum(whole) == littleEndian32(whole.data() + kChecksumOffset);
}

size_t nextOggCapture(std::span<const uint8_t> bytes, size_t from) {
  if (from >= bytes.size()) return bytes.size();
  const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                                 kCapture.begin(), kCapture.end());
  return static_cast<size_t>(found - bytes.begin());
}

namespace {

// 27 bytes of header, 255 lacing values and 255 segments of 255 bytes.
constexpr size_t kLargestPage = kFixedHeaderSize + 255 + 255 * 255;

// The last capture pattern that starts before `before`; `before` when none.
size_t previousOggCapture(std::span<const uint8_t> bytes, size_t before) {
  // Jumps from one 'O' to the one before it. `end` shrinks on each miss, so the loop ends. Only
  // the pattern's first byte must lie before `before`; the rest may reach past it.
  for (size_t end = std::min(before, bytes.size()); end > 0;) {
    const void* found = memrchr(bytes.data(), kCapture[0], end);
    if (found == nullptr) break;
    const auto at = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes.data());
    if (startsWithCapture(bytes, at)) return at;
    end = at;
  }
  return before;
}

std::optional<size_t> validPageEnd(std::span<const uint8_t> bytes, size_t at) {
  const std::optional<OggPageHeader> page = oggPageAt(bytes, at);
  if (!page || !oggPageChecksumHolds(bytes, *page)) return std::nullopt;
  return at + page->size();
}

}  // namespace

size_t oggStreamEnd(std::span<const uint8_t> bytes) {
  size_t last = bytes.size();
  std::optional<size_t> end;
  while (!end) {
    const size_t previous = previousOggCapture(bytes, last);
    // Getting the starting point back means no pattern is left, so no valid page exists.
    if (previous == last) return 0;
    end = validPageEnd(bytes, previous);
    last = previous;
  }
  // A page that starts earlier may still end later, when the last one lies
  // inside its body; it cannot start more than a page's length before.
  const size_t earliest = last > kLargestPage ? last - kLargestPage : 0;
  // Example: the last valid page spans 1200 to 1300, but a valid page from 1000 to 1500 holds it
  // in its body. The first loop stops at 1300; this one raises the end to 1500.
  for (size_t at = last; at > earliest;) {
    const size_t previous = previousOggCapture(bytes, at);
    if (previous == at || previous < earliest) break;
    // Only a page that would end later needs its checksum computed.
    const std::optional<OggPageHeader> page = oggPageAt(bytes, previous);
    if (page && previous + page->size() > *end && oggPageChecksumHolds(bytes, *page)) {
      end = previous + page->size();
    }
    at = previous;
  }
  return *end;
}

}  // namespace OggVorbisUnit
