#include "decoder/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "decoder/source_window.h"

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

constexpr uint32_t checksumStep(uint32_t crc, uint8_t byte) {
  return (crc << 8) ^ kChecksumTable[((crc >> 24) ^ byte) & 0xff];
}

// kSlicedTables[k][i] is the checksum of byte i followed by k zeros: eight
// bytes then take one step of eight look-ups, which the render's count of
// the stream's samples, a pass over every page, needs to be cheap.
constexpr std::array<std::array<uint32_t, 256>, 8> makeSlicedTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  tables[0] = kChecksumTable;
  for (size_t k = 1; k < tables.size(); ++k) {
    for (size_t i = 0; i < 256; ++i) tables[k][i] = checksumStep(tables[k - 1][i], 0);
  }
  return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 8> kSlicedTables = makeSlicedTables();

uint32_t checksumOf(uint32_t crc, const uint8_t* bytes, size_t count) {
  const auto& t = kSlicedTables;
  for (; count >= 8; bytes += 8, count -= 8) {
    const uint32_t x =
        crc ^ (static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]);
    crc = t[7][x >> 24] ^ t[6][(x >> 16) & 0xff] ^ t[5][(x >> 8) & 0xff] ^ t[4][x & 0xff] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; count > 0; ++bytes, --count) crc = checksumStep(crc, *bytes);
  return crc;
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
  // The checksum is taken with its own field as zeros.
  static constexpr std::array<uint8_t, 4> kField{};
  const size_t size = page.size();
  const size_t afterField = kChecksumOffset + kField.size();
  uint32_t crc = checksumOf(0, page.data(), std::min(size, kChecksumOffset));
  if (size > kChecksumOffset) {
    crc = checksumOf(crc, kField.data(), std::min(size, afterField) - kChecksumOffset);
  }
  if (size > afterField) crc = checksumOf(crc, page.data() + afterField, size - afterField);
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

constexpr size_t kLargestPage = kLargestOggPage;
static_assert(kLargestPage == kFixedHeaderSize + 255 + 255 * 255);
// The stretch of bytes whose pages are checked together, from the end back.
constexpr size_t kCheckedBlock = size_t{256} << 10;

// The last capture pattern that starts in [from, before); `before` when none.
size_t previousOggCapture(std::span<const uint8_t> bytes, size_t before, size_t from) {
  for (size_t end = std::min(before, bytes.size()); end > from;) {
    const void* found = memrchr(bytes.data() + from, kCapture[0], end - from);
    if (found == nullptr) break;
    const auto at = static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes.data());
    if (startsWithCapture(bytes, at)) return at;
    end = at;
  }
  return before;
}

// a * b modulo the checksum's polynomial, bit i of each the coefficient of x^i.
uint32_t multiplyModulo(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    product = (product & 0x80000000u) != 0 ? (product << 1) ^ 0x04c11db7u : product << 1;
    if (((b >> bit) & 1u) != 0) product ^= a;
  }
  return product;
}

// x^(8n) modulo the polynomial for every n a page's length can take: a
// checksum times one of them is the checksum of the same bytes followed by
// n zeros.
const std::vector<uint32_t>& zeroBytePowers() {
  static const std::vector<uint32_t> powers = [] {
    std::vector<uint32_t> table(kLargestPage + 1);
    table[0] = 1;
    for (size_t n = 1; n < table.size(); ++n) table[n] = checksumStep(table[n - 1], 0);
    return table;
  }();
  return powers;
}

// The checksums of many pages that overlap, each in a time that does not
// depend on its length: a hostile file repeats page headers that each claim
// the next 65 KB as their body, and checking each page over its own bytes
// would take time quadratic in the file's length.
//
// The checksum has no initial value and no final inversion, so it is linear
// and appending bytes multiplies what came before by a power of x: the
// checksum of bytes [a, b) is prefix(b) xor prefix(a) * x^(8(b - a)).
class PageChecksums {
 public:
  // For pages that lie inside [from, to) of `bytes`.
  PageChecksums(std::span<const uint8_t> bytes, size_t from, size_t to)
      : FBytes(bytes), FFrom(from), FPrefix((to - from) / kStride + 1) {
    uint32_t crc = 0;
    for (size_t k = 1; k < FPrefix.size(); ++k) {
      crc = checksumOf(crc, bytes.data() + from + (k - 1) * kStride, kStride);
      FPrefix[k] = crc;
    }
  }

  bool holds(const OggPageHeader& page) const {
    const std::vector<uint32_t>& powers = zeroBytePowers();
    const size_t begin = page.offset - FFrom;
    const size_t end = begin + page.size();
    const uint32_t whole = prefix(end) ^ multiplyModulo(prefix(begin), powers[page.size()]);
    // The checksum is taken with its own field as zeros: take the field's
    // bytes, followed by the rest of the page, back out.
    const uint8_t* field = FBytes.data() + page.offset + kChecksumOffset;
    uint32_t fieldCrc = 0;
    for (size_t i = 0; i < 4; ++i) fieldCrc = checksumStep(fieldCrc, field[i]);
    const size_t after = page.size() - kChecksumOffset - 4;
    const uint32_t zeroed = whole ^ multiplyModulo(fieldCrc, powers[after]);
    return zeroed == littleEndian32(field);
  }

 private:
  // Kept for every kStride bytes, the bytes between summed when asked.
  static constexpr size_t kStride = 8;

  // The checksum of the first `count` bytes from FFrom.
  uint32_t prefix(size_t count) const {
    const size_t k = count / kStride;
    return checksumOf(FPrefix[k], FBytes.data() + FFrom + k * kStride, count % kStride);
  }

  std::span<const uint8_t> FBytes;
  size_t FFrom;
  std::vector<uint32_t> FPrefix;
};

// A page found in a window, placed in the source: its offset counts from the
// source's start, and its segment table, which lay in the window, is gone.
OggPageHeader placed(OggPageHeader page, uint64_t origin) {
  page.offset += static_cast<size_t>(origin);
  page.segments = {};
  return page;
}

// The whole page with a valid checksum that starts last in [from, to). The
// checksums are summed only once a whole page is found there.
std::optional<OggPageHeader> lastValidPageIn(std::span<const uint8_t> bytes, size_t from,
                                             size_t to) {
  std::optional<PageChecksums> checks;
  for (size_t at = to; at > from;) {
    const size_t previous = previousOggCapture(bytes, at, from);
    if (previous == at) break;
    const std::optional<OggPageHeader> page = oggPageAt(bytes, previous);
    if (page) {
      if (!checks) checks.emplace(bytes, from, std::min(bytes.size(), to + kLargestPage));
      if (checks->holds(*page)) return page;
    }
    at = previous;
  }
  return std::nullopt;
}

bool checksumHoldsAt(SourceWindow& window, const OggPageHeader& placedPage) {
  const std::span<const uint8_t> bytes = window.at(placedPage.offset, placedPage.size());
  const std::optional<OggPageHeader> page = oggPageAt(bytes, 0);
  return page && oggPageChecksumHolds(bytes, *page);
}

// The page that ends exactly where `page` begins, when its header says so.
// Such a page lies whole in the page's length before it.
std::optional<OggPageHeader> pageJustBefore(SourceWindow& window, const OggPageHeader& page) {
  const uint64_t earliest = page.offset > kLargestPage ? page.offset - kLargestPage : 0;
  const std::span<const uint8_t> bytes =
      window.at(earliest, static_cast<size_t>(page.offset - earliest));
  for (size_t at = bytes.size(); at > 0;) {
    const size_t previous = previousOggCapture(bytes, at, 0);
    if (previous == at) break;
    const std::optional<OggPageHeader> before = oggPageAt(bytes, previous);
    if (before && before->offset + before->size() == bytes.size()) return placed(*before, earliest);
    at = previous;
  }
  return std::nullopt;
}

// A link ends at its end-of-stream page: pages of its stream after that one
// are no part of it, whatever their granule positions say. Where the last
// pages are such pages, the stream ends after the end-of-stream page. The
// walk back follows the page lengths in the headers, which costs little; the
// end-of-stream page found must have a valid checksum.
uint64_t endAtEndOfStream(SourceWindow& window, const OggPageHeader& last, uint64_t end) {
  std::optional<OggPageHeader> page = last;
  while (page && page->serial == last.serial && !page->firstOfStream() && !page->lastOfStream()) {
    page = pageJustBefore(window, *page);
  }
  if (!page || page->offset == last.offset || page->serial != last.serial ||
      !page->lastOfStream() || !checksumHoldsAt(window, *page)) {
    return end;
  }
  return page->offset + page->size();
}

bool beginsVorbisLink(std::span<const uint8_t> bytes, const OggPageHeader& page) {
  static constexpr std::array<uint8_t, 7> kIdentification = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  const size_t body = page.offset + page.headerSize;
  return page.firstOfStream() && page.bodySize >= kIdentification.size() &&
         std::memcmp(bytes.data() + body, kIdentification.data(), kIdentification.size()) == 0 &&
         oggPageChecksumHolds(bytes, page);
}

// The page that ends last among those that end after the whole page with a
// valid checksum that starts last, which starts at `lastStart`: a page that
// starts earlier may still end later, when the last one lies inside its
// body; it cannot start more than a page's length before.
std::optional<OggPageHeader> pageThatEndsLast(SourceWindow& window, uint64_t lastStart) {
  const uint64_t earliest = lastStart > kLargestPage ? lastStart - kLargestPage : 0;
  const uint64_t reach = std::min(window.size(), lastStart + kLargestPage);
  const std::span<const uint8_t> bytes = window.at(earliest, static_cast<size_t>(reach - earliest));
  const auto lastAt = static_cast<size_t>(lastStart - earliest);
  std::optional<OggPageHeader> last = oggPageAt(bytes, lastAt);
  if (!last) return std::nullopt;
  size_t end = last->offset + last->size();
  const PageChecksums checks(bytes, 0, bytes.size());
  for (size_t at = lastAt; at > 0;) {
    const size_t previous = previousOggCapture(bytes, at, 0);
    if (previous == at) break;
    const std::optional<OggPageHeader> page = oggPageAt(bytes, previous);
    if (page && previous + page->size() > end && checks.holds(*page)) {
      end = previous + page->size();
      last = page;
    }
    at = previous;
  }
  return placed(*last, earliest);
}

}  // namespace

uint64_t nextOggCapture(SourceWindow& window, uint64_t from) {
  while (from < window.size()) {
    const std::span<const uint8_t> bytes = window.from(from, kCapture.size());
    const size_t found = nextOggCapture(bytes, 0);
    if (found < bytes.size()) return from + found;
    if (from + bytes.size() >= window.size() || bytes.size() < kCapture.size()) break;
    // A pattern may begin in the last bytes searched and end past them.
    from += bytes.size() - (kCapture.size() - 1);
  }
  return window.size();
}

size_t countVorbisLinks(const ByteSource& source) {
  SourceWindow window(source);
  size_t links = 0;
  for (uint64_t at = nextOggCapture(window, 0); at < window.size();) {
    const std::span<const uint8_t> bytes = window.at(at, kLargestPage);
    const std::optional<OggPageHeader> page = oggPageAt(bytes, 0);
    if (!page) {
      at = nextOggCapture(window, at + 1);
      continue;
    }
    if (beginsVorbisLink(bytes, *page)) ++links;
    at += page->size();
  }
  return links;
}

size_t countVorbisLinks(std::span<const uint8_t> bytes) {
  return countVorbisLinks(SpanSource(bytes));
}

uint64_t oggStreamEnd(const ByteSource& source) {
  SourceWindow window(source);
  std::optional<uint64_t> lastStart;
  for (uint64_t to = window.size(); !lastStart && to > 0;) {
    const uint64_t from = to > kCheckedBlock ? to - kCheckedBlock : 0;
    const uint64_t reach = std::min(window.size(), to + kLargestPage);
    const std::span<const uint8_t> bytes = window.at(from, static_cast<size_t>(reach - from));
    const std::optional<OggPageHeader> page =
        lastValidPageIn(bytes, 0, static_cast<size_t>(to - from));
    if (page) lastStart = from + page->offset;
    to = from;
  }
  if (!lastStart) return 0;
  const std::optional<OggPageHeader> last = pageThatEndsLast(window, *lastStart);
  if (!last) return 0;
  return endAtEndOfStream(window, *last, last->offset + last->size());
}

size_t oggStreamEnd(std::span<const uint8_t> bytes) {
  return static_cast<size_t>(oggStreamEnd(SpanSource(bytes)));
}

}  // namespace OggVorbisUnit
