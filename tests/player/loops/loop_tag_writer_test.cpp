// The loop-tag writer on streams laid out the ways real files are: the
// comment header on one page with the setup header, spanning several pages,
// on a page of its own, and a setup header whose last page also carries audio
// packets. Each rewrite is checked against the original through the Ogg and
// Vorbis libraries: the comment packet byte for byte, every other packet
// unchanged, the pages well formed, the decoded PCM identical, and the loop
// read back by the player's own reader.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stream.h"
#include "player/feeder/loop_tags.h"
#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"
#include "player/loops/loop_tag_file.h"
#include "tests/player/loops/decoded_loop.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/temp_file.h"

namespace {

namespace ov = OggVorbisUnit;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kFrames = 44100;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
constexpr TLoopTag kLoop{1000, 20000};
const std::string kLoopStart = "LOOPSTART=1000";
const std::string kLoopLength = "LOOPLENGTH=20000";

const Bytes& Source() {
  test_support::ensureDecoderLibraries();
  static const Bytes source = test_support::makeOgg({.frames = kFrames});
  return source;
}

// A comment header written from its parts, the way the format lays it out.
Bytes CommentPacket(const std::string& vendor, const std::vector<std::string>& comments,
                    const std::string& trailer) {
  Bytes out = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const auto put32 = [&](size_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
  };
  const auto putText = [&](const std::string& text) {
    put32(text.size());
    out.insert(out.end(), text.begin(), text.end());
  };
  putText(vendor);
  put32(comments.size());
  for (const std::string& comment : comments) putText(comment);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

struct Packet {
  Bytes bytes;
  int64_t granule = -1;
  friend bool operator==(const Packet&, const Packet&) = default;
};

// The Ogg library's page reader over a whole file.
class WholeFileSync {
 public:
  explicit WholeFileSync(const Bytes& file) {
    ov::ogg_sync_init(&FSync);
    char* buffer = ov::ogg_sync_buffer(&FSync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ov::ogg_sync_wrote(&FSync, static_cast<long>(file.size()));
  }
  ~WholeFileSync() { ov::ogg_sync_clear(&FSync); }
  WholeFileSync(const WholeFileSync&) = delete;
  WholeFileSync& operator=(const WholeFileSync&) = delete;

  ogg_sync_state* State() { return &FSync; }

 private:
  ogg_sync_state FSync;
};

// Every packet of every stream in file order, through the Ogg library; a
// hole in a stream's pages fails the test.
std::vector<Packet> PacketsOf(const Bytes& file) {
  WholeFileSync sync(file);
  ogg_stream_state stream;
  bool streamOpen = false;
  std::vector<Packet> packets;
  ogg_page page;
  while (ov::ogg_sync_pageout(sync.State(), &page) == 1) {
    if (ov::ogg_page_bos(&page) != 0) {
      if (streamOpen) ov::ogg_stream_clear(&stream);
      ov::ogg_stream_init(&stream, ov::ogg_page_serialno(&page));
      streamOpen = true;
    }
    EXPECT_EQ(ov::ogg_stream_pagein(&stream, &page), 0);
    ogg_packet packet;
    int result;
    while ((result = ov::ogg_stream_packetout(&stream, &packet)) != 0) {
      EXPECT_EQ(result, 1) << "a hole after packet " << packets.size();
      if (result == 1) {
        packets.push_back({Bytes(packet.packet, packet.packet + packet.bytes), packet.granulepos});
      }
    }
  }
  if (streamOpen) ov::ogg_stream_clear(&stream);
  return packets;
}

// Every byte of the file lies in a page with a correct checksum, and each
// stream's pages are numbered without a gap.
void ExpectWellFormedPages(const Bytes& file) {
  WholeFileSync sync(file);
  ogg_page page;
  long expected = 0;
  size_t covered = 0;
  long step;
  while ((step = ov::ogg_sync_pageseek(sync.State(), &page)) != 0) {
    ASSERT_GT(step, 0) << "bytes outside a good page at " << covered;
    covered += static_cast<size_t>(step);
    Bytes copy(page.header, page.header + page.header_len);
    copy.insert(copy.end(), page.body, page.body + page.body_len);
    ogg_page check{copy.data(), page.header_len, copy.data() + page.header_len, page.body_len};
    ov::ogg_page_checksum_set(&check);
    EXPECT_EQ(0, std::memcmp(copy.data() + 22, page.header + 22, 4)) << "page at " << covered;
    if (ov::ogg_page_bos(&page) != 0) expected = 0;
    EXPECT_EQ(ov::ogg_page_pageno(&page), expected++);
  }
  EXPECT_EQ(covered, file.size());
}

// How a fixture's header packets lie on pages.
enum class Layout {
  Encoder,           // comment and setup together, flushed: the setup ends its page
  CommentOwnPage,    // the comment flushed on its own, then the setup
  SetupSharesAudio,  // the setup's last page filled up with the first audio packets
};

// The source's audio with another comment header, paged again through the
// Ogg library. Every audio packet gets its granule position from the block
// sizes, the last one the source's, as an encoder gives them.
Bytes Repaged(const Bytes& comment, Layout layout) {
  const std::vector<Packet> packets = PacketsOf(Source());
  vorbis_info info;
  vorbis_comment comments;
  ov::vorbis_info_init(&info);
  ov::vorbis_comment_init(&comments);
  ogg_stream_state stream;
  ov::ogg_stream_init(&stream, 7);
  Bytes out;
  const auto drain = [&](int (*next)(ogg_stream_state*, ogg_page*)) {
    ogg_page page;
    while (next(&stream, &page) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  int64_t granule = 0;
  long previousBlock = -1;
  for (size_t i = 0; i < packets.size(); ++i) {
    Bytes bytes = i == 1 ? comment : packets[i].bytes;
    ogg_packet packet{bytes.data(),
                      static_cast<long>(bytes.size()),
                      i == 0,
                      i + 1 == packets.size(),
                      0,
                      static_cast<ogg_int64_t>(i)};
    if (i < 3) {
      // The source's own headers tell the block sizes, whatever comment is written.
      Bytes header = packets[i].bytes;
      ogg_packet known = packet;
      known.packet = header.data();
      known.bytes = static_cast<long>(header.size());
      EXPECT_EQ(ov::vorbis_synthesis_headerin(&info, &comments, &known), 0);
    } else {
      const long block = ov::vorbis_packet_blocksize(&info, &packet);
      if (previousBlock >= 0) granule += (previousBlock + block) / 4;
      previousBlock = block;
      packet.granulepos = i + 1 == packets.size() ? packets[i].granule : granule;
    }
    ov::ogg_stream_packetin(&stream, &packet);
    const bool flush = i == 0 || (i == 1 && layout == Layout::CommentOwnPage) ||
                       (i == 2 && layout != Layout::SetupSharesAudio);
    drain(flush ? ov::ogg_stream_flush : ov::ogg_stream_pageout);
  }
  drain(ov::ogg_stream_flush);
  ov::ogg_stream_clear(&stream);
  ov::vorbis_comment_clear(&comments);
  ov::vorbis_info_clear(&info);
  return out;
}

// Everything the rewrite must keep, and the comment packet it must write.
void ExpectRewritten(const Bytes& before, const Bytes& after, const Bytes& wantedComment,
                     std::optional<SampleLoop> wantedLoop) {
  ExpectWellFormedPages(after);
  std::vector<Packet> oldPackets = PacketsOf(before);
  std::vector<Packet> newPackets = PacketsOf(after);
  ASSERT_EQ(newPackets.size(), oldPackets.size());
  EXPECT_TRUE(newPackets[1].bytes == wantedComment) << "the comment packet differs";
  oldPackets.erase(oldPackets.begin() + 1);
  newPackets.erase(newPackets.begin() + 1);
  EXPECT_TRUE(newPackets == oldPackets) << "a packet other than the comments changed";
  EXPECT_TRUE(test_support::referenceDecode(after).pcmBytes() ==
              test_support::referenceDecode(before).pcmBytes())
      << "the decoded PCM changed";
  EXPECT_EQ(DecodedLoop(after), wantedLoop);
}

struct Shape {
  const char* name;
  Layout layout;
  std::string vendor;
  std::vector<std::string> comments;
  std::string trailer;
  std::vector<std::string> afterSet;
  std::vector<std::string> afterClear;
  // The audio pages keep their bytes unless the header pages' count changes.
  bool pageCountChanges = false;
};

std::vector<Shape> Shapes() {
  const std::string cover = "COVERART=" + std::string(100'000, 'Q');
  const std::string bigLoopEnd = "LOOPEND=" + std::string(70'000, '1');
  const std::vector<std::string> odd = {
      "no equals sign", "\xff\xfe\x80=bytes", "TITLE=\xe9t\xe9 (Latin-1)",
      "loopend=100",    "LOOPSTARTX=1",       "Loop_Start=5",
      "LOOPLENGTH=7",   "LoopStart=3",        "LOOP START=2",
      "loop_end=9",     "LOOPSTART"};
  const std::vector<std::string> oddKept = {
      "no equals sign", "\xff\xfe\x80=bytes", "TITLE=\xe9t\xe9 (Latin-1)",
      "LOOPSTARTX=1",   "LOOP START=2",       "LOOPSTART"};
  std::vector<std::string> oddSet = oddKept;
  oddSet.insert(oddSet.begin() + 3, {kLoopStart, kLoopLength});
  return {
      {"comments on one page with the setup",
       Layout::Encoder,
       "vendor one",
       {"TITLE=テスト", "ARTIST=someone"},
       "\x01",
       {"TITLE=テスト", "ARTIST=someone", kLoopStart, kLoopLength},
       {"TITLE=テスト", "ARTIST=someone"}},
      {"comments spanning pages",
       Layout::Encoder,
       "vendor two",
       {"TITLE=a", cover, "LOOPSTART=1", "LOOPLENGTH=2"},
       "\x01",
       {"TITLE=a", cover, kLoopStart, kLoopLength},
       {"TITLE=a", cover}},
      {"comments on a page of their own",
       Layout::CommentOwnPage,
       "vendor three",
       {"TITLE=a"},
       "\x01",
       {"TITLE=a", kLoopStart, kLoopLength},
       {"TITLE=a"}},
      {"setup sharing its last page with audio",
       Layout::SetupSharesAudio,
       "vendor four",
       {"TITLE=a", "LOOP_END=5"},
       "\x01",
       {"TITLE=a", kLoopStart, kLoopLength},
       {"TITLE=a"}},
      {"spanning comments and a setup sharing its page",
       Layout::SetupSharesAudio,
       "vendor five",
       {cover},
       "\x01",
       {cover, kLoopStart, kLoopLength},
       {cover}},
      {"odd comments, names in any case, padding after the framing bit", Layout::Encoder,
       "\xc3\xa9 vendor \xff", odd, std::string("\x01\x00\x00\x00", 4), oddSet, oddKept},
      {"a big loop comment removed, fewer header pages",
       Layout::Encoder,
       "vendor six",
       {"TITLE=a", bigLoopEnd},
       "\x01",
       {"TITLE=a", kLoopStart, kLoopLength},
       {"TITLE=a"},
       true},
  };
}

// The bytes after the first link's header pages.
Bytes AudioPages(const Bytes& file) {
  size_t at = 0;
  int packetsDone = 0;
  while (packetsDone < 3) {
    const size_t segments = file.at(at + 26);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
      const uint8_t lacing = file.at(at + 27 + i);
      body += lacing;
      if (lacing < 255) ++packetsDone;
    }
    at += 27 + segments + body;
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
}

TEST(LoopTagWriter, SetAndClearKeepEverythingButTheLoopComments) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const Bytes original =
        Repaged(CommentPacket(shape.vendor, shape.comments, shape.trailer), shape.layout);
    const Bytes set = RewriteLoopTags(original, kLoop, kFrames);
    ExpectRewritten(original, set, CommentPacket(shape.vendor, shape.afterSet, shape.trailer),
                    SampleLoop{kLoop.start, kLoop.start + kLoop.length});
    const Bytes cleared = RewriteLoopTags(original, std::nullopt, kFrames);
    ExpectRewritten(original, cleared, CommentPacket(shape.vendor, shape.afterClear, shape.trailer),
                    std::nullopt);
    if (!shape.pageCountChanges) {
      EXPECT_TRUE(AudioPages(set) == AudioPages(original)) << "the audio pages changed";
      EXPECT_TRUE(AudioPages(cleared) == AudioPages(original)) << "the audio pages changed";
    }
  }
}

// The decoder starts after the page on which the headers end, so audio
// packets sharing the setup's last page are not played; moving them to a
// page of their own, as a plain re-paging of the headers does, would play
// them. The writer keeps them where they were.
TEST(LoopTagWriter, AudioOnTheSetupsLastPageStaysThere) {
  const Bytes comment = CommentPacket("v", {"TITLE=a"}, "\x01");
  const Bytes shared = Repaged(comment, Layout::SetupSharesAudio);
  const Bytes plain = Repaged(comment, Layout::Encoder);
  const auto packetBytes = [](const Bytes& file) {
    std::vector<Bytes> bytes;
    for (const Packet& packet : PacketsOf(file)) bytes.push_back(packet.bytes);
    return bytes;
  };
  ASSERT_TRUE(packetBytes(plain) == packetBytes(shared));
  ASSERT_FALSE(test_support::referenceDecode(plain).pcmBytes() ==
               test_support::referenceDecode(shared).pcmBytes())
      << "the fixture does not show what re-paging changes";

  const Bytes set = RewriteLoopTags(shared, kLoop, kFrames);
  EXPECT_TRUE(test_support::referenceDecode(set).pcmBytes() ==
              test_support::referenceDecode(shared).pcmBytes());
}

TEST(LoopTagWriter, SetClearAndSetAgain) {
  const Bytes comment = CommentPacket("v", {"A=1", "loop_start=4", "B=2"}, "\x01");
  const Bytes original = Repaged(comment, Layout::SetupSharesAudio);
  const Bytes set = RewriteLoopTags(original, kLoop, kFrames);
  EXPECT_TRUE(RewriteLoopTags(set, kLoop, kFrames) == set) << "setting the same loop again";
  const Bytes cleared = RewriteLoopTags(set, std::nullopt, kFrames);
  ExpectRewritten(original, cleared, CommentPacket("v", {"A=1", "B=2"}, "\x01"), std::nullopt);
  const Bytes whole = RewriteLoopTags(cleared, TLoopTag{5, kFrames - 5}, kFrames);
  ExpectRewritten(original, whole,
                  CommentPacket("v", {"A=1", "B=2", "LOOPSTART=5", "LOOPLENGTH=44095"}, "\x01"),
                  SampleLoop{5, kFrames});
}

// Pages laid out as the encoder lays them out come back the same when the
// comments do.
TEST(LoopTagWriter, ClearingAnUntaggedEncoderFileGivesItsBytesBack) {
  const Bytes untagged[] = {
      Source(),
      test_support::makeOgg({.frames = 4410, .tags = {{"COVERART", std::string(100'000, 'Q')}}}),
  };
  for (const Bytes& file : untagged) {
    EXPECT_TRUE(RewriteLoopTags(file, std::nullopt, 0) == file);
  }
}

TEST(LoopTagWriter, ClearTakesTheFirstLinkOfAChainedFile) {
  const std::vector<test_support::FixtureOptions> links = {
      {.frames = 4410, .tags = {{"LOOPSTART", "10"}, {"TITLE", "one"}}},
      {.frames = 4410, .firstTone = 3, .tags = {{"LOOPSTART", "20"}}}};
  const Bytes chained = test_support::makeChainedOgg(links);
  const Bytes cleared = RewriteLoopTags(chained, std::nullopt, 4410);
  ExpectWellFormedPages(cleared);
  std::vector<Packet> oldPackets = PacketsOf(chained);
  std::vector<Packet> newPackets = PacketsOf(cleared);
  ASSERT_EQ(newPackets.size(), oldPackets.size());
  EXPECT_EQ(newPackets[1].bytes.size() + std::string("LOOPSTART=10").size() + 4,
            oldPackets[1].bytes.size());
  oldPackets.erase(oldPackets.begin() + 1);
  newPackets.erase(newPackets.begin() + 1);
  EXPECT_TRUE(newPackets == oldPackets) << "the second link's comment too is kept";
  EXPECT_TRUE(test_support::referenceDecode(cleared).pcmBytes() ==
              test_support::referenceDecode(chained).pcmBytes());
}

// The first pages of two streams interleaved, as a multiplexed file has them.
Bytes Interleaved() {
  const Bytes one = Source();
  const Bytes two = test_support::makeOgg({.frames = 4410, .serial = 9});
  const auto firstPage = [](const Bytes& file) {
    size_t body = 0;
    for (size_t i = 0; i < file[26]; ++i) body += file[27 + i];
    return 27 + file[26] + body;
  };
  Bytes out(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(firstPage(one)));
  out.insert(out.end(), two.begin(), two.begin() + static_cast<std::ptrdiff_t>(firstPage(two)));
  out.insert(out.end(), one.begin() + static_cast<std::ptrdiff_t>(firstPage(one)), one.end());
  out.insert(out.end(), two.begin() + static_cast<std::ptrdiff_t>(firstPage(two)), two.end());
  return out;
}

Bytes NotVorbis() {
  Bytes bytes = Source();
  bytes[28 + 6] = 'X';  // the last letter of "vorbis" in the identification header
  test_support::repairOggPageChecksums(bytes);
  return bytes;
}

TEST(LoopTagWriter, RefusesWhatItCannotWriteSafely) {
  struct Case {
    const char* name;
    Bytes file;
    std::optional<TLoopTag> loop;
    const char* message;
  };
  const std::vector<test_support::FixtureOptions> links = {{.frames = 4410}, {.frames = 4410}};
  const Bytes noFraming = Repaged(CommentPacket("v", {"A=1"}, ""), Layout::Encoder);
  const Bytes zeroFraming =
      Repaged(CommentPacket("v", {"A=1"}, std::string(1, '\0')), Layout::Encoder);
  const Case cases[] = {
      {"a negative start", Source(), TLoopTag{-1, 10}, "lies outside"},
      {"a length of 0", Source(), TLoopTag{0, 0}, "lies outside"},
      {"a negative length", Source(), TLoopTag{10, -5}, "lies outside"},
      {"one sample beyond the end", Source(), TLoopTag{1, kFrames}, "lies outside"},
      {"a start at the end", Source(), TLoopTag{kFrames, 1}, "lies outside"},
      {"a sum beyond 64 bits", Source(), TLoopTag{INT64_MAX, INT64_MAX}, "lies outside"},
      {"set on a chained file", test_support::makeChainedOgg(links), kLoop, "chained"},
      {"no Ogg at all", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, kLoop, "not an Ogg Vorbis"},
      {"an empty file", Bytes{}, std::nullopt, "not an Ogg Vorbis"},
      {"an Ogg stream of another codec", NotVorbis(), std::nullopt, "not an Ogg Vorbis"},
      {"cut inside the setup header", Bytes(Source().begin(), Source().begin() + 2000),
       std::nullopt, "damaged"},
      {"a second stream among the headers", Interleaved(), std::nullopt, "interleaved"},
      {"a comment header without framing bit", noFraming, std::nullopt, "framing bit"},
      {"a framing byte of 0", zeroFraming, kLoop, "framing bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      RewriteLoopTags(c.file, c.loop, kFrames);
      ADD_FAILURE() << "not refused";
    } catch (const ELoopTagError& error) {
      const std::string message = error.Message();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// The audio on the setup's last page is not played, so the stream holds
// fewer samples than its last granule position claims.
TEST(LoopTagWriter, FileWrapperTakesTheLengthTheDecoderReallyDecodes) {
  const Bytes original = Repaged(CommentPacket("v", {"A=1"}, "\x01"), Layout::SetupSharesAudio);
  const int64_t decoded = test_support::referenceDecode(original).links.at(0).frames();
  ASSERT_LT(decoded, kFrames) << "the fixture's granule does not claim more than it holds";
  const test_support::TempFile file(original);
  // A loop to the last sample is taken and one a sample longer refused.
  const TLoopTag toTheEnd{100, decoded - 100};
  EXPECT_THROW(WriteLoopTags(file.path(), TLoopTag{100, decoded - 99}), ELoopTagError);
  EXPECT_TRUE(ReadFile(file.path()) == original);
  WriteLoopTags(file.path(), toTheEnd);
  EXPECT_TRUE(ReadFile(file.path()) == RewriteLoopTags(original, toTheEnd, kFrames));
  EXPECT_THROW(WriteLoopTags(file.path() + ".missing", std::nullopt), ELoopTagError);
}

}  // namespace
