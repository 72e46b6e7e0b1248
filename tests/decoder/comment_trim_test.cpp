// What the decoder library is given of a file whose comment header is too
// large to hold: a view in which that packet's pages carry a small one, and
// every other page, the audio with them, as it was.

#include "decoder/comment_trim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "decoder/checked_open.h"
#include "decoder/ogg_pages.h"
#include "decoder/spliced_source.h"
#include "platform/rtl/stream.h"
#include "tests/support/comment_packets.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"

namespace ov = OggVorbisUnit;
using test_support::FixtureOptions;

namespace {

// A page body holds at most 255 * 255 = 65025 bytes, so a comment of this size is spread over more
// than 46 pages' worth of data.
constexpr size_t kHugeComment = 3 * 1000 * 1000;
// What the library's packet buffer may hold for a trimmed file: the new
// comment packet and a few pages.
constexpr long kBoundedPacketBuffer = static_cast<long>(ov::kTrimmedCommentPacket) + 4 * 65536;

std::vector<uint8_t> bytesOf(const ov::ByteSource& source) {
  std::vector<uint8_t> scratch;
  // The span may lie in the source or in the scratch buffer, so the bytes are copied out before
  // either goes.
  const std::span<const uint8_t> bytes = source.bytesAt(0, source.size(), scratch);
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> followedBy(std::vector<uint8_t> bytes, const std::vector<uint8_t>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

std::vector<uint8_t> viewOf(const std::vector<uint8_t>& file) {
  // SpanSource looks at the caller's bytes, and the source made here is a temporary. bytesOf has
  // copied the view by the time it is destroyed.
  return bytesOf(*ov::withOversizedCommentsTrimmed(std::make_unique<ov::SpanSource>(file)));
}

// The pages of a file whose pages follow each other.
std::vector<ov::OggPageHeader> pagesOf(std::span<const uint8_t> bytes) {
  std::vector<ov::OggPageHeader> pages;
  for (size_t at = 0; at < bytes.size();) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(bytes, at);
    if (!page) throw std::runtime_error("the pages do not follow each other");
    pages.push_back(*page);
    // Each page must begin where the one before it ends; junk or a gap between pages throws
    // instead of being skipped, so that a badly spliced view cannot pass as a shorter list of
    // pages.
    at += page->size();
  }
  return pages;
}

std::vector<uint8_t> pageBytes(std::span<const uint8_t> bytes, const ov::OggPageHeader& page) {
  // The page's offset counts from the start of the bytes that pagesOf walked, so the same buffer
  // has to be given here.
  const std::span<const uint8_t> whole = bytes.subspan(page.offset, page.size());
  return {whole.begin(), whole.end()};
}

int64_t granuleOf(std::span<const uint8_t> bytes, const ov::OggPageHeader& page) {
  uint64_t granule = 0;
  // The granule position is little-endian in bytes 6 to 13 of the page header. It is returned
  // signed because Ogg writes -1 on a page where no packet ends.
  for (size_t b = 0; b < 8; ++b) granule |= uint64_t{bytes[page.offset + 6 + b]} << (8 * b);
  return static_cast<int64_t>(granule);
}

// Every page's checksum holds, and it says it continues a packet exactly
// when the page before it of its stream left one open.
void expectPagesFramedAsTheyRead(std::span<const uint8_t> bytes) {
  // Kept by serial, since pages of several streams may be interleaved. A serial not met before
  // starts as false, so the first page of a stream must not say it continues a packet.
  std::map<uint32_t, bool> packetOpen;
  for (const ov::OggPageHeader& page : pagesOf(bytes)) {
    SCOPED_TRACE("page at " + std::to_string(page.offset));
    EXPECT_TRUE(ov::oggPageChecksumHolds(bytes, page));
    bool& open = packetOpen[page.serial];
    EXPECT_EQ(page.continued(), open);
    // A last segment of 255 bytes means that the packet goes on in the next page: {255, 255}
    // leaves it open, {255, 0} ends it. A page without segments changes nothing, so a packet open
    // before it is still open after it.
    if (!page.segments.empty()) open = page.segments.back() == 255;
  }
}

// The pages of one stream of a multiplexed file: a file of its own.
std::vector<uint8_t> streamOf(std::span<const uint8_t> bytes, uint32_t serial) {
  std::vector<uint8_t> stream;
  for (const ov::OggPageHeader& page : pagesOf(bytes)) {
    if (page.serial != serial) continue;
    // Whole pages are copied with their headers, so sequence numbers and checksums stay valid in
    // the file made of them.
    const std::vector<uint8_t> whole = pageBytes(bytes, page);
    stream.insert(stream.end(), whole.begin(), whole.end());
  }
  return stream;
}

// Bytes the test keeps, opened for reads, seeks and the comments: by the
// decoder library as they stand, or by the player's open, which trims them.
class CheckedFile {
 public:
  enum class Open { AsTheyStand, AsThePlayerOpens };

  // Either way the decoder reads from FBytes, which therefore has to live as long as the open
  // file. A failed open is recorded in FOpened rather than thrown, and tests assert opened()
  // before they use the file.
  explicit CheckedFile(std::vector<uint8_t> bytes, Open open = Open::AsTheyStand)
      : FBytes(std::move(bytes)) {
    if (open == Open::AsThePlayerOpens) {
      FOpened = ov::openChecked(FBytes, FSource, FFile) == ov::CheckedOpen::Opened;
      return;
    }
    auto stream =
        std::make_unique<rtl::TMemoryView>(FBytes.data(), static_cast<int64_t>(FBytes.size()));
    FSource = stream.get();
    // The library is given the address of the FSource member, not the stream itself, and passes it
    // to the callbacks for as long as the file is open.
    FOpened = ov::ov_open_callbacks(&FSource, &FFile, nullptr, 0, ov::OggVorbisCallbacks) == 0;
    // Ownership passes on only when the open succeeds; after a failure the unique_ptr still
    // deletes the stream.
    if (FOpened) static_cast<void>(stream.release());  // the decoder's now
  }
  ~CheckedFile() {
    // Clearing the file comes before the members are destroyed, so FBytes is still there while the
    // decoder lets go of its source.
    if (opened()) ov::ov_clear(&FFile);
  }
  // A copy would share the decoder's state and clear it twice. Declaring these also rules out
  // moves, which would leave the decoder with the address of the old FSource.
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  bool opened() const { return FOpened; }
  OggVorbis_File* file() { return &FFile; }

  std::vector<uint8_t> read(size_t limit) {
    std::vector<uint8_t> pcm;
    char buffer[4096];
    int link = 0;
    while (pcm.size() < limit) {
      const int want = static_cast<int>(std::min(sizeof buffer, limit - pcm.size()));
      // Asks for little-endian, 16-bit, signed samples. Zero is the end of the file and a negative
      // value an error or a hole; both end the read, so the result is what plays up to that point.
      // A limit of SIZE_MAX reads as far as possible.
      const long got = ov::ov_read(&FFile, buffer, want, 0, 2, 1, &link);
      if (got <= 0) break;
      pcm.insert(pcm.end(), buffer, buffer + got);
    }
    return pcm;
  }

  std::vector<std::string> comments(int link) {
    const vorbis_comment* comment = ov::ov_comment(&FFile, link);
    std::vector<std::string> texts;
    for (int i = 0; i < comment->comments; ++i) {
      // The stored length is used rather than the terminating zero, so that a comment with a zero
      // byte inside would be compared whole.
      texts.emplace_back(comment->user_comments[i],
                         static_cast<size_t>(comment->comment_lengths[i]));
    }
    return texts;
  }

  std::string vendor(int link) { return ov::ov_comment(&FFile, link)->vendor; }

  // What the library's Ogg layer keeps for assembling packets; it never
  // shrinks while the file is open.
  long packetBuffer() const { return FFile.os.body_storage; }

 private:
  std::vector<uint8_t> FBytes;
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
  bool FOpened = false;
};

class CommentTrimTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::ensureDecoderLibraries(); }
};

const std::string& hugeComment() {
  // Built once and shared, as are the larger songs below: building several megabytes again for
  // each use would add up over the tests.
  static const std::string text = "FILLER=" + std::string(kHugeComment, 'x');
  return text;
}

// A song of `options` with the comments given. The packet is laid out
// directly: the encoder grows a huge comment a few bytes at a time, which
// takes long under the address sanitizer.
std::vector<uint8_t> songWithComments(const FixtureOptions& options,
                                      const std::vector<std::string>& comments) {
  return test_support::withCommentPacket(test_support::makeOgg(options),
                                         test_support::commentPacket("encoder 1.0", comments));
}

// Short comments around a huge one and one a little too long to keep.
const std::vector<uint8_t>& songWithShortCommentsAroundAHugeOne() {
  // Two of the seven comments must go: the huge one, and LYRICS, which with its seven-byte name
  // and '=' is seven bytes over kLongestKeptText. The others stand before, between and after those
  // two, so a trim that stopped at the first long text would lose some. Tests share this song by
  // reference and copy it before changing anything.
  static const std::vector<uint8_t> song =
      songWithComments({.channels = 2, .frames = 3 * 44100},
                       {"ALBUM=アルバム", hugeComment(), "TITLE=テスト",
                        "LYRICS=" + std::string(ov::kLongestKeptText, 'l'), "LOOPSTART=4410",
                        "LOOPLENGTH=22050", "ARTIST=演奏者"});
  return song;
}

const std::vector<std::string> kKeptAroundTheHugeComment = {
    "ALBUM=アルバム", "TITLE=テスト", "LOOPSTART=4410", "LOOPLENGTH=22050", "ARTIST=演奏者"};

TEST_F(CommentTrimTest, TheDecoderGetsTheShortCommentsAndTheSameAudioInBoundedMemory) {
  const std::vector<uint8_t>& song = songWithShortCommentsAroundAHugeOne();
  const std::vector<uint8_t> view = viewOf(song);
  // The huge comment's bytes must be gone, and what comes in their place may take at most a whole
  // trimmed packet.
  EXPECT_LT(view.size(), song.size() - kHugeComment + ov::kTrimmedCommentPacket);

  CheckedFile original(song);
  CheckedFile trimmed(view);
  ASSERT_TRUE(original.opened());
  ASSERT_TRUE(trimmed.opened());
  EXPECT_EQ(trimmed.comments(0), kKeptAroundTheHugeComment);
  EXPECT_EQ(trimmed.vendor(0), original.vendor(0));
  EXPECT_EQ(ov::ov_pcm_total(trimmed.file(), -1), ov::ov_pcm_total(original.file(), -1));
  // The library reckons the average bitrate from the bytes after each link's headers, so it stays
  // equal only if the audio pages keep their total size.
  EXPECT_EQ(ov::ov_bitrate(trimmed.file(), -1), ov::ov_bitrate(original.file(), -1));
  // The reference decodes the untrimmed song, so this compares the trimmed view's sound with the
  // file's own and not with another view.
  EXPECT_EQ(trimmed.read(SIZE_MAX), test_support::referenceDecode(song).pcmBytes());

  // Shows that the measure works: the untrimmed file does make the library's buffer grow past the
  // comment. Without this the bound on the trimmed file could hold for some other reason.
  EXPECT_GT(original.packetBuffer(), static_cast<long>(kHugeComment));
  EXPECT_LT(trimmed.packetBuffer(), kBoundedPacketBuffer);

  // The player's own open gives the decoder that view.
  CheckedFile played(song, CheckedFile::Open::AsThePlayerOpens);
  ASSERT_TRUE(played.opened());
  EXPECT_EQ(played.comments(0), kKeptAroundTheHugeComment);
  EXPECT_LT(played.packetBuffer(), kBoundedPacketBuffer);
  EXPECT_EQ(played.read(SIZE_MAX), test_support::referenceDecode(song).pcmBytes());
}

TEST_F(CommentTrimTest, SeeksInTheViewLandOnTheSameSamplesAsInTheFile) {
  const std::vector<uint8_t>& song = songWithShortCommentsAroundAHugeOne();
  // Put together from its parts here, instead of through viewOf, because the test needs
  // baseOffsetOf to translate offsets of the view into offsets of the file.
  const ov::SplicedSource view(std::make_unique<ov::SpanSource>(song),
                               ov::oversizedCommentSplices(ov::SpanSource(song)));
  CheckedFile original(song);
  CheckedFile trimmed(bytesOf(view));
  ASSERT_TRUE(original.opened());
  ASSERT_TRUE(trimmed.opened());
  // In 16-bit stereo this is 4096 frames, enough to go on past the point where a seek lands.
  constexpr size_t kReadBytes = 16384;

  const int64_t total = ov::ov_pcm_total(original.file(), -1);
  for (const int64_t frame :
       {total - 100, int64_t{1}, int64_t{44100}, 2 * int64_t{44100} + 17, int64_t{0}}) {
    SCOPED_TRACE("sample " + std::to_string(frame));
    ASSERT_EQ(ov::ov_pcm_seek(original.file(), frame), 0);
    ASSERT_EQ(ov::ov_pcm_seek(trimmed.file(), frame), 0);
    EXPECT_EQ(trimmed.read(kReadBytes), original.read(kReadBytes));
  }

  // Places among the audio pages, which follow the first page of a positive
  // granule position.
  const std::vector<uint8_t> viewBytes = bytesOf(view);
  const std::vector<ov::OggPageHeader> pages = pagesOf(viewBytes);
  const auto audio = std::find_if(pages.begin(), pages.end(), [&](const ov::OggPageHeader& page) {
    // Header pages have granule position 0, and a page where no packet ends has -1, which the
    // signed value keeps from counting as positive.
    return granuleOf(viewBytes, page) > 0;
  });
  ASSERT_NE(audio, pages.end());
  const auto audioBytes = static_cast<double>(view.size() - audio->offset);
  for (const double fraction : {0.9, 0.0, 0.3, 0.6}) {
    const uint64_t offset = audio->offset + static_cast<uint64_t>(fraction * audioBytes);
    SCOPED_TRACE("byte " + std::to_string(offset) + " of the view");
    // Pages before this point changed size, so the same audio lies at different offsets in the
    // two. An audio byte of the view comes from the file and must have a place there; raw seeks to
    // the two offsets should then find the same page and give the same position and samples.
    const std::optional<uint64_t> inFile = view.baseOffsetOf(offset);
    ASSERT_TRUE(inFile.has_value());
    ASSERT_EQ(ov::ov_raw_seek(original.file(), static_cast<int64_t>(*inFile)), 0);
    ASSERT_EQ(ov::ov_raw_seek(trimmed.file(), static_cast<int64_t>(offset)), 0);
    EXPECT_EQ(ov::ov_pcm_tell(trimmed.file()), ov::ov_pcm_tell(original.file()));
    EXPECT_EQ(trimmed.read(kReadBytes), original.read(kReadBytes));
  }
}

TEST_F(CommentTrimTest, EveryPageKeepsItsPlaceAndItsChecksumHolds) {
  const std::vector<uint8_t>& song = songWithShortCommentsAroundAHugeOne();
  const std::vector<uint8_t> view = viewOf(song);
  const std::vector<ov::OggPageHeader> before = pagesOf(song);
  const std::vector<ov::OggPageHeader> after = pagesOf(view);
  // Pages emptied by the trim are kept rather than dropped. That is what lets the sequence numbers
  // below agree one by one without renumbering the rest of the stream.
  ASSERT_EQ(after.size(), before.size());

  expectPagesFramedAsTheyRead(view);
  size_t lastChanged = 0;
  size_t empty = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    EXPECT_EQ(after[i].serial, before[i].serial);
    EXPECT_EQ(after[i].sequence, before[i].sequence);
    EXPECT_EQ(granuleOf(view, after[i]), granuleOf(song, before[i]));
    EXPECT_EQ(after[i].firstOfStream(), before[i].firstOfStream());
    EXPECT_EQ(after[i].lastOfStream(), before[i].lastOfStream());
    // Ends up as the last page that differs from the file's, which is where the rewritten headers
    // stop and the untouched remainder begins.
    if (pageBytes(view, after[i]) != pageBytes(song, before[i])) lastChanged = i;
    if (after[i].segments.empty()) ++empty;
  }
  // The identification page and everything from the one after the comment's
  // end on are the file's own bytes.
  EXPECT_EQ(pageBytes(view, after[0]), pageBytes(song, before[0]));
  // Some page after the first must have changed, and a page must follow the last changed one, as
  // the comparison below indexes it.
  ASSERT_GT(lastChanged, 0u);
  ASSERT_LT(lastChanged + 1, after.size());
  // The two remainders begin at different offsets, hence the separate starts. Given both ends,
  // std::equal also fails when the lengths differ.
  EXPECT_TRUE(std::equal(
      view.begin() + static_cast<std::ptrdiff_t>(after[lastChanged + 1].offset), view.end(),
      song.begin() + static_cast<std::ptrdiff_t>(before[lastChanged + 1].offset), song.end()));
  // The comment spanned some 46 pages; most are left with nothing to carry.
  EXPECT_GT(empty, kHugeComment / (255 * 255) / 2);
}

TEST_F(CommentTrimTest, InAChainOnlyTheLinkWithTheHugeCommentIsTrimmed) {
  // The links differ in serial, channels and rate, and the second one carries the huge comment. It
  // therefore has to be found past a complete first link, whose own short comment gives no cause
  // for a trim.
  const std::vector<uint8_t> chain = followedBy(
      test_support::makeOgg({.channels = 2, .frames = 44100, .tags = {{"TITLE", "一"}}}),
      songWithComments({.channels = 1, .rate = 22050, .frames = 22050, .firstTone = 3, .serial = 2},
                       {"TITLE=二", hugeComment(), "LOOPSTART=100"}));
  const std::vector<uint8_t> view = viewOf(chain);

  const std::vector<ov::OggPageHeader> pages = pagesOf(chain);
  const auto second = std::find_if(pages.begin(), pages.end(),
                                   [](const ov::OggPageHeader& page) { return page.serial == 2; });
  ASSERT_NE(second, pages.end());
  ASSERT_LT(second->offset, view.size());
  // Everything before the second link's first page must be byte for byte the file's. The assertion
  // above makes sure that the view is long enough to compare.
  EXPECT_TRUE(std::equal(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(second->offset),
                         view.begin()));

  CheckedFile trimmed(view);
  ASSERT_TRUE(trimmed.opened());
  ASSERT_EQ(ov::ov_streams(trimmed.file()), 2);
  EXPECT_EQ(trimmed.comments(0), std::vector<std::string>{"TITLE=一"});
  EXPECT_EQ(trimmed.comments(1), (std::vector<std::string>{"TITLE=二", "LOOPSTART=100"}));
  const test_support::DecodedOgg reference = test_support::referenceDecode(chain);
  EXPECT_EQ(ov::ov_pcm_total(trimmed.file(), -1), reference.pcmTotal);
  EXPECT_EQ(trimmed.read(SIZE_MAX), reference.pcmBytes());
  EXPECT_LT(trimmed.packetBuffer(), kBoundedPacketBuffer);
}

TEST_F(CommentTrimTest, ASongFollowedByItselfHasBothLinksTrimmed) {
  // The links share their serial, as when a file is written twice over.
  const std::vector<uint8_t>& song = songWithShortCommentsAroundAHugeOne();
  std::vector<uint8_t> twice = song;
  twice.insert(twice.end(), song.begin(), song.end());
  const std::vector<uint8_t> view = viewOf(twice);
  const std::vector<uint8_t> once = viewOf(song);

  // Each link is trimmed as it would be alone, so the view of the doubled file is the single view
  // doubled. A trim that told links apart by serial alone would fail here.
  EXPECT_EQ(view, followedBy(once, once));
  // The decoder library meets a hole where the second link begins; the view
  // plays as far as the file does.
  CheckedFile original(twice);
  CheckedFile trimmed(view);
  ASSERT_TRUE(original.opened());
  ASSERT_TRUE(trimmed.opened());
  // read() stops at the first negative result, so a hole ends both reads; equality shows that they
  // end at the same place with the same sound.
  EXPECT_EQ(trimmed.read(SIZE_MAX), original.read(SIZE_MAX));
}

// Streams in one link: their first pages in order, then their other pages
// taken in turn, so that each stream's pages lie between the others'.
std::vector<uint8_t> multiplexed(const std::vector<std::vector<uint8_t>>& streams) {
  std::vector<std::vector<ov::OggPageHeader>> pages;
  size_t most = 0;
  for (const std::vector<uint8_t>& stream : streams) {
    pages.push_back(pagesOf(stream));
    most = std::max(most, pages.back().size());
  }
  std::vector<uint8_t> out;
  // One page of each stream in a round: streams of three pages and one come out as A0 B0 A1 A2.
  // Round 0 puts the first pages together at the front, as Ogg wants for streams that share a
  // link.
  for (size_t i = 0; i < most; ++i) {
    for (size_t s = 0; s < streams.size(); ++s) {
      if (i >= pages[s].size()) continue;
      const std::vector<uint8_t> whole = pageBytes(streams[s], pages[s][i]);
      out.insert(out.end(), whole.begin(), whole.end());
    }
  }
  return out;
}

TEST_F(CommentTrimTest, InAMultiplexedLinkOnlyTheStreamWithTheHugeCommentIsTrimmed) {
  const std::vector<std::string> huge = {"TITLE=大", hugeComment()};
  const std::vector<std::string> small = {"TITLE=小"};
  // Covers the huge comment both in the stream that the decoder plays and in one that it passes
  // over, since a trim that followed just the first stream would miss the second case.
  for (const bool hugeInTheFirst : {true, false}) {
    SCOPED_TRACE(hugeInTheFirst ? "in the stream decoded" : "in the other stream");
    const std::vector<uint8_t> first = songWithComments(
        {.channels = 2, .frames = 2 * 44100, .serial = 1}, hugeInTheFirst ? huge : small);
    const std::vector<uint8_t> second =
        songWithComments({.channels = 1, .frames = 2 * 44100, .firstTone = 4, .serial = 2},
                         hugeInTheFirst ? small : huge);
    const std::vector<uint8_t> file = multiplexed({first, second});
    const std::vector<uint8_t> view = viewOf(file);

    const uint32_t hugeSerial = hugeInTheFirst ? 1 : 2;
    const uint32_t smallSerial = hugeInTheFirst ? 2 : 1;
    // The small stream's pages lie between the rewritten ones and may move, but taken out by
    // serial they must be the same bytes as before.
    EXPECT_EQ(streamOf(view, smallSerial), streamOf(file, smallSerial));
    // The trimmed stream is taken out into a file of its own, so that its comments and sound can
    // be checked even when it is not the one the decoder would play.
    CheckedFile trimmedStream(streamOf(view, hugeSerial));
    ASSERT_TRUE(trimmedStream.opened());
    EXPECT_EQ(trimmedStream.comments(0), std::vector<std::string>{"TITLE=大"});
    EXPECT_EQ(trimmedStream.read(SIZE_MAX),
              test_support::referenceDecode(streamOf(file, hugeSerial)).pcmBytes());

    // The decoder plays the first stream of the two.
    CheckedFile trimmed(view);
    ASSERT_TRUE(trimmed.opened());
    EXPECT_EQ(trimmed.read(SIZE_MAX), test_support::referenceDecode(file).pcmBytes());
    expectPagesFramedAsTheyRead(view);
  }
}

TEST_F(CommentTrimTest, InALinkOfManyStreamsOnlyTheFirstFewAreFollowed) {
  const std::vector<uint8_t> huge =
      songWithComments({.frames = 4410, .serial = 1000}, {"TITLE=t", hugeComment()});
  std::vector<std::vector<uint8_t>> crowd;
  for (uint32_t serial = 1; serial <= 16; ++serial) {
    crowd.push_back(test_support::makeTinyLink(serial));
  }
  std::vector<std::vector<uint8_t>> hugeFirst = {huge};
  hugeFirst.insert(hugeFirst.end(), crowd.begin(), crowd.end());
  std::vector<std::vector<uint8_t>> hugeLast = crowd;
  hugeLast.push_back(huge);

  // The huge comment is first of 17 streams here and last of them below. The two results pin the
  // number of streams followed to somewhere between 1 and 16, without fixing it.
  EXPECT_FALSE(ov::oversizedCommentSplices(ov::SpanSource(multiplexed(hugeFirst))).empty());
  EXPECT_TRUE(ov::oversizedCommentSplices(ov::SpanSource(multiplexed(hugeLast))).empty());
}

// A small song whose comment packet is `packet`, laid out as the encoder
// lays out its headers.
std::vector<uint8_t> songWithCommentPacket(
    const std::vector<uint8_t>& packet,
    test_support::HeaderLayout layout = test_support::HeaderLayout::AsTheEncoder) {
  // Encoded once without tags; each call then puts its own comment packet in place of the
  // encoder's.
  static const std::vector<uint8_t> song =
      test_support::makeOgg({.channels = 2, .frames = 44100, .tags = {}});
  return test_support::withCommentPacket(song, packet, layout);
}

const std::string& filler() {
  // Over the bound for an oversized packet by itself, so any packet that holds it counts as
  // oversized whatever else it carries.
  static const std::string text = "FILLER=" + std::string(ov::kOversizedCommentPacket + 1000, 'x');
  return text;
}

// A comment packet with one comment of filler, padded so that the whole
// packet holds exactly `bytes`.
std::vector<uint8_t> packetOfSize(size_t bytes) {
  const std::vector<uint8_t> base = test_support::commentPacket("v", {"A=1", ""});
  // The base has an empty second comment, so each byte of filler makes the packet one byte longer.
  // The base takes 28 bytes: the 17 of a packet \"v\" without comments, 7 for \"A=1\" with its
  // length and 4 for the empty one. A smaller size would wrap round in the subtraction.
  return test_support::commentPacket("v", {"A=1", std::string(bytes - base.size(), 'x')});
}

// One packet to be trimmed, with the vendor and comments expected of it afterwards. The layout
// says how the packet is placed on pages next to the other headers.
struct KeptCase {
  std::string name;
  std::vector<uint8_t> packet;
  std::string vendor;
  std::vector<std::string> comments;
  test_support::HeaderLayout layout = test_support::HeaderLayout::AsTheEncoder;
};

std::vector<KeptCase> keptCases() {
  const std::string longest(ov::kLongestKeptText, 'k');
  const std::string tooLong(ov::kLongestKeptText + 1, 'l');
  // Twenty texts of the longest kept length are more than a trimmed packet is to hold, so some
  // must go even though each is short enough by itself.
  std::vector<std::string> manyLong(20, longest);
  manyLong.push_back(filler());
  manyLong.push_back("TITLE=t");
  // Header, vendor "v", count and framing take 17 bytes; each comment its
  // length's 4 more.
  const size_t longOnesThatFit = (ov::kTrimmedCommentPacket - 17) / (4 + longest.size());
  std::vector<std::string> keptOfMany(longOnesThatFit, longest);
  // TITLE=t comes after the long texts that no longer fit and is still expected: a comment without
  // room is passed over, and a later, shorter one is taken.
  keptOfMany.push_back("TITLE=t");
  // Kept comments that take more than a page's 255 segments.
  std::vector<std::string> longerThanAPage(longOnesThatFit, longest);
  // Brings the packet to 65025 + 4 bytes, the 4 being this text's own length field. That takes 255
  // full segments and one of 4 bytes, 256 in all, one more than a page can list, so the new packet
  // has to run on into a second page.
  longerThanAPage.push_back(std::string(65025 - 17 - longOnesThatFit * (4 + longest.size()), 'p'));
  std::vector<std::string> longerThanAPageWithFiller = longerThanAPage;
  longerThanAPageWithFiller.push_back(filler());
  std::vector<uint8_t> withTrailingBytes = test_support::commentPacket("v", {"A=1", filler()});
  // These lie after the framing bit, where the comment header has already ended; the packet is
  // still expected to be trimmed.
  withTrailingBytes.insert(withTrailingBytes.end(), {0xff, 0x00, 0xff});

  return {
      {"the filler first", test_support::commentPacket("v", {filler(), "A=1"}), "v", {"A=1"}},
      {"the filler last", test_support::commentPacket("v", {"A=1", filler()}), "v", {"A=1"}},
      {"one byte over the bound", packetOfSize(ov::kOversizedCommentPacket + 1), "v", {"A=1"}},
      {"a vendor too long to keep",
       test_support::commentPacket(tooLong, {"A=1", filler(), "B=2"}),
       "",
       {"A=1", "B=2"}},
      {"texts of the longest kept length and one byte more",
       test_support::commentPacket(longest, {tooLong, longest, filler()}),
       longest,
       {longest}},
      {"empty comments", test_support::commentPacket("v", {"", filler(), ""}), "v", {"", ""}},
      {"more long comments than fit", test_support::commentPacket("v", manyLong), "v", keptOfMany},
      {"bytes after the framing bit", withTrailingBytes, "v", {"A=1"}},
      {"kept comments longer than a page",
       test_support::commentPacket("v", longerThanAPageWithFiller), "v", longerThanAPage},
      {"a packet that begins on the identification header's page",
       test_support::commentPacket("v", {"A=1", filler(), "B=2"}),
       "v",
       {"A=1", "B=2"},
       test_support::HeaderLayout::Packed},
      {"kept comments longer than a page, after the identification header",
       test_support::commentPacket("v", longerThanAPageWithFiller), "v", longerThanAPage,
       test_support::HeaderLayout::Packed},
      // 4335 segments, 17 whole pages from the second on: the setup header
      // begins a page of its own.
      {"a packet that ends its last page", packetOfSize(255 * 4334 + 100), "v", {"A=1"}},
  };
}

TEST_F(CommentTrimTest, TheNewPacketKeepsTheShortTextsInTheirOrder) {
  for (const KeptCase& c : keptCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> song = songWithCommentPacket(c.packet, c.layout);
    // Makes sure that the case really is trimmed. A view left as it was would decode to the same
    // sound and could hide a case that no longer reaches the bound.
    ASSERT_FALSE(ov::oversizedCommentSplices(ov::SpanSource(song)).empty());
    const std::vector<uint8_t> view = viewOf(song);
    expectPagesFramedAsTheyRead(view);
    CheckedFile trimmed(view);
    ASSERT_TRUE(trimmed.opened());
    EXPECT_EQ(trimmed.vendor(0), c.vendor);
    EXPECT_EQ(trimmed.comments(0), c.comments);
    EXPECT_EQ(trimmed.read(SIZE_MAX), test_support::referenceDecode(song).pcmBytes());
    EXPECT_LT(trimmed.packetBuffer(), kBoundedPacketBuffer);
  }
}

// The page at `index` of `song` changed by `change`, its checksum set again
// unless `repair` is false.
std::vector<uint8_t> withPageChanged(std::vector<uint8_t> song, size_t index,
                                     const std::function<void(std::vector<uint8_t>&)>& change,
                                     bool repair = true) {
  // The page is looked up before the change, and the result is copied back over the same place, so
  // the change must keep the page's length. An index past the last page throws.
  const ov::OggPageHeader page = pagesOf(song).at(index);
  std::vector<uint8_t> bytes = pageBytes(song, page);
  change(bytes);
  if (repair) {
    // The Ogg checksum is reckoned with its own four bytes, 22 to 25 of the page, taken as zero,
    // so they are cleared first. With the checksum set right again, a case tests the changed field
    // alone and not a failed checksum.
    std::fill_n(bytes.begin() + 22, 4, 0);
    const uint32_t checksum = ov::oggPageChecksum(bytes);
    // Stored lowest byte first: 0x11223344 becomes 44 33 22 11.
    for (size_t b = 0; b < 4; ++b) bytes[22 + b] = static_cast<uint8_t>(checksum >> (8 * b));
  }
  std::copy(bytes.begin(), bytes.end(), song.begin() + static_cast<std::ptrdiff_t>(page.offset));
  return song;
}

std::vector<uint8_t> withoutPage(std::vector<uint8_t> song, size_t index) {
  const ov::OggPageHeader page = pagesOf(song).at(index);
  const auto at = song.begin() + static_cast<std::ptrdiff_t>(page.offset);
  // The pages after it keep their sequence numbers, so the stream shows a gap: after page 4 comes
  // page 6 when 5 is taken out.
  song.erase(at, at + static_cast<std::ptrdiff_t>(page.size()));
  return song;
}

std::vector<uint8_t> cutAtPage(std::vector<uint8_t> song, size_t index) {
  // Keeps the pages before the index and cuts at a page boundary, so what is left is still made of
  // whole pages.
  song.resize(pagesOf(song).at(index).offset);
  return song;
}

std::vector<uint8_t> randomBytes(size_t count) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(25);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// The packet with the four bytes at `at` set to `value`.
std::vector<uint8_t> withField(std::vector<uint8_t> packet, size_t at, uint32_t value) {
  // Lowest byte first, as Vorbis comment packets store their lengths and counts. The packet keeps
  // its size; only what the field claims changes.
  for (size_t b = 0; b < 4; ++b) packet[at + b] = static_cast<uint8_t>(value >> (8 * b));
  return packet;
}

struct LeftCase {
  std::string name;
  // A function rather than the bytes, so that each file, several of them megabytes long, exists
  // only while its case runs.
  std::function<std::vector<uint8_t>()> make;
};

// The functions run after this one has returned. Those with [&] use just the song, which is
// static, and the constant kInside; those with [=] carry copies of the packet and of fillerLength.
// A local variable taken by reference here would be gone by then.
std::vector<LeftCase> leftCases() {
  const std::vector<uint8_t>& song = songWithShortCommentsAroundAHugeOne();
  // Its comment lies on pages 1 to some 46; page 5 is well inside.
  constexpr size_t kInside = 5;
  // A packet "v" with "A=1" then the filler: the filler's length field.
  const std::vector<uint8_t> packet = test_support::commentPacket("v", {"A=1", filler()});
  // Type byte and \"vorbis\" 7, vendor length 4, \"v\" 1, comment count 4, then the length 4 and
  // text 3 of \"A=1\": the filler's length field begins at byte 23.
  const size_t fillerLength = 7 + 4 + 1 + 4 + 4 + 3;
  // In a page header, byte 4 is the version, byte 5 the flags (0x01 continues a packet, 0x04 ends
  // the stream) and byte 18 the lowest of the sequence number. In the codec case the first page's
  // packet begins at byte 28, after 27 header bytes and one segment length, so byte 28 + 5 is the
  // i of \"vorbis\".
  return {
      {"a packet of exactly the bound",
       [] { return songWithCommentPacket(packetOfSize(ov::kOversizedCommentPacket)); }},
      {"a comment page whose checksum fails",
       [&] {
         // A page header is at most 27 + 255 bytes, so byte 1000 lies in the body. One bit is
         // flipped and the old checksum kept.
         return withPageChanged(
             song, kInside, [](auto& page) { page[1000] ^= 1; }, false);
       }},
      {"a comment page missing", [&] { return withoutPage(song, kInside); }},
      {"a comment page out of sequence",
       [&] { return withPageChanged(song, kInside, [](auto& page) { page[18] += 1; }); }},
      {"a comment page that does not say it continues the packet",
       [&] { return withPageChanged(song, kInside, [](auto& page) { page[5] &= 0xfe; }); }},
      {"a comment page that says it ends the stream",
       [&] { return withPageChanged(song, kInside, [](auto& page) { page[5] |= 0x04; }); }},
      {"a comment page of another version",
       [&] { return withPageChanged(song, kInside, [](auto& page) { page[4] = 1; }); }},
      {"the file ending inside the comment", [&] { return cutAtPage(song, kInside); }},
      {"a next link beginning inside the comment",
       [&] {
         // The new link brings its own serial while the first link's comment packet is still open.
         return followedBy(cutAtPage(song, kInside),
                           test_support::makeOgg({.frames = 4410, .serial = 2}));
       }},
      {"a packet that is not a comment header",
       [=] {
         std::vector<uint8_t> other = packet;
         // Vorbis header packets have type 1, 3 or 5, and 3 is the comment header; 5 names the
         // setup header.
         other[0] = 5;
         return songWithCommentPacket(other);
       }},
      {"a length that runs past the packet",
       [=] {
         // After the filler only the framing byte is left. One more than its size would end
         // exactly at the packet's end, so two more is the smallest length that runs past it.
         return songWithCommentPacket(
             withField(packet, fillerLength, static_cast<uint32_t>(filler().size() + 2)));
       }},
      {"a vendor length that runs past the packet",
       [=] { return songWithCommentPacket(withField(packet, 7, 0x80000000u)); }},
      {"more comments counted than there are",
       [=] { return songWithCommentPacket(withField(packet, 7 + 4 + 1, 3)); }},
      {"no framing bit",
       [=] {
         std::vector<uint8_t> unframed = packet;
         // Clears the lowest bit of the last byte, the framing bit, and sets the rest, so a check
         // for a merely non-zero byte would be fooled.
         unframed.back() = 0xfe;
         return songWithCommentPacket(unframed);
       }},
      {"a stream of another codec",
       [&] { return withPageChanged(song, 0, [](auto& page) { page[28 + 5] = 'z'; }); }},
      {"no pages at all", [] { return randomBytes(kHugeComment); }},
  };
}

TEST_F(CommentTrimTest, DamagedOrSmallOrForeignHeadersAreLeftAsTheyAre) {
  for (const LeftCase& c : leftCases()) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because both sources below just look at these bytes.
    const std::vector<uint8_t> bytes = c.make();
    EXPECT_TRUE(ov::oversizedCommentSplices(ov::SpanSource(bytes)).empty());
    auto source = std::make_unique<ov::SpanSource>(bytes);
    // Noted before the move, after which the unique_ptr is empty. Getting the same object back
    // shows that the source was passed through and not wrapped in a view without splices.
    const ov::ByteSource* raw = source.get();
    EXPECT_EQ(ov::withOversizedCommentsTrimmed(std::move(source)).get(), raw);
  }
}

}  // namespace
