#include "decoder/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>

namespace OggVorbisUnit {
namespace {

constexpr size_t kFixedHeaderSize = 27;
constexpr size_t kChecksumOffset = 22;
constexpr std::array<uint8_t, 4> kCapture = {'O', 'g', 'g', 'S'};

uint32_t littleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The container's checksum: polynomial 0x04c11db7, most significant bit
// first, starting from zero, with no final inversion.
constexpr std::array<uint32_t, 256> makeChecksumTable() {
  std::array<uint32_t, 256> table{};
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

bool isVorbisHeader(std::span<const uint8_t> packet, uint8_t type) {
  static constexpr std::array<uint8_t, 6> kMagic = {'v', 'o', 'r', 'b', 'i', 's'};
  return packet.size() >= 1 + kMagic.size() && packet[0] == type &&
         std::memcmp(packet.data() + 1, kMagic.data(), kMagic.size()) == 0;
}

// Rebuilds the first three packets of one stream from its pages.
class HeaderAssembly {
 public:
  explicit HeaderAssembly(VorbisHeaderPackets& out) : FOut(out) {}

  bool finished() const { return FOut.complete || FNotVorbis; }
  bool notVorbis() const { return FNotVorbis; }

  void feed(std::span<const uint8_t> bytes, const OggPageHeader& page) {
    if (FStarted && page.sequence != FExpectedSequence) dropPartial();
    FStarted = true;
    FExpectedSequence = page.sequence + 1;
    // A continuation of a packet we do not hold cannot be used; a packet
    // left open by the previous page that this page does not continue is lost.
    bool skipping = page.continued() && !FPartialOpen;
    if (!page.continued()) dropPartial();
    size_t at = page.offset + page.headerSize;
    for (const uint8_t lacing : page.segments) {
      if (!skipping) append(bytes.subspan(at, lacing));
      at += lacing;
      if (lacing == 255) continue;
      if (!skipping) completePacket();
      skipping = false;
      if (finished()) return;
    }
  }

 private:
  void append(std::span<const uint8_t> chunk) {
    FPartialOpen = true;
    if (FPacketIndex == 0)
      FOut.identification.insert(FOut.identification.end(), chunk.begin(), chunk.end());
    if (FPacketIndex == 2) FOut.setup.insert(FOut.setup.end(), chunk.begin(), chunk.end());
  }

  void dropPartial() {
    if (!FPartialOpen) return;
    FPartialOpen = false;
    if (FPacketIndex == 0) FOut.identification.clear();
    if (FPacketIndex == 2) FOut.setup.clear();
  }

  void completePacket() {
    FPartialOpen = false;
    if (FPacketIndex == 0 && !isVorbisHeader(FOut.identification, 1)) {
      FNotVorbis = true;
      return;
    }
    if (FPacketIndex == 2) FOut.complete = true;
    ++FPacketIndex;
  }

  VorbisHeaderPackets& FOut;
  int FPacketIndex = 0;
  bool FPartialOpen = false;
  bool FStarted = false;
  bool FNotVorbis = false;
  uint32_t FExpectedSequence = 0;
};

// Steps over a page without reading its body. Landing on anything but a
// capture pattern means this page or the bytes after it are damaged; which one
// decides where the Ogg library would resync.
size_t hopOver(std::span<const uint8_t> bytes, const OggPageHeader& page) {
  const size_t next = page.offset + page.size();
  if (next >= bytes.size() || startsWithCapture(bytes, next)) return next;
  if (!oggPageChecksumHolds(bytes, page)) return nextOggCapture(bytes, page.offset + 1);
  return nextOggCapture(bytes, next);
}

struct IndexedPage {
  size_t offset;
  uint32_t serial;
  bool firstOfStream;
};

// Follows the pages from one place without reading their bodies, by the
// rule of hopOver. The look at the place a hop lands on waits for the next
// step, so that a step does not wait on memory for the page after its own.
struct PageHopper {
  size_t at;
  size_t end;
  std::vector<IndexedPage> pages;
  std::optional<OggPageHeader> hoppedOver = std::nullopt;

  void advance(std::span<const uint8_t> bytes) {
    const std::optional<OggPageHeader> page = oggPageAt(bytes, at);
    if (!page) {
      const bool damagedPage = hoppedOver && !oggPageChecksumHolds(bytes, *hoppedOver);
      at = nextOggCapture(bytes, damagedPage ? hoppedOver->offset + 1 : at + 1);
      hoppedOver.reset();
      return;
    }
    pages.push_back({at, page->serial, page->firstOfStream()});
    hoppedOver = page;
    at += page->size();
    // The other hoppers take their steps before this one comes back here.
    if (at < bytes.size()) __builtin_prefetch(bytes.data() + at);
    if (at + 64 < bytes.size()) __builtin_prefetch(bytes.data() + at + 64);
  }
};

// Every page that hopping from the start visits, in file order. Each page's
// place depends on the one before, so one hopper would wait on memory for
// every page of a large file; several hoppers start at once from the first
// capture pattern of their own stretch, and each stretch's pages are kept
// from the first page at which the walk from the start meets them (on a
// well-formed file, the first one).
std::vector<IndexedPage> indexPages(std::span<const uint8_t> bytes) {
  constexpr size_t kMostHoppers = 64;
  constexpr size_t kLeastStretch = size_t{1} << 18;
  const size_t count = std::clamp<size_t>(bytes.size() / kLeastStretch, 1, kMostHoppers);
  std::vector<PageHopper> hoppers;
  for (size_t k = 0; k < count; ++k) {
    const size_t begin = bytes.size() * k / count;
    hoppers.push_back({nextOggCapture(bytes, begin), bytes.size() * (k + 1) / count, {}});
  }
  for (bool moving = true; moving;) {
    moving = false;
    for (PageHopper& hopper : hoppers) {
      if (hopper.at >= hopper.end) continue;
      hopper.advance(bytes);
      moving = true;
    }
  }
  PageHopper joined = std::move(hoppers.front());
  joined.end = bytes.size();
  for (size_t k = 1; k < count; ++k) {
    const PageHopper& next = hoppers[k];
    while (joined.at < next.end) {
      const auto meet =
          std::lower_bound(next.pages.begin(), next.pages.end(), joined.at,
                           [](const IndexedPage& page, size_t at) { return page.offset < at; });
      if (meet != next.pages.end() && meet->offset == joined.at) {
        joined.pages.insert(joined.pages.end(), meet, next.pages.end());
        joined.at = next.at;
        joined.hoppedOver = next.hoppedOver;
        break;
      }
      joined.advance(bytes);
    }
  }
  while (joined.at < bytes.size()) joined.advance(bytes);
  return std::move(joined.pages);
}

// One pass over the file, in page order: the index says where the pages are,
// and only the pages of streams whose headers are still incomplete are read.
class HeaderWalk {
 public:
  explicit HeaderWalk(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  std::vector<VorbisHeaderPackets> run() {
    const std::vector<IndexedPage> index = indexPages(FBytes);
    for (size_t i = 0; i < index.size();) {
      const IndexedPage& page = index[i++];
      if (!page.firstOfStream && (FActive.empty() || !FActive.contains(page.serial))) continue;
      const size_t next = step(page.offset);
      if (i < index.size() && index[i].offset != next) i = rejoin(index, i, next);
    }
    std::vector<VorbisHeaderPackets> vorbis;
    for (size_t i = 0; i < FStreams.size(); ++i) {
      if (!FNotVorbis[i]) vorbis.push_back(std::move(FStreams[i]));
    }
    return vorbis;
  }

 private:
  // Reading a page sent the walk elsewhere than hopping would have (a wrong
  // checksum, a page of another version): go on page by page until the walk
  // meets the index again, and return where in the index it goes on.
  size_t rejoin(const std::vector<IndexedPage>& index, size_t from, size_t at) {
    while (at < FBytes.size()) {
      const auto meet = std::lower_bound(
          index.begin() + static_cast<std::ptrdiff_t>(from), index.end(), at,
          [](const IndexedPage& page, size_t offset) { return page.offset < offset; });
      if (meet != index.end() && meet->offset == at)
        return static_cast<size_t>(meet - index.begin());
      at = step(at);
    }
    return index.size();
  }

  // Handles the page at `at` and returns where the next one is looked for.
  size_t step(size_t at) {
    const std::optional<OggPageHeader> page = oggPageAt(FBytes, at);
    if (!page) return nextOggCapture(FBytes, at + 1);
    const auto active = FActive.find(page->serial);
    if (!page->firstOfStream() && active == FActive.end()) return hopOver(FBytes, *page);
    // The Ogg library drops a page whose checksum is wrong and looks for the
    // next capture pattern from the byte after this one.
    if (!oggPageChecksumHolds(FBytes, *page)) return nextOggCapture(FBytes, at + 1);
    // Its stream layer takes no page of another version.
    if (page->version != 0) return at + page->size();
    HeaderAssembly& assembly =
        page->firstOfStream() ? startStream(page->serial) : active->second.assembly;
    const size_t index = page->firstOfStream() ? FStreams.size() - 1 : active->second.index;
    assembly.feed(FBytes, *page);
    if (assembly.finished()) {
      FNotVorbis[index] = assembly.notVorbis();
      FActive.erase(page->serial);
    }
    return at + page->size();
  }

  HeaderAssembly& startStream(uint32_t serial) {
    FStreams.emplace_back();
    FStreams.back().serial = serial;
    FNotVorbis.push_back(false);
    // A stream that starts again under the same serial replaces the old one.
    FActive.erase(serial);
    const size_t index = FStreams.size() - 1;
    return FActive.emplace(serial, Active{index, HeaderAssembly(FStreams.back())})
        .first->second.assembly;
  }

  struct Active {
    size_t index;
    HeaderAssembly assembly;
  };

  std::span<const uint8_t> FBytes;
  // A deque, so that the assemblies' references to their records stay valid.
  std::deque<VorbisHeaderPackets> FStreams;
  std::vector<bool> FNotVorbis;
  std::map<uint32_t, Active> FActive;
};

}  // namespace

std::optional<OggPageHeader> oggPageAt(std::span<const uint8_t> bytes, size_t offset) {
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
  for (const uint8_t lacing : page.segments) page.bodySize += lacing;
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

std::vector<VorbisHeaderPackets> collectVorbisHeaders(std::span<const uint8_t> bytes) {
  return HeaderWalk(bytes).run();
}

}  // namespace OggVorbisUnit
