/*
 * Replaces the loop tags in the comment header of an Ogg Vorbis stream and builds the whole new
 * stream in memory. The entry point at the end passes TCommentHeaderRewrite an edit that parses
 * the comment packet, swaps its loop comments and turns it back into bytes. The constructor reads
 * the header pages, runs the edit and lays comment and setup out on new pages; WriteTo then sends
 * these and the rest of the input to a sink. If the number of header pages changed, later pages of
 * the same stream get shifted sequence numbers and new checksums, while other bytes pass through
 * as they were.
 */
#include "tests/player/loops/whole_comment_rewrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "decoder/ogg_pages.h"
#include "player/loops/loop_tag_error.h"

namespace whole_rewrite {

namespace {

// The comment header as bytes, each part kept exactly as it was read.
struct TCommentPacket {
  std::string vendor;
  std::vector<std::string> comments;
  std::string trailer;  // from the framing byte to the end of the packet
};

constexpr std::array<uint8_t, 7> CommentMagic = {3, 'v', 'o', 'r', 'b', 'i', 's'};

// Reads the packet front to back; every length is checked against what is left.
class TPacketReader {
 public:
  explicit TPacketReader(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  uint32_t Take32() {
    // Lowest byte first: 2C 01 00 00 reads as 300. The casts come before the shifts because a byte
    // of 0x80 or more, shifted left by 24, would not fit in an int.
    const std::span<const uint8_t> field = Take(4);
    return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
           static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
  }

  std::string TakeText(uint32_t length) {
    const std::span<const uint8_t> text = Take(length);
    return std::string(text.begin(), text.end());
  }

  // The one place that moves the position. The check subtracts from the size instead of adding to
  // FAt, so a huge count cannot overflow a sum; taking exactly what is left, or nothing, is
  // allowed.
  std::span<const uint8_t> Take(size_t count) {
    if (count > FBytes.size() - FAt)
      throw ELoopTagError(TLoopTagProblem::DamagedComment, "the comment header is damaged");
    const std::span<const uint8_t> taken = FBytes.subspan(FAt, count);
    FAt += count;
    return taken;
  }

  size_t Left() const { return FBytes.size() - FAt; }

 private:
  std::span<const uint8_t> FBytes;
  // Stays at or below FBytes.size(), so the subtractions in Take and Left cannot wrap below zero.
  size_t FAt = 0;
};

void Append32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
  Append32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares the whole name before the first '=', whatever its case: "loopstart=5" matches,
// "LOOPSTARTED=5" does not, since this form of std::equal also needs equal lengths. Only the
// comment's letters are raised, so the names in the list must be upper case.
bool IsLoopComment(std::string_view comment) {
  const size_t equals = comment.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = comment.substr(0, equals);
  static constexpr std::array<std::string_view, 5> LoopNames = {
      "LOOPSTART", "LOOP_START", "LOOPLENGTH", "LOOPEND", "LOOP_END"};
  return std::any_of(LoopNames.begin(), LoopNames.end(), [&](std::string_view loopName) {
    return std::equal(name.begin(), name.end(), loopName.begin(), loopName.end(),
                      [](char a, char b) { return Upper(a) == b; });
  });
}

// Reads the fields in the order CommentPacketBytes writes them, so a packet parsed and written
// back without an edit gives the same bytes.
TCommentPacket ParseCommentPacket(std::span<const uint8_t> packet) {
  TPacketReader reader(packet);
  const std::span<const uint8_t> magic = reader.Take(CommentMagic.size());
  if (!std::equal(magic.begin(), magic.end(), CommentMagic.begin())) {
    throw ELoopTagError(TLoopTagProblem::NotCommentHeader,
                        "the second packet is not a Vorbis comment header");
  }
  TCommentPacket parsed;
  parsed.vendor = reader.TakeText(reader.Take32());
  const uint32_t count = reader.Take32();
  // Each comment takes at least its four length bytes.
  if (count > reader.Left() / 4)
    throw ELoopTagError(TLoopTagProblem::DamagedComment, "the comment header is damaged");
  // Reached only with a count the packet could hold: with 40 bytes left a count of 11 is refused
  // above, so a damaged count cannot ask for a huge reservation.
  parsed.comments.reserve(count);
  for (uint32_t i = 0; i < count; ++i) parsed.comments.push_back(reader.TakeText(reader.Take32()));
  // Takes everything after the comments, not just one byte, so that padding behind the framing bit
  // survives the rewrite. Only bit 0 of the first byte is checked.
  const std::span<const uint8_t> trailer = reader.Take(reader.Left());
  if (trailer.empty() || (trailer[0] & 1) == 0) {
    throw ELoopTagError(TLoopTagProblem::NoFramingBit, "the comment header lacks its framing bit");
  }
  parsed.trailer.assign(trailer.begin(), trailer.end());
  return parsed;
}

std::vector<uint8_t> CommentPacketBytes(const TCommentPacket& packet) {
  std::vector<uint8_t> out(CommentMagic.begin(), CommentMagic.end());
  AppendText(out, packet.vendor);
  Append32(out, static_cast<uint32_t>(packet.comments.size()));
  for (const std::string& comment : packet.comments) AppendText(out, comment);
  out.insert(out.end(), packet.trailer.begin(), packet.trailer.end());
  return out;
}

// Puts the new pair where the first old loop comment stood, or at the end if there was none. From
// TITLE, LOOPSTART, ARTIST, LOOP_END the place is 1 and the result is TITLE, LOOPSTART,
// LOOPLENGTH, ARTIST. Without a loop the old ones are only removed.
TCommentPacket WithLoopComments(TCommentPacket packet, const std::optional<TLoopTag>& loop) {
  std::vector<std::string>& comments = packet.comments;
  const auto firstLoop = std::find_if(comments.begin(), comments.end(),
                                      [](const std::string& c) { return IsLoopComment(c); });
  // Kept as an index because the erase below invalidates firstLoop. The index stays right, since
  // nothing before it is removed.
  const auto place = std::distance(comments.begin(), firstLoop);
  comments.erase(std::remove_if(comments.begin(), comments.end(),
                                [](const std::string& c) { return IsLoopComment(c); }),
                 comments.end());
  if (loop) {
    comments.insert(comments.begin() + place, {"LOOPSTART=" + std::to_string(loop->start),
                                               "LOOPLENGTH=" + std::to_string(loop->length)});
  }
  return packet;
}

using OggVorbisUnit::OggPageHeader;

constexpr size_t FixedHeaderSize = 27;
constexpr size_t GranuleOffset = 6;
constexpr size_t SequenceOffset = 18;
constexpr size_t ChecksumOffset = 22;
constexpr uint8_t ContinuedFlag = 0x01;
constexpr uint8_t LastPageFlag = 0x04;
constexpr size_t MostSegments = 255;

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

// The strict size comparison leaves room for the type byte before the six letters, so packet[0] is
// read only when it exists.
bool IsVorbisHeader(std::span<const uint8_t> packet, uint8_t type) {
  static constexpr std::array<uint8_t, 6> Magic = {'v', 'o', 'r', 'b', 'i', 's'};
  return packet.size() > Magic.size() && packet[0] == type &&
         std::equal(Magic.begin(), Magic.end(), packet.begin() + 1);
}

// The first link's header pages as found.
struct THeaderPages {
  // This span, identificationPage and carriedBody look into the input, which must outlive the
  // struct. The comment and setup are copies, because either may be spread over several pages.
  std::span<const uint8_t> leading;  // bytes before the first page, kept as they are
  std::span<const uint8_t> identificationPage;
  uint32_t serial = 0;
  uint32_t identificationSequence = 0;
  std::vector<uint8_t> comment;
  std::vector<uint8_t> setup;
  bool setupStartsPage = false;
  uint32_t pageCount = 0;  // pages after the identification page, the setup's last included
  size_t end = 0;          // offset after the setup's last page
  // What the setup's last page holds after the setup: audio segments, and that
  // page's granule position and flags, which belong to them.
  std::vector<uint8_t> carriedLacing;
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
    // A capture that fails the check is passed by one byte only, as the same letters can turn up
    // by chance in other data.
    if (std::optional<OggPageHeader> page = GoodPageAt(bytes, at)) return page;
  }
  return std::nullopt;
}

// Fills the fields of found that describe the first page, and returns the page too, because
// ReadHeaderPages goes on from its end and its sequence number.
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
  // One finished packet fills the page when the last lacing value is below 255 and those before it
  // are 255: {30} passes, {30, 45} holds two packets and {255} runs on to the next page. Emptiness
  // is tested first because back() and end() - 1 need an element.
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

// Splits the pages after the identification page into the comment and setup
// packets, up to the page on which the setup ends.
THeaderPages ReadHeaderPages(std::span<const uint8_t> bytes) {
  THeaderPages found;
  const OggPageHeader first = IdentificationPage(bytes, found);
  size_t at = first.offset + first.size();
  uint32_t expectedSequence = first.sequence + 1;
  int packetsDone = 0;
  bool inPacket = false;
  while (packetsDone < 2) {
    const std::optional<OggPageHeader> page = GoodPageAt(bytes, at);
    if (!page) Refuse(TLoopTagProblem::DamagedHeaders, kDamagedHeaders);
    if (page->serial != found.serial) Refuse(TLoopTagProblem::OtherStream, kOtherStream);
    // The continued flag has to agree with the last segment read: set if that was 255 long, clear
    // if it finished a packet. A gap in the numbers means a page is missing, and the packet would
    // be joined from the wrong parts.
    if (page->sequence != expectedSequence || page->firstOfStream() ||
        page->continued() != inPacket) {
      Refuse(TLoopTagProblem::DamagedHeaders, kDamagedHeaders);
    }
    ++found.pageCount;
    ++expectedSequence;
    const std::span<const uint8_t> body = bytes.subspan(at + page->headerSize, page->bodySize);
    size_t bodyAt = 0;
    size_t segment = 0;
    // Stops right after the segment that ends the setup, so segment and bodyAt then mark where the
    // carried audio begins. A value of 255 means the packet goes on and a smaller one ends it: 510
    // bytes come as 255, 255, 0.
    for (; segment < page->segments.size() && packetsDone < 2; ++segment) {
      const uint8_t length = page->segments[segment];
      std::vector<uint8_t>& packet = packetsDone == 0 ? found.comment : found.setup;
      if (packetsDone == 1 && packet.empty() && segment == 0) found.setupStartsPage = true;
      packet.insert(packet.end(), body.begin() + bodyAt, body.begin() + bodyAt + length);
      bodyAt += length;
      inPacket = length == 255;
      if (!inPacket) ++packetsDone;
    }
    if (packetsDone == 2) {
      found.carriedLacing.assign(page->segments.begin() + segment, page->segments.end());
      found.carriedBody = body.subspan(bodyAt);
      found.lastGranule = LittleEndian(bytes.subspan(at + GranuleOffset, 8));
      found.lastFlags = page->flags;
    } else if ((page->flags & LastPageFlag) != 0) {
      // Refuses only a last page that leaves the setup unfinished; on the page that finishes it
      // the flag is kept in lastFlags.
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

class TPageWriter {
 public:
  TPageWriter(std::vector<uint8_t>& out, uint32_t serial, uint32_t firstSequence)
      : FOut(out), FSerial(serial), FSequence(firstSequence) {}

  void Write(uint8_t flags, uint64_t granule, std::span<const uint8_t> lacing,
             std::span<const uint8_t> body, std::span<const uint8_t> carriedLacing = {},
             std::span<const uint8_t> carriedBody = {}) {
    // An offset and not a pointer, since FOut may move as it grows. The resize adds zeros, so the
    // checksum field is zero until the whole page is in place.
    const size_t start = FOut.size();
    FOut.resize(start + FixedHeaderSize);
    uint8_t* header = FOut.data() + start;
    std::memcpy(header, "OggS", 4);
    header[4] = 0;
    header[5] = flags;
    PutLittleEndian(header + GranuleOffset, granule, 8);
    PutLittleEndian(header + 14, FSerial, 4);
    PutLittleEndian(header + SequenceOffset, FSequence++, 4);
    // WriteGroup keeps the sum at 255 or less, as it must fit in this byte. It is also the last
    // use of header: each insert below may move the buffer, so the checksum is written through a
    // span taken afterwards.
    header[26] = static_cast<uint8_t>(lacing.size() + carriedLacing.size());
    FOut.insert(FOut.end(), lacing.begin(), lacing.end());
    FOut.insert(FOut.end(), carriedLacing.begin(), carriedLacing.end());
    FOut.insert(FOut.end(), body.begin(), body.end());
    FOut.insert(FOut.end(), carriedBody.begin(), carriedBody.end());
    const std::span<uint8_t> page(FOut.data() + start, FOut.size() - start);
    PutLittleEndian(page.data() + ChecksumOffset, OggVorbisUnit::oggPageChecksum(page), 4);
    ++FPages;
  }

  uint32_t Pages() const { return FPages; }

 private:
  std::vector<uint8_t>& FOut;
  uint32_t FSerial;
  uint32_t FSequence;
  uint32_t FPages = 0;
};

// Packets that start on a fresh page, as lacing values and bytes.
struct TPacketGroup {
  std::vector<uint8_t> lacing;
  std::vector<uint8_t> body;

  // Gives 255, 255, 90 for 600 bytes and 255, 255, 0 for 510. The closing value is written even
  // when it is 0, as without it the packet would run into the next one.
  void Add(std::span<const uint8_t> packet) {
    lacing.insert(lacing.end(), packet.size() / 255, 255);
    lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
    body.insert(body.end(), packet.begin(), packet.end());
  }
};

constexpr uint64_t NoPosition = ~uint64_t{0};

// Fills pages from the front as full as they go; the last page of the last
// group also carries the audio segments, and keeps at least one segment of
// the setup so that those segments stay on the page where the setup ends.
void WriteGroup(TPageWriter& writer, const TPacketGroup& group, const THeaderPages* last) {
  const size_t carried = last != nullptr ? last->carriedLacing.size() : 0;
  const size_t total = group.lacing.size();
  size_t done = 0;
  size_t bodyDone = 0;
  while (true) {
    const size_t left = total - done;
    // With 10 carried segments a page has room for 245 of the group's. A group of 250 gets a page
    // of 249 and a final one of 1 + 10; without the left - 1 all 250 would go on the first page
    // and leave none for the last. At most 254 segments are carried, because the setup's end
    // shared their page, so a single one left over fits beside them.
    const bool final = left <= MostSegments - carried;
    const size_t take = final ? left : std::min(MostSegments, left - 1);
    const std::span<const uint8_t> lacing(group.lacing.data() + done, take);
    size_t bodySize = 0;
    for (uint8_t length : lacing) bodySize += length;
    const std::span<const uint8_t> body(group.body.data() + bodyDone, bodySize);
    // The lacing value before this page tells whether a packet was cut at the boundary. A group's
    // first page starts a packet, so it is not continued.
    const bool continued = done > 0 && group.lacing[done - 1] == 255;
    const bool packetEnds =
        std::any_of(lacing.begin(), lacing.end(), [](uint8_t v) { return v < 255; });
    const uint8_t flags = continued ? ContinuedFlag : 0;
    if (final && last != nullptr) {
      // Only the last-page flag comes from the old page. Its continued flag described the old
      // layout, and flags already holds the one for the new layout.
      writer.Write(flags | (last->lastFlags & LastPageFlag), last->lastGranule, lacing, body,
                   last->carriedLacing, last->carriedBody);
    } else {
      // Header packets hold no audio, so the position is 0 where one ends; all bits set marks a
      // page on which no packet ends.
      writer.Write(flags, packetEnds ? 0 : NoPosition, lacing, body);
    }
    done += take;
    bodyDone += bodySize;
    if (final) return;
  }
}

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

  // Sends the pending run first, or this page would overtake bytes that stand before it. The
  // number is changed in a copy, since the input is read only, and the checksum must follow
  // because it covers the header too.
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

using TCommentEdit = std::function<std::vector<uint8_t>(std::span<const uint8_t> oldPacket)>;
using TByteSink = std::function<void(std::span<const uint8_t>)>;

// Headers are read, checked and laid out in the constructor, so a refusal comes before a sink has
// seen a byte, and the accessors can be asked before WriteTo. The input is held as a view and must
// stay valid until WriteTo returns.
class TCommentHeaderRewrite {
 public:
  TCommentHeaderRewrite(std::span<const uint8_t> ogg, const TCommentEdit& edit);
  bool CommentChanged() const { return FCommentChanged; }
  int64_t SizeChange() const;
  size_t StreamEnd() const { return FStreamEnd; }
  bool WriteTo(const TByteSink& sink) const;

 private:
  using THeaders = THeaderPages;

  std::span<const uint8_t> FOgg;
  // Must stay declared before FStreamEnd: members are initialized in this order, and the
  // initializer of FStreamEnd reads FHeaders->end.
  std::unique_ptr<const THeaders> FHeaders;
  std::vector<uint8_t> FHeaderBytes;
  size_t FStreamEnd = 0;
  // The change in page count modulo 2^32: one page fewer is 0xFFFFFFFF, and adding that to
  // sequence 10 gives 9.
  uint32_t FShift = 0;
  bool FCommentChanged = false;
};

TCommentHeaderRewrite::TCommentHeaderRewrite(std::span<const uint8_t> ogg, const TCommentEdit& edit)
    : FOgg(ogg),
      FHeaders(std::make_unique<THeaders>(ReadHeaderPages(ogg))),
      FStreamEnd(std::max(OggVorbisUnit::oggStreamEnd(ogg), FHeaders->end)) {
  const THeaderPages& headers = *FHeaders;
  const std::vector<uint8_t> comment = edit(headers.comment);
  FCommentChanged = comment != headers.comment;
  std::vector<uint8_t>& out = FHeaderBytes;
  out.insert(out.end(), headers.leading.begin(), headers.leading.end());
  out.insert(out.end(), headers.identificationPage.begin(), headers.identificationPage.end());
  TPageWriter writer(out, headers.serial, headers.identificationSequence + 1);
  // A setup header that began a page of its own begins one again, so that an
  // unchanged page count leaves every later page as it was.
  TPacketGroup first;
  first.Add(comment);
  if (headers.setupStartsPage) {
    WriteGroup(writer, first, nullptr);
    TPacketGroup second;
    second.Add(headers.setup);
    WriteGroup(writer, second, &headers);
  } else {
    first.Add(headers.setup);
    WriteGroup(writer, first, &headers);
  }
  FShift = writer.Pages() - headers.pageCount;
}

// Both sizes count from the first byte of the input, leading bytes included, and renumbering keeps
// a page's size, so this is the change of the whole stream.
int64_t TCommentHeaderRewrite::SizeChange() const {
  return static_cast<int64_t>(FHeaderBytes.size()) - static_cast<int64_t>(FHeaders->end);
}

bool TCommentHeaderRewrite::WriteTo(const TByteSink& sink) const {
  sink(FHeaderBytes);
  const THeaderPages& headers = *FHeaders;
  TRestCopier copier(FOgg, sink);
  bool laterStreams = false;
  bool linkEnded = (headers.lastFlags & LastPageFlag) != 0;
  size_t at = headers.end;
  while (at < FStreamEnd) {
    const std::optional<OggPageHeader> page = GoodPageAt(FOgg, at);
    if (!page) {
      // Bytes that form no whole page are passed on unchanged up to the next capture. Searching
      // from at + 1 keeps the loop moving.
      const size_t next = OggVorbisUnit::nextOggCapture(FOgg, at + 1);
      copier.Keep(at, next);
      at = next;
      continue;
    }
    laterStreams = laterStreams || page->firstOfStream();
    // A later link may reuse the serial number, so it counts as ours only up to the first link's
    // last page. linkEnded is updated after the page is handled, so that last page is still
    // renumbered.
    const bool ours = page->serial == headers.serial && !linkEnded;
    if (ours && FShift != 0) {
      copier.Renumber(*page, page->sequence + FShift);
    } else {
      copier.Keep(at, at + page->size());
    }
    linkEnded = linkEnded || (ours && (page->flags & LastPageFlag) != 0);
    at += page->size();
  }
  // What follows the stream's end is kept too, and the flush sends the run that is still pending.
  copier.Keep(at, FOgg.size());
  copier.Flush();
  return laterStreams;
}

}  // namespace

TWholeRewrite WholeCommentRewrite(std::span<const uint8_t> ogg,
                                  const std::optional<TLoopTag>& loop) {
  const TCommentHeaderRewrite rewrite(ogg, [&](std::span<const uint8_t> packet) {
    return CommentPacketBytes(WithLoopComments(ParseCommentPacket(packet), loop));
  });
  TWholeRewrite result;
  result.changed = rewrite.CommentChanged();
  result.sizeChange = rewrite.SizeChange();
  result.streamEnd = rewrite.StreamEnd();
  // The bytes are collected even when changed is false, so the result holds the full stream either
  // way.
  result.laterStreams = rewrite.WriteTo([&](std::span<const uint8_t> piece) {
    result.bytes.insert(result.bytes.end(), piece.begin(), piece.end());
  });
  return result;
}

}  // namespace whole_rewrite
