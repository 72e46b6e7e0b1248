#include "decoder/comment_trim.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "decoder/ogg_pages.h"
#include "decoder/source_window.h"

namespace OggVorbisUnit {
namespace {

constexpr size_t kFixedHeaderSize = 27;
constexpr size_t kFlagsOffset = 5;
constexpr size_t kChecksumOffset = 22;
constexpr size_t kSegmentCountOffset = 26;
constexpr size_t kMostSegments = 255;
constexpr size_t kLargestBody = kMostSegments * 255;
// The most streams of one link whose headers the scan follows at a time, so
// that a link of a million first pages costs it no more than a few: the
// decoder library plays a link's first Vorbis stream, and a music file
// multiplexes a few at most.
constexpr size_t kMostStreamsFollowed = 16;
constexpr std::array<uint8_t, 7> kIdentificationStart = {1, 'v', 'o', 'r', 'b', 'i', 's'};
constexpr std::array<uint8_t, 7> kCommentStart = {3, 'v', 'o', 'r', 'b', 'i', 's'};

// Lacing values a packet of `bytes` bytes takes: one per 255 bytes and one
// that ends it.
constexpr size_t lacingValuesFor(size_t bytes) {
  return bytes / 255 + 1;
}

// A page's body holds at most kLargestBody bytes, so a packet of more than
// kOversizedCommentPacket bytes lies on at least this many pages. The new
// packet is laid out on all of them but the first (which may hold the packet
// before and leave it a single segment) and the last (which keeps what
// follows the packet).
constexpr size_t kFewestPagesOfAnOversizedPacket = kOversizedCommentPacket / kLargestBody + 1;
static_assert((kFewestPagesOfAnOversizedPacket - 2) * kMostSegments >=
                  lacingValuesFor(kTrimmedCommentPacket),
              "a trimmed comment packet must fit in the pages of the packet it replaces");

uint32_t littleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void appendLittleEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(value >> (8 * b)));
}

template <size_t N>
bool startsWith(std::span<const uint8_t> bytes, const std::array<uint8_t, N>& start) {
  return bytes.size() >= N && std::memcmp(bytes.data(), start.data(), N) == 0;
}

// A whole page read from the source: its header and its bytes, valid until
// the reader's next read.
struct ReadPage {
  OggPageHeader header;
  std::span<const uint8_t> bytes;
};

// Pages and capture patterns read one window at a time.
class PageReader {
 public:
  explicit PageReader(const ByteSource& source) : FWindow(source), FSize(source.size()) {}

  uint64_t size() const { return FSize; }

  // The offset of the next capture pattern at or after `from`; the size when
  // there is none.
  uint64_t nextCapture(uint64_t from) { return nextOggCapture(FWindow, from); }

  // The page that starts at `offset`, when a capture pattern is there and the
  // whole page lies in the source.
  std::optional<ReadPage> pageAt(uint64_t offset) {
    const std::span<const uint8_t> window = FWindow.at(offset, kLargestOggPage);
    const std::optional<OggPageHeader> header = oggPageAt(window, 0);
    if (!header) return std::nullopt;
    return ReadPage{*header, window.first(header->size())};
  }

  // Where the walk over the pages goes on after the page at `offset`, or
  // after a capture pattern there that begins no whole page: damage is
  // passed over to the next capture pattern.
  uint64_t after(uint64_t offset, const std::optional<ReadPage>& page) {
    return nextCapture(page ? offset + page->header.size() : offset + 1);
  }

 private:
  SourceWindow FWindow;
  const uint64_t FSize;
};

// Where a stream's comment packet lies, found by the scan.
struct CommentPages {
  uint32_t serial = 0;
  uint64_t first = 0;  // offset of the page it starts on
  uint64_t last = 0;   // offset of the page it ends on
  size_t firstSegment = 0;
  size_t endSegment = 0;  // just past its last segment on the last page
};

// Calls `visit(header, bytes, offset)` for every page of `pages.serial` from
// the packet's first page to its last, stepping over pages as the scan did.
template <typename Visit>
void forEachCommentPage(PageReader& reader, const CommentPages& pages, Visit visit) {
  for (uint64_t at = pages.first; at <= pages.last;) {
    const std::optional<ReadPage> page = reader.pageAt(at);
    if (page && page->header.serial == pages.serial) visit(page->header, page->bytes, at);
    at = reader.after(at, page);
  }
}

// The segments [from, to) of a page's body.
std::span<const uint8_t> segmentBytes(std::span<const uint8_t> page, const OggPageHeader& header,
                                      size_t from, size_t to) {
  size_t begin = header.headerSize;
  for (size_t i = 0; i < from; ++i) begin += header.segments[i];
  size_t end = begin;
  for (size_t i = from; i < to; ++i) end += header.segments[i];
  return page.subspan(begin, end - begin);
}

// Fed the bytes of a comment packet in order, keeps what a player shows of
// it: the decoder library's parse, field by field, without the packet.
class ShortCommentKeeper {
 public:
  void take(std::span<const uint8_t> bytes) {
    while (!bytes.empty() && FField != Field::Done && FField != Field::Broken) {
      const auto count = static_cast<size_t>(std::min<uint64_t>(bytes.size(), FLeft));
      takeFieldBytes(bytes.first(count));
      bytes = bytes.subspan(count);
      FLeft -= count;
      if (FLeft == 0) endField();
    }
  }

  // The new packet, when the bytes taken were a whole comment header.
  std::optional<std::vector<uint8_t>> packet() const {
    if (FField != Field::Done) return std::nullopt;
    std::vector<uint8_t> packet(kCommentStart.begin(), kCommentStart.end());
    appendLittleEndian32(packet, static_cast<uint32_t>(FVendor.size()));
    packet.insert(packet.end(), FVendor.begin(), FVendor.end());
    appendLittleEndian32(packet, FKeptCount);
    packet.insert(packet.end(), FKept.begin(), FKept.end());
    packet.push_back(1);
    return packet;
  }

 private:
  enum class Field {
    Start,
    VendorLength,
    Vendor,
    Count,
    CommentLength,
    Comment,
    Framing,
    Done,
    Broken
  };

  size_t packetSize() const {
    return kCommentStart.size() + 4 + FVendor.size() + 4 + FKept.size() + 1;
  }

  void takeFieldBytes(std::span<const uint8_t> bytes) {
    switch (FField) {
      case Field::Vendor:
      case Field::Comment:
        if (FKeepText) FText.insert(FText.end(), bytes.begin(), bytes.end());
        break;
      case Field::Framing:
        // The library reads the framing bit as the next byte's lowest bit.
        FField = (bytes[0] & 1) != 0 ? Field::Done : Field::Broken;
        break;
      default:
        FFixed.insert(FFixed.end(), bytes.begin(), bytes.end());
        break;
    }
  }

  void expect(Field field, uint64_t bytes) {
    FField = field;
    FLeft = bytes;
    FFixed.clear();
    FText.clear();
    FKeepText = bytes <= kLongestKeptText;
    if (bytes == 0) endField();
  }

  // A length or count the library reads into an int: past its range it
  // refuses the header.
  std::optional<uint32_t> fixedValue() const {
    const uint32_t value = littleEndian32(FFixed.data());
    if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return value;
  }

  void expectCommentOrFraming() {
    if (FCommentsLeft == 0) {
      expect(Field::Framing, 1);
    } else {
      --FCommentsLeft;
      expect(Field::CommentLength, 4);
    }
  }

  void endField() {
    switch (FField) {
      case Field::Start:
        if (!startsWith(std::span<const uint8_t>(FFixed), kCommentStart)) {
          FField = Field::Broken;
        } else {
          expect(Field::VendorLength, 4);
        }
        break;
      case Field::VendorLength:
      case Field::CommentLength:
      case Field::Count: {
        const std::optional<uint32_t> value = fixedValue();
        if (!value) {
          FField = Field::Broken;
        } else if (FField == Field::Count) {
          FCommentsLeft = *value;
          expectCommentOrFraming();
        } else {
          expect(FField == Field::VendorLength ? Field::Vendor : Field::Comment, *value);
        }
        break;
      }
      case Field::Vendor:
        FVendor = FText;
        expect(Field::Count, 4);
        break;
      case Field::Comment:
        keepComment();
        expectCommentOrFraming();
        break;
      default:
        break;
    }
  }

  void keepComment() {
    if (!FKeepText || packetSize() + 4 + FText.size() > kTrimmedCommentPacket) return;
    appendLittleEndian32(FKept, static_cast<uint32_t>(FText.size()));
    FKept.insert(FKept.end(), FText.begin(), FText.end());
    ++FKeptCount;
  }

  Field FField = Field::Start;
  uint64_t FLeft = kCommentStart.size();
  std::vector<uint8_t> FFixed;  // the bytes of a signature, length or count
  std::vector<uint8_t> FText;   // the vendor or comment being read, when short enough to keep
  bool FKeepText = false;
  uint32_t FCommentsLeft = 0;
  std::vector<uint8_t> FVendor;
  std::vector<uint8_t> FKept;  // the kept comments, each after its length
  uint32_t FKeptCount = 0;
};

// The packet that replaces the one on `pages`; nothing when that one is not a
// comment header.
std::optional<std::vector<uint8_t>> trimmedPacket(PageReader& reader, const CommentPages& pages) {
  ShortCommentKeeper keeper;
  forEachCommentPage(
      reader, pages,
      [&](const OggPageHeader& header, std::span<const uint8_t> bytes, uint64_t offset) {
        const size_t from = offset == pages.first ? pages.firstSegment : 0;
        const size_t to = offset == pages.last ? pages.endSegment : header.segments.size();
        keeper.take(segmentBytes(bytes, header, from, to));
      });
  return keeper.packet();
}

// Lays a packet out on pages, as many of its lacing values on each as it is
// given room for.
class PacketLayout {
 public:
  explicit PacketLayout(const std::vector<uint8_t>& packet)
      : FPacket(packet), FLacingLeft(lacingValuesFor(packet.size())) {}

  bool done() const { return FLacingLeft == 0; }
  // True when the packet has begun on an earlier page and goes on.
  bool open() const { return FAt > 0 && !done(); }

  // Appends up to `room` lacing values and their bytes.
  void fill(size_t room, std::vector<uint8_t>& lacing, std::vector<uint8_t>& body) {
    for (; room > 0 && FLacingLeft > 0; --room, --FLacingLeft) {
      const size_t value = std::min<size_t>(255, FPacket.size() - FAt);
      lacing.push_back(static_cast<uint8_t>(value));
      body.insert(body.end(), FPacket.begin() + static_cast<std::ptrdiff_t>(FAt),
                  FPacket.begin() + static_cast<std::ptrdiff_t>(FAt + value));
      FAt += value;
    }
  }

 private:
  const std::vector<uint8_t>& FPacket;
  size_t FLacingLeft;
  size_t FAt = 0;
};

// A page with the fixed header of `original` (serial, page number, granule
// position), `flags`, and the given segments, its checksum set.
std::vector<uint8_t> rebuiltPage(std::span<const uint8_t> original, uint8_t flags,
                                 const std::vector<uint8_t>& lacing,
                                 const std::vector<uint8_t>& body) {
  std::vector<uint8_t> page(original.begin(), original.begin() + kFixedHeaderSize);
  page[kFlagsOffset] = flags;
  page[kSegmentCountOffset] = static_cast<uint8_t>(lacing.size());
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), body.begin(), body.end());
  std::fill_n(page.begin() + kChecksumOffset, 4, 0);
  const uint32_t checksum = oggPageChecksum(page);
  for (size_t b = 0; b < 4; ++b)
    page[kChecksumOffset + b] = static_cast<uint8_t>(checksum >> (8 * b));
  return page;
}

// The replacements of the pages on `pages` that carry `packet` instead.
std::vector<Splice> replacedPages(PageReader& reader, const CommentPages& pages,
                                  const std::vector<uint8_t>& packet) {
  std::vector<Splice> splices;
  PacketLayout layout(packet);
  forEachCommentPage(
      reader, pages,
      [&](const OggPageHeader& header, std::span<const uint8_t> bytes, uint64_t offset) {
        std::vector<uint8_t> lacing;
        std::vector<uint8_t> body;
        uint8_t flags = header.flags;
        if (offset == pages.last) {
          if (!layout.done()) throw std::logic_error("a trimmed packet overran its pages");
          flags &= static_cast<uint8_t>(~0x01u);
          const auto kept = header.segments.subspan(pages.endSegment);
          lacing.assign(kept.begin(), kept.end());
          const std::span<const uint8_t> after =
              segmentBytes(bytes, header, pages.endSegment, header.segments.size());
          body.assign(after.begin(), after.end());
        } else if (offset == pages.first) {
          const auto before = header.segments.first(pages.firstSegment);
          lacing.assign(before.begin(), before.end());
          const std::span<const uint8_t> ahead = segmentBytes(bytes, header, 0, pages.firstSegment);
          body.assign(ahead.begin(), ahead.end());
          layout.fill(kMostSegments - lacing.size(), lacing, body);
        } else {
          flags = static_cast<uint8_t>((flags & ~0x01u) | (layout.open() ? 0x01u : 0u));
          layout.fill(kMostSegments, lacing, body);
        }
        splices.push_back({.offset = offset,
                           .length = bytes.size(),
                           .bytes = rebuiltPage(bytes, flags, lacing, body)});
      });
  return splices;
}

// A Vorbis stream of the current link whose comment packet has not ended yet.
struct HeaderPages {
  uint64_t nextSequence = 0;
  bool started = false;     // its first page was taken
  bool packetOpen = false;  // the last segment so far goes on on the next one
  int packetsEnded = 0;
  bool commentBegun = false;
  uint64_t commentBytes = 0;
  CommentPages comment;
};

// The forward pass: where every Vorbis stream's comment packet lies, for
// those larger than kOversizedCommentPacket whose pages are whole.
class CommentScan {
 public:
  explicit CommentScan(PageReader& reader) : FReader(reader) {}

  std::vector<CommentPages> oversizedPackets() {
    for (uint64_t at = FReader.nextCapture(0); at < FReader.size();) {
      const std::optional<ReadPage> page = FReader.pageAt(at);
      if (!page) {
        FStreams.clear();
      } else if (page->header.firstOfStream() || !FStreams.empty()) {
        takePage(at, page->header, page->bytes);
      } else {
        FLinkHasBegun = true;
      }
      at = FReader.after(at, page);
    }
    return std::move(FFound);
  }

 private:
  void takePage(uint64_t offset, const OggPageHeader& header, std::span<const uint8_t> bytes) {
    // The Ogg library passes over such a page and resyncs inside it, where
    // this walk steps over it: no stream whose headers it cuts is trimmed.
    if (header.version != 0 || !oggPageChecksumHolds(bytes, header)) {
      FStreams.clear();
      return;
    }
    if (header.firstOfStream()) {
      beginStream(header, bytes);
    } else {
      FLinkHasBegun = true;
    }
    const auto stream = FStreams.find(header.serial);
    if (stream != FStreams.end() && !takeStreamPage(stream->second, header, offset)) {
      FStreams.erase(stream);
    }
  }

  void beginStream(const OggPageHeader& header, std::span<const uint8_t> bytes) {
    // A first page after the pages of a link begins the next link: the
    // decoder fetches no more headers of the one before, and the pages that
    // follow need no checksum for them.
    if (FLinkHasBegun) {
      FStreams.clear();
      FLinkHasBegun = false;
    }
    if (FStreams.size() < kMostStreamsFollowed &&
        startsWith(bytes.subspan(header.headerSize), kIdentificationStart)) {
      FStreams[header.serial] =
          HeaderPages{.nextSequence = header.sequence, .comment = {.serial = header.serial}};
    }
  }

  // True while the stream's comment packet goes on after the page; false
  // once it has ended there or the page breaks the stream's headers.
  bool takeStreamPage(HeaderPages& stream, const OggPageHeader& header, uint64_t offset) {
    if (header.sequence != stream.nextSequence || header.firstOfStream() == stream.started ||
        header.continued() != stream.packetOpen || header.lastOfStream()) {
      return false;
    }
    stream.started = true;
    stream.nextSequence = uint64_t{header.sequence} + 1;
    for (size_t i = 0; i < header.segments.size(); ++i) {
      const uint8_t lacing = header.segments[i];
      if (stream.packetsEnded == 1) {
        if (!stream.commentBegun) {
          stream.commentBegun = true;
          stream.comment.first = offset;
          stream.comment.firstSegment = i;
        }
        stream.commentBytes += lacing;
      }
      stream.packetOpen = lacing == 255;
      if (!stream.packetOpen && ++stream.packetsEnded == 2) {
        stream.comment.last = offset;
        stream.comment.endSegment = i + 1;
        if (stream.commentBytes > kOversizedCommentPacket) FFound.push_back(stream.comment);
        return false;
      }
    }
    return true;
  }

  PageReader& FReader;
  std::unordered_map<uint32_t, HeaderPages> FStreams;
  bool FLinkHasBegun = false;  // a page after the first pages of the link was met
  std::vector<CommentPages> FFound;
};

// Sorted, with the replacements of pages that follow each other joined.
std::vector<Splice> joined(std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
  std::vector<Splice> result;
  for (Splice& splice : splices) {
    if (!result.empty() && result.back().offset + result.back().length == splice.offset) {
      result.back().length += splice.length;
      result.back().bytes.insert(result.back().bytes.end(), splice.bytes.begin(),
                                 splice.bytes.end());
    } else {
      result.push_back(std::move(splice));
    }
  }
  return result;
}

}  // namespace

std::vector<Splice> oversizedCommentSplices(const ByteSource& source) {
  PageReader reader(source);
  std::vector<Splice> splices;
  for (const CommentPages& pages : CommentScan(reader).oversizedPackets()) {
    const std::optional<std::vector<uint8_t>> packet = trimmedPacket(reader, pages);
    if (!packet) continue;
    std::vector<Splice> replaced = replacedPages(reader, pages, *packet);
    splices.insert(splices.end(), std::make_move_iterator(replaced.begin()),
                   std::make_move_iterator(replaced.end()));
  }
  return joined(std::move(splices));
}

std::unique_ptr<const ByteSource> withOversizedCommentsTrimmed(
    std::unique_ptr<const ByteSource> source) {
  std::vector<Splice> splices = oversizedCommentSplices(*source);
  if (splices.empty()) return source;
  return std::make_unique<SplicedSource>(std::move(source), std::move(splices));
}

}  // namespace OggVorbisUnit
