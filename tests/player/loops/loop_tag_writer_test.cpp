// The loop-tag writer on streams laid out the ways real files are: the
// comment header on one page with the setup header, spanning several pages,
// on a page of its own, and a setup header whose last page also carries audio
// packets. Each rewrite is checked against the original through the Ogg and
// Vorbis libraries: the comment packet byte for byte, every other packet
// unchanged, the pages well formed, the decoded PCM identical, and the loop
// read back by the player's own reader. Over a table of layouts, sizes and
// damaged headers, what it writes (or refuses) is also compared byte for byte
// with what the writer that built its packets whole wrote.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "decoder/ogg_pages.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stream.h"
#include "player/feeder/loop_tags.h"
#include "player/loops/loop_tag_edit.h"
#include "player/loops/loop_tag_error.h"
#include "player/loops/loop_tag_file.h"
#include "tests/player/loops/comment_pages.h"
#include "tests/player/loops/decoded_loop.h"
#include "tests/player/loops/whole_comment_rewrite.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/first_difference.h"
#include "tests/support/hostile_files.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/temp_file.h"

namespace {

namespace ov = OggVorbisUnit;
using Bytes = std::vector<uint8_t>;

// The length asked of the fixtures and handed to RewriteLoopTags as the limit a loop must stay
// within: start plus length may reach 44100 but not pass it.
constexpr int64_t kFrames = 44100;

// Reads in binary so that no byte is translated. The default-constructed second iterator marks the
// end of the stream, and a file that can't be opened gives an empty vector.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// A tag holds a start and a length, while SampleLoop holds a start and an end, so this loop is
// read back as 1000 to 21000.
constexpr TLoopTag kLoop{1000, 20000};
// These two texts must agree with kLoop; the expected comment lists are built from them, not from
// the numbers.
const std::string kLoopStart = "LOOPSTART=1000";
const std::string kLoopLength = "LOOPLENGTH=20000";

// The libraries are loaded before the fixture is first built. The file is built once and returned
// by reference, so two calls in one expression, as in Bytes(Source().begin(), Source().begin() +
// 2000), give iterators into the same vector.
const Bytes& Source() {
  test_support::ensureDecoderLibraries();
  static const Bytes source = test_support::makeOgg({.frames = kFrames});
  return source;
}

using comment_pages::CommentPacket;

struct Packet {
  Bytes bytes;
  // The Ogg library gives -1 for a packet that isn't the last to end on its page. Comparing
  // granules therefore also notices a packet that moved to another page, even when its bytes are
  // the same.
  int64_t granule = -1;
  friend bool operator==(const Packet&, const Packet&) = default;
};

// The Ogg library's page reader over a whole file.
class WholeFileSync {
 public:
  // The whole file goes into the library's buffer in one piece, so the callers' loops need no
  // refill. The pages handed out point into that buffer and are valid only while this object
  // lives.
  explicit WholeFileSync(const Bytes& file) {
    ov::ogg_sync_init(&FSync);
    char* buffer = ov::ogg_sync_buffer(&FSync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ov::ogg_sync_wrote(&FSync, static_cast<long>(file.size()));
  }
  ~WholeFileSync() { ov::ogg_sync_clear(&FSync); }
  // The state owns a raw buffer that the destructor frees; a copy would free it a second time.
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
  // Any result but 1 ends the loop, the end of the data as well as bytes that are out of sync.
  // ExpectWellFormedPages is the check that the pages cover the whole file, and ExpectRewritten
  // runs it first.
  while (ov::ogg_sync_pageout(sync.State(), &page) == 1) {
    // A page that begins a stream starts a new link, so the old state is dropped and one is set up
    // for the new serial number. One state is kept at a time: streams may follow each other, but
    // not interleave, since pagein rejects a page with another serial number.
    if (ov::ogg_page_bos(&page) != 0) {
      if (streamOpen) ov::ogg_stream_clear(&stream);
      ov::ogg_stream_init(&stream, ov::ogg_page_serialno(&page));
      streamOpen = true;
    }
    EXPECT_EQ(ov::ogg_stream_pagein(&stream, &page), 0);
    ogg_packet packet;
    int result;
    // The library returns 1 for a packet, 0 when it needs another page and -1 for a gap. After a
    // gap the loop goes on, so the packets behind it are still collected.
    while ((result = ov::ogg_stream_packetout(&stream, &packet)) != 0) {
      EXPECT_EQ(result, 1) << "a hole after packet " << packets.size();
      if (result == 1) {
        // The bytes are copied because the library's pointer refers to the stream's own storage,
        // which later calls reuse.
        packets.push_back({Bytes(packet.packet, packet.packet + packet.bytes), packet.granulepos});
      }
    }
  }
  // Without a first page the state was never initialised and must not be cleared.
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
  // The step is positive for a page found, with its length; negative for bytes skipped to get back
  // in sync; and 0 when no complete page is left.
  while ((step = ov::ogg_sync_pageseek(sync.State(), &page)) != 0) {
    // A failed assertion leaves this function only; the caller carries on with its other checks.
    ASSERT_GT(step, 0) << "bytes outside a good page at " << covered;
    covered += static_cast<size_t>(step);
    // The checksum is computed on a copy, because the library writes its result into the header it
    // is given, and the original is needed for the comparison. The field lies in bytes 22 to 25 of
    // the header.
    Bytes copy(page.header, page.header + page.header_len);
    copy.insert(copy.end(), page.body, page.body + page.body_len);
    ogg_page check{copy.data(), page.header_len, copy.data() + page.header_len, page.body_len};
    ov::ogg_page_checksum_set(&check);
    // The page's length has already been added to the count, so the message names the offset at
    // which the page ends.
    EXPECT_EQ(0, std::memcmp(copy.data() + 22, page.header + 22, 4)) << "page at " << covered;
    // Each link of a chained file numbers its pages from 0 again.
    if (ov::ogg_page_bos(&page) != 0) expected = 0;
    EXPECT_EQ(ov::ogg_page_pageno(&page), expected++);
  }
  // A page cut off at the end makes the loop stop with a step of 0, and shows up here as bytes not
  // covered.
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
  // Packet 0 is the identification header, 1 the comment header, 2 the setup header, and the audio
  // follows. The given comment may be damaged on purpose: it goes into the stream as it is and is
  // never parsed here.
  const std::vector<Packet> packets = PacketsOf(Source());
  vorbis_info info;
  vorbis_comment comments;
  ov::vorbis_info_init(&info);
  ov::vorbis_comment_init(&comments);
  ogg_stream_state stream;
  ov::ogg_stream_init(&stream, 7);
  Bytes out;
  // Takes either ogg_stream_pageout, which gives a page once enough data has gathered, or
  // ogg_stream_flush, which forces out what is there. The choice between them is what makes the
  // layouts differ.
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
      // The copy keeps the flag that marks the first packet, which the library demands of the
      // identification header; only the bytes are swapped for the source's.
      ogg_packet known = packet;
      known.packet = header.data();
      known.bytes = static_cast<long>(header.size());
      EXPECT_EQ(ov::vorbis_synthesis_headerin(&info, &comments, &known), 0);
    } else {
      const long block = ov::vorbis_packet_blocksize(&info, &packet);
      // Two neighbouring blocks overlap, and decoding the second completes a quarter of their
      // summed sizes. Blocks of 256 and 2048 give (256 + 2048) / 4 = 576 samples, two of 2048 give
      // 1024. The first audio packet completes none, so the granule stays at 0 for it.
      if (previousBlock >= 0) granule += (previousBlock + block) / 4;
      previousBlock = block;
      // The last granule can lie below the sum of the blocks, since it marks where the sound ends
      // inside the last block; the source's value keeps that cut.
      packet.granulepos = i + 1 == packets.size() ? packets[i].granule : granule;
    }
    ov::ogg_stream_packetin(&stream, &packet);
    // The first header has a page of its own in every layout. Encoder flushes again after the
    // setup, CommentOwnPage after the comment and after the setup, and SetupSharesAudio not at
    // all, so its setup waits in the stream until audio packets fill the page.
    const bool flush = i == 0 || (i == 1 && layout == Layout::CommentOwnPage) ||
                       (i == 2 && layout != Layout::SetupSharesAudio);
    drain(flush ? ov::ogg_stream_flush : ov::ogg_stream_pageout);
  }
  // Writes out what the last pageout may have held back.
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
  // Must hold before packet 1 is indexed and erased below.
  ASSERT_EQ(newPackets.size(), oldPackets.size());
  EXPECT_TRUE(newPackets[1].bytes == wantedComment) << "the comment packet differs";
  // With the first comment packet taken out of both lists, the rest can be compared whole, bytes
  // and granule positions together. In a chained file this leaves the later links' comment packets
  // in the comparison.
  oldPackets.erase(oldPackets.begin() + 1);
  newPackets.erase(newPackets.begin() + 1);
  EXPECT_TRUE(newPackets == oldPackets) << "a packet other than the comments changed";
  EXPECT_TRUE(test_support::referenceDecode(after).pcmBytes() ==
              test_support::referenceDecode(before).pcmBytes())
      << "the decoded PCM changed";
  // An empty wantedLoop demands that the player's reader finds no loop.
  EXPECT_EQ(DecodedLoop(after), wantedLoop);
}

// One fixture and what must become of it: the comment list it is built from, then the lists
// expected after setting kLoop and after clearing.
struct Shape {
  const char* name;
  Layout layout;
  std::string vendor;
  std::vector<std::string> comments;
  // The bytes after the last comment. The lowest bit of the first one is the framing bit; anything
  // behind it is padding that the rewrite must carry over.
  std::string trailer;
  std::vector<std::string> afterSet;
  std::vector<std::string> afterClear;
  // The audio pages keep their bytes unless the header pages' count changes.
  bool pageCountChanges = false;
};

std::vector<Shape> Shapes() {
  // A page holds at most 255 lacing values of 255, which is 65,025 bytes. This comment is 100,009
  // bytes long and so needs more than one page.
  const std::string cover = "COVERART=" + std::string(100'000, 'Q');
  // At 70,008 bytes this comment is larger than a page by itself, so removing it lowers the number
  // of header pages and the audio pages get new numbers.
  const std::string bigLoopEnd = "LOOPEND=" + std::string(70'000, '1');
  // Names count as loop comments in any case and with or without the underscore, but only when the
  // whole name before the equals sign matches. LOOPSTARTX=1, a name with a space in it and a bare
  // LOOPSTART without an equals sign are therefore kept.
  const std::vector<std::string> odd = {
      "no equals sign", "\xff\xfe\x80=bytes", "TITLE=\xe9t\xe9 (Latin-1)",
      "loopend=100",    "LOOPSTARTX=1",       "Loop_Start=5",
      "LOOPLENGTH=7",   "LoopStart=3",        "LOOP START=2",
      "loop_end=9",     "LOOPSTART"};
  const std::vector<std::string> oddKept = {
      "no equals sign", "\xff\xfe\x80=bytes", "TITLE=\xe9t\xe9 (Latin-1)",
      "LOOPSTARTX=1",   "LOOP START=2",       "LOOPSTART"};
  std::vector<std::string> oddSet = oddKept;
  // The new pair takes the place of the first loop comment removed. Here that is "loopend=100" at
  // index 3, so the pair lands before LOOPSTARTX=1. Where there was none, it goes to the end of
  // the list.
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
  // Walks the pages by hand: a 27-byte header with the number of lacing values in byte 26, then
  // those values, then the body, whose length is their sum. An identification header of 30 bytes
  // gives a page of 27 + 1 + 30 = 58 bytes.
  size_t at = 0;
  int packetsDone = 0;
  while (packetsDone < 3) {
    const size_t segments = file.at(at + 26);
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) {
      const uint8_t lacing = file.at(at + 27 + i);
      body += lacing;
      // A lacing value below 255 ends a packet; one of 255 continues it, even across a page. A
      // packet whose length is a multiple of 255 ends in a 0, which counts here too.
      if (lacing < 255) ++packetsDone;
    }
    // The page is skipped whole, so audio packets sharing the setup's last page aren't part of the
    // result. The count may pass 3 on such a page.
    at += 27 + segments + body;
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
}

TEST(LoopTagWriter, SetAndClearKeepEverythingButTheLoopComments) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    const Bytes original =
        Repaged(CommentPacket(shape.vendor, shape.comments, shape.trailer), shape.layout);
    // Both rewrites start from the original, so clearing is tested on the fixture's own loop
    // comments and not on those just set.
    const Bytes set = RewriteLoopTags(original, kLoop, kFrames);
    ExpectRewritten(original, set, CommentPacket(shape.vendor, shape.afterSet, shape.trailer),
                    SampleLoop{kLoop.start, kLoop.start + kLoop.length});
    const Bytes cleared = RewriteLoopTags(original, std::nullopt, kFrames);
    ExpectRewritten(original, cleared, CommentPacket(shape.vendor, shape.afterClear, shape.trailer),
                    std::nullopt);
    // As long as the headers take as many pages as before, the audio pages keep their numbers and
    // so their checksums. Otherwise both change, and only the packets can be compared.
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
  // Leaves the granule positions out. The two layouts end their pages after different packets, so
  // comparing whole Packet values would fail although the audio is the same.
  const auto packetBytes = [](const Bytes& file) {
    std::vector<Bytes> bytes;
    for (const Packet& packet : PacketsOf(file)) bytes.push_back(packet.bytes);
    return bytes;
  };
  // The next two checks prove the fixture: the same packets on other pages decode to other PCM.
  // Without that difference the test would pass for a writer that moves the audio.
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
  // The pair already stands where it would be put, so a second rewrite must give the same bytes.
  EXPECT_TRUE(RewriteLoopTags(set, kLoop, kFrames) == set) << "setting the same loop again";
  // Clears the file that was set, yet compares it with the original: the detour through the set
  // file must leave no trace but the missing loop comment.
  const Bytes cleared = RewriteLoopTags(set, std::nullopt, kFrames);
  ExpectRewritten(original, cleared, CommentPacket("v", {"A=1", "B=2"}, "\x01"), std::nullopt);
  // The longest loop allowed from sample 5: 5 + 44095 = 44100. The cleared file has no loop
  // comment left, so the pair is expected after B=2.
  const Bytes whole = RewriteLoopTags(cleared, TLoopTag{5, kFrames - 5}, kFrames);
  ExpectRewritten(original, whole,
                  CommentPacket("v", {"A=1", "B=2", "LOOPSTART=5", "LOOPLENGTH=44095"}, "\x01"),
                  SampleLoop{5, kFrames});
}

// Pages laid out as the encoder lays them out come back the same when the
// comments do.
TEST(LoopTagWriter, ClearingAnUntaggedEncoderFileGivesItsBytesBack) {
  // The second file's comment spans pages, so the writer has to split it at the same places as the
  // encoder.
  const Bytes untagged[] = {
      Source(),
      test_support::makeOgg({.frames = 4410, .tags = {{"COVERART", std::string(100'000, 'Q')}}}),
  };
  for (const Bytes& file : untagged) {
    // Clearing has no loop to check, so a length of 0 is accepted.
    EXPECT_TRUE(RewriteLoopTags(file, std::nullopt, 0) == file);
  }
}

TEST(LoopTagWriter, ClearTakesTheFirstLinkOfAChainedFile) {
  // Both links carry a LOOPSTART. Only with a loop comment in the second one can the test tell
  // whether the writer touched it.
  const std::vector<test_support::FixtureOptions> links = {
      {.frames = 4410, .tags = {{"LOOPSTART", "10"}, {"TITLE", "one"}}},
      {.frames = 4410, .firstTone = 3, .tags = {{"LOOPSTART", "20"}}}};
  const Bytes chained = test_support::makeChainedOgg(links);
  const Bytes cleared = RewriteLoopTags(chained, std::nullopt, 4410);
  ExpectWellFormedPages(cleared);
  std::vector<Packet> oldPackets = PacketsOf(chained);
  std::vector<Packet> newPackets = PacketsOf(cleared);
  ASSERT_EQ(newPackets.size(), oldPackets.size());
  // A comment is stored behind a 4-byte length, so removing "LOOPSTART=10" shortens the packet by
  // 12 + 4 = 16 bytes.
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
  // The length of the page at the start of the file: 27 bytes of header, one byte for each lacing
  // value, and the body they add up to.
  const auto firstPage = [](const Bytes& file) {
    size_t body = 0;
    for (size_t i = 0; i < file[26]; ++i) body += file[27 + i];
    return 27 + file[26] + body;
  };
  // The order is first page of one, first page of two, rest of one, rest of two. The foreign page
  // thus comes before the first stream's headers are complete.
  Bytes out(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(firstPage(one)));
  out.insert(out.end(), two.begin(), two.begin() + static_cast<std::ptrdiff_t>(firstPage(two)));
  out.insert(out.end(), one.begin() + static_cast<std::ptrdiff_t>(firstPage(one)), one.end());
  out.insert(out.end(), two.begin() + static_cast<std::ptrdiff_t>(firstPage(two)), two.end());
  return out;
}

Bytes NotVorbis() {
  Bytes bytes = Source();
  // The packet starts at byte 28, after the 27-byte header and a single lacing value. Its type
  // byte comes first, so the six letters lie at offsets 1 to 6.
  bytes[28 + 6] = 'X';  // the last letter of "vorbis" in the identification header
  // With a stale checksum the page would count as damaged, and the case would no longer show how
  // another codec is refused.
  test_support::repairOggPageChecksums(bytes);
  return bytes;
}

TEST(LoopTagWriter, RefusesWhatItCannotWriteSafely) {
  struct Case {
    const char* name;
    Bytes file;
    std::optional<TLoopTag> loop;
    // A fragment that the refusal's message must contain, which shows that the file was refused
    // for the intended reason.
    const char* message;
  };
  const std::vector<test_support::FixtureOptions> links = {{.frames = 4410}, {.frames = 4410}};
  // Two ways to lack the bit: here the packet ends right after its last comment, while zeroFraming
  // has the byte with the bit unset.
  const Bytes noFraming = Repaged(CommentPacket("v", {"A=1"}, ""), Layout::Encoder);
  const Bytes zeroFraming =
      Repaged(CommentPacket("v", {"A=1"}, std::string(1, '\0')), Layout::Encoder);
  // The loop cases sit on the limits. Start 1 with length 44100 ends one sample too late, and two
  // values of INT64_MAX can't be added in 64 bits, so the range check must not depend on a wrapped
  // sum.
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
      // Reached only when nothing was thrown. An exception of another type isn't caught here and
      // fails the test as well.
      ADD_FAILURE() << "not refused";
    } catch (const ELoopTagError& error) {
      const std::string message = error.Message();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      // The message must fit on one line.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

// The audio on the setup's last page is not played, so the stream holds
// fewer samples than its last granule position claims.
TEST(LoopTagWriter, FileWrapperTakesTheLengthTheDecoderReallyDecodes) {
  const Bytes original = Repaged(CommentPacket("v", {"A=1"}, "\x01"), Layout::SetupSharesAudio);
  // Counts the samples that really come out of the decoder; the assertion below makes sure they
  // are fewer than the granule position says.
  const int64_t decoded = test_support::referenceDecode(original).links.at(0).frames();
  ASSERT_LT(decoded, kFrames) << "the fixture's granule does not claim more than it holds";
  const test_support::TempFile file(original);
  // A loop to the last sample is taken and one a sample longer refused.
  const TLoopTag toTheEnd{100, decoded - 100};
  // 100 + (decoded - 99) is decoded + 1, one sample too far, though still within the length the
  // granule claims. The file is read again afterwards to show that a refusal leaves it untouched.
  EXPECT_THROW(WriteLoopTags(file.path(), TLoopTag{100, decoded - 99}), ELoopTagError);
  EXPECT_TRUE(ReadFile(file.path()) == original);
  WriteLoopTags(file.path(), toTheEnd);
  // The in-memory writer takes its limit from the caller. Given the larger kFrames it must still
  // write the same bytes, as the limit decides only whether a loop is accepted.
  EXPECT_TRUE(ReadFile(file.path()) == RewriteLoopTags(original, toTheEnd, kFrames));
  EXPECT_THROW(WriteLoopTags(file.path() + ".missing", std::nullopt), ELoopTagError);
}

// What a rewrite gives: the stream and what it says of it, or its refusal.
struct Outcome {
  Bytes bytes;
  bool changed = false;
  bool laterStreams = false;
  int64_t sizeChange = 0;
  size_t streamEnd = 0;
  // Empty when the file was written; then the fields above hold the result. After a refusal they
  // keep their defaults.
  std::optional<TLoopTagProblem> problem;
  std::string refusal;
};

// Starts from a fresh Outcome, so pieces written before the refusal don't take part in the
// comparison.
Outcome Refused(const ELoopTagError& error) {
  Outcome outcome;
  outcome.problem = error.Problem();
  outcome.refusal = error.Message();
  return outcome;
}

// Works below RewriteLoopTags and is given no length in samples, so a loop beyond the file's end
// is written too: kEdits has one of 123,456,789,012 samples for files far shorter. Its long digits
// make the comment longer.
Outcome Streamed(const Bytes& file, const std::optional<TLoopTag>& loop) {
  try {
    const TCommentHeaderRewrite rewrite(file, LoopCommentEdit(loop));
    Outcome outcome;
    outcome.changed = rewrite.CommentChanged();
    outcome.sizeChange = rewrite.SizeChange();
    outcome.streamEnd = rewrite.StreamEnd();
    // What the rewrite says of itself is read before writing, except for the later streams, which
    // WriteTo reports once it is through. The pieces are joined in the order they come.
    outcome.laterStreams = rewrite.WriteTo([&](std::span<const uint8_t> piece) {
      outcome.bytes.insert(outcome.bytes.end(), piece.begin(), piece.end());
    });
    return outcome;
  } catch (const ELoopTagError& error) {
    return Refused(error);
  }
}

// The reference side of the comparison. It fills the same fields as Streamed and turns the same
// exception into a refusal, so the two outcomes can be compared field by field.
Outcome Whole(const Bytes& file, const std::optional<TLoopTag>& loop) {
  try {
    whole_rewrite::TWholeRewrite whole = whole_rewrite::WholeCommentRewrite(file, loop);
    Outcome outcome;
    outcome.bytes = std::move(whole.bytes);
    outcome.changed = whole.changed;
    outcome.laterStreams = whole.laterStreams;
    outcome.sizeChange = whole.sizeChange;
    outcome.streamEnd = whole.streamEnd;
    return outcome;
  } catch (const ELoopTagError& error) {
    return Refused(error);
  }
}

std::string LoopText(const std::optional<TLoopTag>& loop) {
  if (!loop) return "clearing";
  return "setting " + std::to_string(loop->start) + "+" + std::to_string(loop->length);
}

// Setting the writer's usual loop, a loop of long numbers, and clearing.
const std::vector<std::optional<TLoopTag>> kEdits = {kLoop, TLoopTag{7, 123'456'789'012},
                                                     std::nullopt};

// The streamed rewrite against the whole-packet one, which refuses the file
// for `refused` or writes it.
void ExpectAsTheWholePacketWriter(const Bytes& file,
                                  std::optional<TLoopTagProblem> refused = std::nullopt,
                                  const std::vector<std::optional<TLoopTag>>& edits = kEdits) {
  for (const std::optional<TLoopTag>& loop : edits) {
    SCOPED_TRACE(LoopText(loop));
    const Outcome streamed = Streamed(file, loop);
    const Outcome whole = Whole(file, loop);
    // Checks the reference writer against the table, and the lines below check the streamed writer
    // against the reference. Without this line a badly built fixture that both writers refuse
    // alike would pass unnoticed.
    EXPECT_EQ(whole.problem, refused) << "the fixture is not what it was meant to be";
    EXPECT_EQ(streamed.problem, whole.problem);
    EXPECT_EQ(streamed.refusal, whole.refusal);
    EXPECT_EQ(streamed.changed, whole.changed);
    EXPECT_EQ(streamed.laterStreams, whole.laterStreams);
    EXPECT_EQ(streamed.sizeChange, whole.sizeChange);
    EXPECT_EQ(streamed.streamEnd, whole.streamEnd);
    const std::optional<size_t> difference =
        test_support::FirstDifference(streamed.bytes, whole.bytes);
    // The streamed operands are evaluated only when the check fails, so the optional isn't
    // dereferenced while it is empty.
    EXPECT_FALSE(difference) << "the streams differ from byte " << *difference << " of "
                             << whole.bytes.size();
  }
}

Bytes WithLeadingBytes(Bytes file, const Bytes& leading) {
  file.insert(file.begin(), leading.begin(), leading.end());
  return file;
}

// Bytes that keep offering capture patterns but hold no page.
Bytes JunkWithCapturePatterns(size_t size) {
  Bytes junk;
  while (junk.size() < size) {
    // The length of 10 must be given, since the text has a zero byte in it that would otherwise
    // end the string. Each piece starts like a page: the capture pattern, version 0, and the flag
    // of a first page.
    for (char c : std::string("OggS\0\x02junk", 10)) junk.push_back(static_cast<uint8_t>(c));
  }
  // The loop adds whole pieces of 10 bytes, so the last one may have to be cut.
  junk.resize(size);
  return junk;
}

struct Input {
  std::string name;
  // A function and not the bytes, so a file is built when its turn comes and the multi-megabyte
  // ones don't all lie in memory at once.
  std::function<Bytes()> make;
  // The refusal both writers must give for each edit, or nothing if they must write the file.
  std::optional<TLoopTagProblem> refused = std::nullopt;
};

// Real layouts, hostile sizes and shapes of comment headers, and the headers
// the writer refuses.
std::vector<Input> Inputs() {
  const auto repaged = [](std::string vendor, std::vector<std::string> comments,
                          Layout layout = Layout::Encoder, std::string trailer = "\x01") {
    // Captures by value, because the returned function runs after this call's parameters are gone.
    return [=] { return Repaged(CommentPacket(vendor, comments, trailer), layout); };
  };
  // The result is exactly as long as asked, including the two characters of "F=". The size must be
  // at least 2, or the unsigned subtraction wraps.
  const auto filler = [](size_t bytes) { return "F=" + std::string(bytes - 2, 'x'); };
  // A comment packet of exactly `size` bytes.
  const auto sized = [=](size_t size) { return CommentPacket("v", {filler(size - 21)}, "\x01"); };
  // Counts 9 comments with a single byte left after the count. The packets below break one field
  // each: a comment of 40 bytes with 3 left, a vendor of 200 with 2 left, and a count and a length
  // cut after two of their four bytes.
  const Bytes tooMany = {3, 'v', 'o', 'r', 'b', 'i', 's', 1, 0, 0, 0, 'v', 9, 0, 0, 0, 1};
  const Bytes pastTheEnd = {3, 'v', 'o', 'r', 'b', 'i', 's', 1, 0,   0,   0, 'v',
                            1, 0,   0,   0,   40,  0,   0,   0, 'A', '=', 1};
  const Bytes vendorPastTheEnd = {3, 'v', 'o', 'r', 'b', 'i', 's', 200, 0, 0, 0, 'v', 1};
  const Bytes cutInCount = {3, 'v', 'o', 'r', 'b', 'i', 's', 1, 0, 0, 0, 'v', 1, 0};
  const Bytes cutInLength = {3, 'v', 'o', 'r', 'b', 'i', 's', 1, 0, 0, 0, 'v', 1, 0, 0, 0, 4, 0};
  // Differs from a comment header in its type byte, 4 instead of 3, and so gets a problem of its
  // own. The four-byte packet below is expected to count as damaged instead.
  const Bytes notComment = {4, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes tiny = {3, 'v', 'o', 'r'};
  const std::string longLoopValue = "LOOPEND=" + std::string(70'000, '1');
  const std::vector<std::string> odd = {"no equals sign",
                                        "",
                                        "=",
                                        "LOOPLENGTHX=1",
                                        "LOOP_STARTS=1",
                                        "LOOPSTART",
                                        "LOOP_START=",
                                        "\xff\xfe=x",
                                        "LOOPLENGTH_X=1",
                                        "loop_end=12",
                                        "TITLE=\xe9t\xe9"};
  std::vector<std::string> many;
  for (int i = 0; i < 100'000; ++i) many.push_back("K=" + std::to_string(i));
  // Puts the loop comment in the middle, with 50,000 comments to keep on each side.
  many.insert(many.begin() + 50'000, "LOOPSTART=3");
  // The exact sizes follow from the lacing values. A packet of 3 * 255 * 255 - 1 = 195,074 bytes
  // takes 764 values of 255 and one of 254, which makes 765 and fills three pages. One byte more
  // needs 765 values of 255 and a closing 0, which falls on a fourth page.
  return {
      {"the encoder's file", [] { return Source(); }},
      {"a small comment with the setup", repaged("vendor", {"TITLE=a", "ARTIST=b"})},
      {"a small comment on its own page",
       repaged("vendor", {"TITLE=a", "ARTIST=b"}, Layout::CommentOwnPage)},
      {"a small comment, the setup sharing its page with audio",
       repaged("vendor", {"TITLE=a", "LOOP_END=5"}, Layout::SetupSharesAudio)},
      {"a comment of 300 KB from the encoder",
       [] { return test_support::songWithAHugeComment(300'000); }},
      {"a 3 MB comment on full pages",
       [=] {
         // 255 lacing values are the most a page can hold.
         return comment_pages::WithCommentPages(
             Source(), CommentPacket("v", {"LOOPSTART=1", filler(3'000'000)}, "\x01"), 255, false);
       }},
      {"a 3 MB comment, the setup sharing its page with audio",
       repaged("v", {"TITLE=a", filler(3'000'000), "LOOPSTART=1"}, Layout::SetupSharesAudio)},
      {"a comment that fills three pages exactly",
       [=] { return Repaged(sized(3 * 255 * 255 - 1), Layout::CommentOwnPage); }},
      {"a comment of three pages' worth, its last lacing value on a fourth",
       [=] { return Repaged(sized(3 * 255 * 255), Layout::Encoder); }},
      {"a comment ending where its page ends, the setup on the next",
       [=] { return Repaged(sized(2 * 255 * 255 - 1), Layout::Encoder); }},
      {"a vendor of 1 MB", repaged(std::string(1'000'000, 'V'), {"TITLE=a", "LOOPSTART=4"})},
      {"100000 comments, a loop comment among them", repaged("v", many)},
      {"loop comments first", repaged("v", {"LOOPSTART=5", "LOOPLENGTH=6", "TITLE=a"})},
      {"loop comments last", repaged("v", {"TITLE=a", "LoopStart=5", "loop_end=9"})},
      {"loop comments scattered",
       repaged("v", {"LOOPEND=1", "A=1", "LOOP_START=2", "B=2", "LOOPLENGTH=3"})},
      {"no loop comments", repaged("v", {"TITLE=a", "ARTIST=b"})},
      {"the loop it has", repaged("v", {"TITLE=a", "LOOPSTART=1000", "LOOPLENGTH=20000", "X=y"})},
      {"the loop it has, alone", repaged("v", {"LOOPSTART=1000", "LOOPLENGTH=20000"})},
      {"the loop it has, apart", repaged("v", {"LOOPSTART=1000", "T=a", "LOOPLENGTH=20000"})},
      {"the loop it has, reversed", repaged("v", {"LOOPLENGTH=20000", "LOOPSTART=1000"})},
      {"the loop it has, in small letters", repaged("v", {"loopstart=1000", "looplength=20000"})},
      {"the loop it has and an end",
       repaged("v", {"LOOPSTART=1000", "LOOPLENGTH=20000", "LOOPEND=9"})},
      {"odd comments and padding after the framing bit",
       repaged("\xc3\xa9 v \xff", odd, Layout::Encoder, std::string("\x01\x00\x00\x00", 4))},
      {"a loop comment of 70000 bytes", repaged("v", {"TITLE=a", longLoopValue})},
      {"no comments at all", repaged("", {})},
      {"headers one lacing value a page",
       [=] {
         // The comment packet is 3045 bytes long, which takes 12 lacing values (11 * 255 + 240),
         // so at one value a page it is spread over 12 pages.
         return comment_pages::WithCommentPages(
             Source(), CommentPacket("v", {"TITLE=a", "LOOPEND=5", filler(3000)}, "\x01"), 1, true);
       }},
      {"headers seven lacing values a page",
       [=] {
         // The packet has 2037 bytes and takes 8 lacing values (7 * 255 + 252), so its last value
         // falls just beyond a page of seven.
         return comment_pages::WithCommentPages(
             Source(), CommentPacket("v", {filler(2000), "LOOP_START=5"}, "\x01"), 7, true);
       }},
      {"a chained file",
       [] {
         // RewriteLoopTags refuses to set a loop on a chained file, but the two writers compared
         // here write it and report the later streams instead.
         const std::vector<test_support::FixtureOptions> links = {
             {.frames = 4410, .tags = {{"LOOPSTART", "10"}, {"TITLE", "one"}}},
             {.frames = 4410, .firstTone = 3, .tags = {{"LOOPSTART", "20"}}}};
         return test_support::makeChainedOgg(links);
       }},
      {"66 bytes before the first page", [] { return WithLeadingBytes(Source(), Bytes(66, 'x')); }},
      {"60 KB of capture patterns before the first page",
       [] { return WithLeadingBytes(Source(), JunkWithCapturePatterns(60'000)); }},
      {"more comments counted than there is room for",
       [=] { return Repaged(tooMany, Layout::Encoder); }, TLoopTagProblem::DamagedComment},
      {"a comment longer than the packet", [=] { return Repaged(pastTheEnd, Layout::Encoder); },
       TLoopTagProblem::DamagedComment},
      {"a vendor longer than the packet",
       [=] { return Repaged(vendorPastTheEnd, Layout::Encoder); }, TLoopTagProblem::DamagedComment},
      {"a packet that ends in its count", [=] { return Repaged(cutInCount, Layout::Encoder); },
       TLoopTagProblem::DamagedComment},
      {"a packet that ends in a comment's length",
       [=] { return Repaged(cutInLength, Layout::Encoder); }, TLoopTagProblem::DamagedComment},
      {"a packet that is not a comment header",
       [=] { return Repaged(notComment, Layout::Encoder); }, TLoopTagProblem::NotCommentHeader},
      {"a packet of four bytes", [=] { return Repaged(tiny, Layout::Encoder); },
       TLoopTagProblem::DamagedComment},
      {"no framing bit", repaged("v", {"A=1"}, Layout::Encoder, ""), TLoopTagProblem::NoFramingBit},
      {"a framing byte of 0", repaged("v", {"A=1"}, Layout::Encoder, std::string(1, '\0')),
       TLoopTagProblem::NoFramingBit},
      {"a second stream among the headers", [] { return Interleaved(); },
       TLoopTagProblem::OtherStream},
      {"an Ogg stream of another codec", [] { return NotVorbis(); }, TLoopTagProblem::NotOggVorbis},
      {"cut inside the setup header",
       [] { return Bytes(Source().begin(), Source().begin() + 2000); },
       TLoopTagProblem::DamagedHeaders},
  };
}

TEST(LoopTagWriter, WritesWhatTheWholePacketWriterWrote) {
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    ExpectAsTheWholePacketWriter(input.make(), input.refused);
  }
}

// The new packet's lacing values decide where its pages end: every packet
// size around one and two pages' worth of lacing values, each way the
// headers lie. The setup's own values and the audio carried on its page move
// the boundaries, so the sizes run well below each. Clearing gives every
// size; the other edits only shift it.
TEST(LoopTagWriter, WritesWhatTheWholePacketWriterWroteAtEveryPageBoundary) {
  for (const Layout layout : {Layout::Encoder, Layout::CommentOwnPage, Layout::SetupSharesAudio}) {
    for (const size_t pageValues : {size_t{255}, size_t{510}}) {
      // Covers 175 to 257 lacing values for the one-page limit and 430 to 512 for the two-page
      // limit.
      for (size_t values = pageValues - 80; values <= pageValues + 2; ++values) {
        // The ends of the range for the last lacing value: 0 closes a packet whose size is a
        // multiple of 255, 1 is the smallest that carries data, and 254 is the largest that still
        // ends a packet.
        for (const size_t remainder : {0, 1, 254}) {
          // Cleared of its loop comment (14 bytes), the packet takes `values`
          // lacing values and ends in one of `remainder`.
          const size_t cleared = (values - 1) * 255 + remainder;
          // Takes off the 21 fixed bytes counted in Inputs and the two of "F=". The smallest size
          // is 174 * 255, so the subtraction can't wrap.
          const std::string fill = "F=" + std::string(cleared - 21 - 2, 'x');
          SCOPED_TRACE(std::to_string(static_cast<int>(layout)) + ": a packet of " +
                       std::to_string(cleared) + " bytes once cleared");
          ExpectAsTheWholePacketWriter(
              Repaged(CommentPacket("v", {"LOOP_END=5", fill}, "\x01"), layout), std::nullopt,
              {std::nullopt});
        }
      }
    }
  }
}

}  // namespace
