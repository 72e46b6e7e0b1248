#include "player/loops/comment_header_rewrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "decoder/ogg_pages.h"
#include "player/loops/loop_tag_error.h"

namespace {

using OggVorbisUnit::OggPageHeader;

// The page header up to its lacing table; the offsets below count from the page's first byte.
constexpr size_t FixedHeaderSize = 27;
constexpr size_t GranuleOffset = 6;
constexpr size_t SequenceOffset = 18;
constexpr size_t ChecksumOffset = 22;
constexpr uint8_t ContinuedFlag = 0x01;
constexpr uint8_t LastPageFlag = 0x04;
// The segment count is a single byte in the page header, so a page can hold no more lacing values
// than this.
constexpr size_t MostSegments = 255;

// Starts at the last, most significant byte: {0x34, 0x12} gives 0x12, then 0x1234. An empty span
// gives 0.
uint64_t LittleEndian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

void PutLittleEndian(uint8_t* at, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A whole page with a checksum that holds, as the Ogg library would accept it.
std::optional<OggPageHeader> GoodPageAt(std::span<const uint8_t> bytes, size_t offset) {
  std::optional<OggPageHeader> page = OggVorbisUnit::oggPageAt(bytes, offset);
  if (!page || page->version != 0 || !OggVorbisUnit::oggPageChecksumHolds(bytes, *page)) {
    return std::nullopt;
  }
  return page;
}

// The size test asks for at least seven bytes, the type and the six letters, before any of them is
// read.
bool IsVorbisHeader(std::span<const uint8_t> packet, uint8_t type) {
  static constexpr std::array<uint8_t, 6> Magic = {'v', 'o', 'r', 'b', 'i', 's'};
  return packet.size() > Magic.size() && packet[0] == type &&
         std::equal(Magic.begin(), Magic.end(), packet.begin() + 1);
}

// The first link's header pages as found.
struct THeaderPages {
  std::span<const uint8_t> leading;  // bytes before the first page, kept as they are
  std::span<const uint8_t> identificationPage;
  uint32_t serial = 0;
  uint32_t identificationSequence = 0;
  TPagedPacket comment;
  TPagedPacket setup;
  bool setupStartsPage = false;
  uint32_t pageCount = 0;  // pages after the identification page, the setup's last included
  size_t end = 0;          // offset after the setup's last page
  // What the setup's last page holds after the setup: audio segments, and that
  // page's granule position and flags, which belong to them.
  std::span<const uint8_t> carriedLacing;
  // A view into the input, unlike carriedLacing, which is a copy.
  std::span<const uint8_t> carriedBody;
  uint64_t lastGranule = 0;
  uint8_t lastFlags = 0;
};

constexpr const char* kOtherStream =
    "another stream (a video, for one) is interleaved with the headers of the Vorbis stream; "
    "the tags of such files are not written";
constexpr const char* kDamagedHeaders = "the header pages of the stream are damaged";

[[noreturn]] void Refuse(TLoopTagProblem problem, const char* why) {
  throw ELoopTagError(problem, why);
}

// The first whole page, after any bytes that hold none (the decoder passes
// over them as well).
std::optional<OggPageHeader> FirstPage(std::span<const uint8_t> bytes) {
  for (size_t at = OggVorbisUnit::nextOggCapture(bytes, 0); at < bytes.size();
       at = OggVorbisUnit::nextOggCapture(bytes, at + 1)) {
    if (std::optional<OggPageHeader> page = GoodPageAt(bytes, at)) return page;
  }
  return std::nullopt;
}

OggPageHeader IdentificationPage(std::span<const uint8_t> bytes, THeaderPages& found) {
  const std::optional<OggPageHeader> page = FirstPage(bytes);
  if (!page || !page->firstOfStream())
    Refuse(TLoopTagProblem::NotOggVorbis, "not an Ogg Vorbis stream");
  const std::span<const uint8_t> body =
      bytes.subspan(page->offset + page->headerSize, page->bodySize);
  if (!IsVorbisHeader(body, 1)) {
    // A Vorbis stream among the first pages of the streams that begin here
    // is that of a multiplexed file (one with a video first, for one).
    for (std::optional<OggPageHeader> next = GoodPageAt(bytes, page->offset + page->size());
         next && next->firstOfStream(); next = GoodPageAt(bytes, next->offset + next->size())) {
      if (IsVorbisHeader(bytes.subspan(next->offset + next->headerSize, next->bodySize), 1)) {
        Refuse(TLoopTagProblem::OtherStream, kOtherStream);
      }
    }
    Refuse(TLoopTagProblem::NotOggVorbis, "not an Ogg Vorbis stream");
  }
  const std::span<const uint8_t> lacing = page->segments;
  const bool alone =
      !lacing.empty() && lacing.back() < 255 &&
      std::all_of(lacing.begin(), lacing.end() - 1, [](uint8_t v) { return v == 255; });
  if (!alone || (page->flags & LastPageFlag) != 0) {
    Refuse(TLoopTagProblem::IdentificationNotAlone,
           "the identification header is not alone on the first page");
  }
  found.leading = bytes.first(page->offset);
  found.identificationPage = bytes.subspan(page->offset, page->size());
  found.serial = page->serial;
  found.identificationSequence = page->sequence;
  return *page;
}

bool IsVorbisHeader(const TPagedPacket& packet, uint8_t type) {
  std::array<uint8_t, 7> start{};
  if (packet.size <= 6) return false;
  TPagedPacketReader(packet).Read(start);
  return IsVorbisHeader(start, type);
}

// Finds the comment and setup packets on the pages after the identification
// page, up to the page on which the setup ends.
THeaderPages ReadHeaderPages(std::span<const uint8_t> bytes) {
  THeaderPages found;
  const OggPageHeader first = IdentificationPage(bytes, found);
  found.comment.file = found.setup.file = bytes;
  size_t at = first.offset + first.size();
  uint32_t expectedSequence = first.sequence + 1;
  int packetsDone = 0;
  bool inPacket = false;
  bool setupFound = false;
  while (packetsDone < 2) {
    const std::optional<OggPageHeader> page = GoodPageAt(bytes, at);
    if (!page) Refuse(TLoopTagProblem::DamagedHeaders, kDamagedHeaders);
    if (page->serial != found.serial) Refuse(TLoopTagProblem::OtherStream, kOtherStream);
    if (page->sequence != expectedSequence || page->firstOfStream() ||
        page->continued() != inPacket) {
      Refuse(TLoopTagProblem::DamagedHeaders, kDamagedHeaders);
    }
    if (found.pageCount == 0) found.comment.pageOffset = at;
    ++found.pageCount;
    ++expectedSequence;
    size_t bodyAt = 0;
    size_t segment = 0;
    for (; segment < page->segments.size() && packetsDone < 2; ++segment) {
      if (packetsDone == 1 && !setupFound) {
        found.setup.pageOffset = at;
        found.setup.segment = segment;
        found.setupStartsPage = segment == 0;
        setupFound = true;
      }
      const uint8_t length = page->segments[segment];
      (packetsDone == 0 ? found.comment : found.setup).size += length;
      bodyAt += length;
      inPacket = length == 255;
      if (!inPacket) ++packetsDone;
    }
    if (packetsDone == 2) {
      found.carriedLacing = page->segments.subspan(segment);
      found.carriedBody = bytes.subspan(at + page->headerSize + bodyAt, page->bodySize - bodyAt);
      found.lastGranule = LittleEndian(bytes.subspan(at + GranuleOffset, 8));
      found.lastFlags = page->flags;
    } else if ((page->flags & LastPageFlag) != 0) {
      Refuse(TLoopTagProblem::EndsInHeaders, "the stream ends inside its headers");
    }
    at += page->size();
  }
  if (!IsVorbisHeader(found.setup, 5)) {
    Refuse(TLoopTagProblem::NotSetupHeader, "the third packet is not a Vorbis setup header");
  }
  found.end = at;
  return found;
}

// The lacing values of packets that follow one another, without a table of
// them: a packet of n bytes takes n / 255 values of 255 and one of n % 255.
class TLacing {
 public:
  explicit TLacing(std::vector<size_t> packetSizes) : FSizes(std::move(packetSizes)) {}

  size_t Count() const {
    size_t count = 0;
    for (size_t size : FSizes) count += size / 255 + 1;
    return count;
  }

  uint8_t At(size_t index) const {
    for (size_t size : FSizes) {
      const size_t values = size / 255 + 1;
      if (index < values) return index + 1 < values ? 255 : static_cast<uint8_t>(size % 255);
      index -= values;
    }
    throw std::logic_error("a lacing value past the packets");
  }

 private:
  std::vector<size_t> FSizes;
};

// What the setup's last page holds after the setup, which stays there.
struct TCarried {
  std::span<const uint8_t> lacing;
  std::span<const uint8_t> body;
  uint64_t granule = 0;
  uint8_t flags = 0;
};

// The granule position of a page on which no packet ends.
constexpr uint64_t NoPosition = ~uint64_t{0};

// One new page of a group of packets.
struct TPageShape {
  size_t firstSegment = 0;
  size_t segments = 0;
  size_t bodySize = 0;  // of the group's bytes, without what is carried
  uint8_t flags = 0;
  uint64_t granule = 0;
  bool carries = false;  // the last page of the last group

  size_t Size(const TCarried& carried) const {
    return FixedHeaderSize + segments + bodySize +
           (carries ? carried.lacing.size() + carried.body.size() : 0);
  }
};

// Fills pages from the front as full as they go; the last page of the last
// group also carries the audio segments, and keeps at least one segment of
// the setup so that those segments stay on the page where the setup ends.
class TPageSplit {
 public:
  TPageSplit(const TLacing& lacing, const TCarried* carried)
      : FLacing(lacing), FTotal(lacing.Count()), FCarried(carried) {}

  std::optional<TPageShape> Next() {
    if (FEnded) return std::nullopt;
    const size_t roomKept = FCarried != nullptr ? FCarried->lacing.size() : 0;
    const size_t left = FTotal - FDone;
    const bool final = left <= MostSegments - roomKept;
    TPageShape shape;
    shape.firstSegment = FDone;
    shape.segments = final ? left : std::min(MostSegments, left - 1);
    bool packetEnds = false;
    for (size_t i = FDone; i < FDone + shape.segments; ++i) {
      const uint8_t value = FLacing.At(i);
      shape.bodySize += value;
      packetEnds = packetEnds || value < 255;
    }
    const bool continued = FDone > 0 && FLacing.At(FDone - 1) == 255;
    shape.flags = continued ? ContinuedFlag : 0;
    shape.carries = final && FCarried != nullptr;
    if (shape.carries) {
      shape.flags |= FCarried->flags & LastPageFlag;
      shape.granule = FCarried->granule;
    } else {
      shape.granule = packetEnds ? 0 : NoPosition;
    }
    FDone += shape.segments;
    FEnded = final;
    return shape;
  }

 private:
  const TLacing& FLacing;
  size_t FTotal;
  const TCarried* FCarried;
  size_t FDone = 0;
  bool FEnded = false;
};

// Lays a group of packets on new pages as their bytes arrive, in a buffer of
// one page, and hands each page to the sink when its body is complete.
class TGroupPages {
 public:
  TGroupPages(const TLacing& lacing, const TCarried* carried, uint32_t serial, uint32_t& sequence,
              const TByteSink& sink)
      : FLacing(lacing),
        FSplit(lacing, carried),
        FCarried(carried),
        FSerial(serial),
        FSequence(sequence),
        FSink(sink) {
    BeginPage();
  }

  void Add(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      if (!FShape) throw std::logic_error("more bytes than the packets' lacing holds");
      const size_t step = std::min(bytes.size(), FBodyLeft);
      FPage.insert(FPage.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(step));
      bytes = bytes.subspan(step);
      FBodyLeft -= step;
      if (FBodyLeft == 0) EndPage();
    }
  }

  // Every page must be out by now.
  void Finish() const {
    if (FShape) throw std::logic_error("fewer bytes than the packets' lacing holds");
  }

 private:
  // A page of no bytes (only the 0 that ends a packet of a multiple of 255
  // bytes) is complete as soon as it begins.
  void BeginPage() {
    while ((FShape = FSplit.Next())) {
      FPage.clear();
      FPage.resize(FixedHeaderSize);
      uint8_t* header = FPage.data();
      std::memcpy(header, "OggS", 4);
      header[5] = FShape->flags;
      PutLittleEndian(header + GranuleOffset, FShape->granule, 8);
      PutLittleEndian(header + 14, FSerial, 4);
      PutLittleEndian(header + SequenceOffset, FSequence++, 4);
      for (size_t i = 0; i < FShape->segments; ++i) {
        FPage.push_back(FLacing.At(FShape->firstSegment + i));
      }
      if (FShape->carries) {
        FPage.insert(FPage.end(), FCarried->lacing.begin(), FCarried->lacing.end());
      }
      header = FPage.data();
      header[26] = static_cast<uint8_t>(FPage.size() - FixedHeaderSize);
      FBodyLeft = FShape->bodySize;
      if (FBodyLeft > 0) return;
      EndPageBody();
    }
  }

  void EndPage() {
    EndPageBody();
    BeginPage();
  }

  void EndPageBody() {
    if (FShape->carries) FPage.insert(FPage.end(), FCarried->body.begin(), FCarried->body.end());
    PutLittleEndian(FPage.data() + ChecksumOffset, OggVorbisUnit::oggPageChecksum(FPage), 4);
    FSink(FPage);
  }

  const TLacing& FLacing;
  TPageSplit FSplit;
  const TCarried* FCarried;
  uint32_t FSerial;
  uint32_t& FSequence;
  const TByteSink& FSink;
  std::optional<TPageShape> FShape;
  size_t FBodyLeft = 0;
  std::vector<uint8_t> FPage;
};

// Hands the sink long runs of the original bytes as they are, and the pages
// that get a new number one at a time from a page-sized buffer.
class TRestCopier {
 public:
  TRestCopier(std::span<const uint8_t> bytes, const TByteSink& sink) : FBytes(bytes), FSink(sink) {}

  // Bytes come in file order, so a kept piece mostly lengthens the run.
  void Keep(size_t from, size_t to) {
    if (FRunStart != FRunEnd && from == FRunEnd) {
      FRunEnd = to;
      return;
    }
    Flush();
    FRunStart = from;
    FRunEnd = to;
  }

  void Renumber(const OggPageHeader& page, uint32_t sequence) {
    Flush();
    FPage.assign(FBytes.begin() + static_cast<std::ptrdiff_t>(page.offset),
                 FBytes.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size()));
    PutLittleEndian(FPage.data() + SequenceOffset, sequence, 4);
    PutLittleEndian(FPage.data() + ChecksumOffset, OggVorbisUnit::oggPageChecksum(FPage), 4);
    FSink(FPage);
  }

  void Flush() {
    if (FRunStart != FRunEnd) FSink(FBytes.subspan(FRunStart, FRunEnd - FRunStart));
    FRunStart = FRunEnd = 0;
  }

 private:
  std::span<const uint8_t> FBytes;
  const TByteSink& FSink;
  size_t FRunStart = 0;
  size_t FRunEnd = 0;
  std::vector<uint8_t> FPage;
};

}  // namespace

struct TCommentHeaderRewrite::THeaders : THeaderPages {
  explicit THeaders(THeaderPages pages) : THeaderPages(std::move(pages)) {}

  TCarried Carried() const { return {carriedLacing, carriedBody, lastGranule, lastFlags}; }
};

namespace {

// Packets that begin a fresh page.
struct TPacketGroup {
  TLacing lacing;
  bool comment = false;  // it begins with the new comment packet
  bool setup = false;    // it ends with the setup packet
  bool last = false;     // its last page carries what followed the setup
};

// A setup header that began a page of its own begins one again, so that an
// unchanged page count leaves every later page as it was.
std::vector<TPacketGroup> PacketGroups(size_t commentSize, const THeaderPages& headers) {
  if (headers.setupStartsPage) {
    return {{TLacing({commentSize}), true, false, false},
            {TLacing({headers.setup.size}), false, true, true}};
  }
  return {{TLacing({commentSize, headers.setup.size}), true, true, true}};
}

}  // namespace

TCommentHeaderRewrite::TCommentHeaderRewrite(std::span<const uint8_t> ogg,
                                             const TCommentEditor& editor)
    : FOgg(ogg),
      FHeaders(std::make_unique<THeaders>(ReadHeaderPages(ogg))),
      FComment(editor(FHeaders->comment)),
      FStreamEnd(std::max(OggVorbisUnit::oggStreamEnd(ogg), FHeaders->end)) {
  const THeaders& headers = *FHeaders;
  const TCarried carried = headers.Carried();
  FNewHeaderEnd = headers.leading.size() + headers.identificationPage.size();
  uint32_t pages = 0;
  for (const TPacketGroup& group : PacketGroups(FComment->Size(), headers)) {
    TPageSplit split(group.lacing, group.last ? &carried : nullptr);
    while (const std::optional<TPageShape> shape = split.Next()) {
      FNewHeaderEnd += shape->Size(carried);
      ++pages;
    }
  }
  FShift = pages - headers.pageCount;
}

TCommentHeaderRewrite::~TCommentHeaderRewrite() = default;

int64_t TCommentHeaderRewrite::SizeChange() const {
  return static_cast<int64_t>(FNewHeaderEnd) - static_cast<int64_t>(FHeaders->end);
}

void TCommentHeaderRewrite::WriteHeaderPages(const TByteSink& sink) const {
  const THeaders& headers = *FHeaders;
  sink(headers.leading);
  sink(headers.identificationPage);
  const TCarried carried = headers.Carried();
  uint32_t sequence = headers.identificationSequence + 1;
  for (const TPacketGroup& group : PacketGroups(FComment->Size(), headers)) {
    TGroupPages pages(group.lacing, group.last ? &carried : nullptr, headers.serial, sequence,
                      sink);
    const TByteSink add = [&](std::span<const uint8_t> bytes) { pages.Add(bytes); };
    if (group.comment) FComment->WriteTo(add);
    if (group.setup) TPagedPacketReader(headers.setup).Pass(headers.setup.size, add);
    pages.Finish();
  }
}

bool TCommentHeaderRewrite::WriteTo(const TByteSink& sink) const {
  WriteHeaderPages(sink);
  const THeaderPages& headers = *FHeaders;
  TRestCopier copier(FOgg, sink);
  bool laterStreams = false;
  bool linkEnded = (headers.lastFlags & LastPageFlag) != 0;
  size_t at = headers.end;
  while (at < FStreamEnd) {
    const std::optional<OggPageHeader> page = GoodPageAt(FOgg, at);
    if (!page) {
      const size_t next = OggVorbisUnit::nextOggCapture(FOgg, at + 1);
      copier.Keep(at, next);
      at = next;
      continue;
    }
    laterStreams = laterStreams || page->firstOfStream();
    const bool ours = page->serial == headers.serial && !linkEnded;
    if (ours && FShift != 0) {
      copier.Renumber(*page, page->sequence + FShift);
    } else {
      copier.Keep(at, at + page->size());
    }
    linkEnded = linkEnded || (ours && (page->flags & LastPageFlag) != 0);
    at += page->size();
  }
  copier.Keep(at, FOgg.size());
  copier.Flush();
  return laterStreams;
}

TRewrittenStream RewriteCommentHeader(std::span<const uint8_t> ogg, const TCommentEditor& editor) {
  const TCommentHeaderRewrite rewrite(ogg, editor);
  TRewrittenStream result;
  result.bytes.reserve(
      static_cast<size_t>(static_cast<int64_t>(ogg.size()) + rewrite.SizeChange()));
  result.laterStreams = rewrite.WriteTo([&](std::span<const uint8_t> piece) {
    result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
  });
  return result;
}
