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

// One pass over the file, in page order.
class HeaderWalk {
 public:
  explicit HeaderWalk(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  std::vector<VorbisHeaderPackets> run() {
    size_t at = nextOggCapture(FBytes, 0);
    while (at < FBytes.size()) at = step(at);
    std::vector<VorbisHeaderPackets> vorbis;
    for (size_t i = 0; i < FStreams.size(); ++i) {
      if (!FNotVorbis[i]) vorbis.push_back(std::move(FStreams[i]));
    }
    return vorbis;
  }

 private:
  // Handles the page at `at` and returns where the next one is looked for.
  size_t step(size_t at) {
    const std::optional<OggPageHeader> page = oggPageAt(FBytes, at);
    if (!page) return nextOggCapture(FBytes, at + 1);
    const auto active = FActive.find(page->serial);
    if (!page->firstOfStream() && active == FActive.end()) return hop(*page);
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

  // Steps over a page without reading its body. Landing on anything but a
  // capture pattern means this page or the bytes after it are damaged; which
  // one decides where the Ogg library would resync.
  size_t hop(const OggPageHeader& page) {
    const size_t next = page.offset + page.size();
    if (next >= FBytes.size() || startsWithCapture(FBytes, next)) return next;
    if (!oggPageChecksumHolds(FBytes, page)) return nextOggCapture(FBytes, page.offset + 1);
    return nextOggCapture(FBytes, next);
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
