#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "decoder/vorbis_headers.h"
#include "decoder/vorbis_setup.h"
#include "tests/decoder/opened_stream.h"
#include "tests/decoder/unchecked_decode.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"

namespace ov = OggVorbisUnit;
using test_support::FixtureOptions;
using test_support::FlatBook;

namespace {

class SetupCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    // In this style the child starts the test binary afresh and runs the test again up to the
    // death statement, so SetUp() and the building of the fixture happen there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// The setup header of every Vorbis stream, read to its end.
std::vector<ov::SetupLayout> layoutsOf(const std::vector<uint8_t>& ogg) {
  std::vector<ov::SetupLayout> layouts;
  for (const ov::VorbisHeaderPackets& stream : ov::collectVorbisHeaders(ogg)) {
    // Byte 11 of the identification header is the channel count: the type byte, the six letters of
    // "vorbis" and four bytes of version come before it. at() throws if the header is shorter than
    // that.
    layouts.push_back(ov::readSetupLayout(stream.setup, stream.identification.at(11)));
  }
  return layouts;
}

struct GoodCase {
  const char* name;
  std::vector<FixtureOptions> links;
};

class GoodFileTest : public SetupCheckTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodFileTest, EveryLinkReadsToItsFramingBitAndPasses) {
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(GetParam().links);

  const std::vector<ov::SetupLayout> layouts = layoutsOf(ogg);
  ASSERT_EQ(layouts.size(), GetParam().links.size());
  for (const ov::SetupLayout& layout : layouts) {
    EXPECT_TRUE(layout.complete);
    EXPECT_FALSE(layout.codebookDimensions.empty());
    EXPECT_FALSE(layout.residues.empty());
    EXPECT_THAT(layout.codebookTreeWhole, ::testing::Each(true));
  }
  EXPECT_TRUE(ov::decoderCanSurvive(ogg.data(), ogg.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GoodFileTest,
    ::testing::Values(GoodCase{"Mono44100", {{.channels = 1, .rate = 44100, .frames = 4410}}},
                      GoodCase{"Stereo44100", {{.channels = 2, .rate = 44100, .frames = 44100}}},
                      GoodCase{"Stereo22050", {{.channels = 2, .rate = 22050, .frames = 4410}}},
                      GoodCase{"Mono8000LowQuality",
                               {{.channels = 1, .rate = 8000, .frames = 4000, .quality = -0.1f}}},
                      GoodCase{"Stereo48000HighQuality",
                               {{.channels = 2, .rate = 48000, .frames = 4800, .quality = 1.0f}}},
                      GoodCase{"FiveChannels", {{.channels = 5, .rate = 44100, .frames = 4410}}},
                      GoodCase{"Chained",
                               {{.channels = 2, .rate = 44100, .frames = 4410},
                                {.channels = 1, .rate = 22050, .frames = 2205, .firstTone = 3}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlatCase {
  const char* name;
  std::vector<FixtureOptions> links;
  // Index of the altered link, counted from 0.
  size_t badLink;
  int residueType;
  FlatBook books;
  // What the library does when nothing checks the file first; the check has to refuse the file
  // whichever value stands here.
  Unchecked unchecked;
};

class FlatBookTest : public SetupCheckTest, public ::testing::WithParamInterface<FlatCase> {
 protected:
  std::vector<uint8_t> fixture() const {
    const FlatCase& c = GetParam();
    return test_support::withFlatResidueBooks(test_support::makeChainedOgg(c.links), c.badLink,
                                              c.residueType, c.books);
  }
};

// Run in a child: exit code 0 when the whole file decoded, 2 when the open
// refused it, killed by SIGFPE when the library divided by zero and by SIGALRM
// when the decode did not end.
TEST_P(FlatBookTest, UncheckedTheLibraryBehavesAsTheTableSays) {
  const std::vector<uint8_t> ogg = fixture();
  expectUncheckedDecode(ogg, GetParam().unchecked);
}

TEST_P(FlatBookTest, TheCheckRefusesTheLinkAndNamesAFlatBookOfTheResidue) {
  const std::vector<uint8_t> ogg = fixture();

  const auto found = ov::findUnsurvivableSetup(ogg);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->link, GetParam().badLink);
  // The serials of the chain's links count from 1 while links count from 0: a flat second link is
  // link 1 with serial 2.
  EXPECT_EQ(found->serial, GetParam().badLink + 1);
  const ov::SetupLayout layout = layoutsOf(ogg).at(GetParam().badLink);
  EXPECT_EQ(layout.codebookDimensions.at(static_cast<size_t>(found->codebook)), 0);
  // A flat lattice book is reported for itself and not through a residue, hence the -1. The return
  // has to come before the lookup below, where -1 turned into a size_t would make at() throw.
  if (GetParam().books == FlatBook::EveryStageAsLattice) {
    EXPECT_EQ(found->residue, -1);
    EXPECT_EQ(found->codebook, layout.flatLattice);
    return;
  }
  const ov::ResidueBooks& residue = layout.residues.at(static_cast<size_t>(found->residue));
  if (GetParam().books == FlatBook::Classification) {
    EXPECT_EQ(found->codebook, residue.classbook);
  } else {
    // With every stage book flat, each of them is a right answer, so the test doesn't depend on
    // which one the search meets first.
    EXPECT_THAT(residue.books, ::testing::Contains(found->codebook));
  }
  EXPECT_FALSE(ov::decoderCanSurvive(ogg.data(), ogg.size()));
}

const std::vector<FixtureOptions> kStereo = {{.channels = 2, .frames = 4410}};
const std::vector<FixtureOptions> kMono = {{.channels = 1, .frames = 4410}};
const std::vector<FixtureOptions> kChain = {{.channels = 2, .frames = 4410},
                                            {.channels = 1, .rate = 22050, .frames = 2205}};
constexpr FlatBook kClass = FlatBook::Classification;
constexpr FlatBook kStages = FlatBook::EveryStage;
constexpr FlatBook kLattice = FlatBook::EveryStageAsLattice;

// The last column shows that the check is stricter than the library. Flat stage books kill the
// decode with residue type 0 but decode to the end with types 1 and 2, and flat classbooks are
// already refused at open, yet the second test expects a finding for every row.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FlatBookTest,
    ::testing::Values(
        FlatCase{"StereoType0Stages", kStereo, 0, 0, kStages, Unchecked::DiesOfDivisionByZero},
        FlatCase{"MonoType0Stages", kMono, 0, 0, kStages, Unchecked::DiesOfDivisionByZero},
        FlatCase{"ChainSecondLinkType0Stages", kChain, 1, 0, kStages,
                 Unchecked::DiesOfDivisionByZero},
        FlatCase{"StereoType1Stages", kStereo, 0, 1, kStages, Unchecked::DecodesToTheEnd},
        FlatCase{"StereoType2Stages", kStereo, 0, 2, kStages, Unchecked::DecodesToTheEnd},
        FlatCase{"StereoType2Lattice", kStereo, 0, 2, kLattice, Unchecked::NeverFinishes},
        FlatCase{"StereoType0Classbook", kStereo, 0, 0, kClass, Unchecked::RefusesAtOpen},
        FlatCase{"StereoType1Classbook", kStereo, 0, 1, kClass, Unchecked::RefusesAtOpen},
        FlatCase{"StereoType2Classbook", kStereo, 0, 2, kClass, Unchecked::RefusesAtOpen},
        FlatCase{"ChainSecondLinkType2Classbook", kChain, 1, 2, kClass, Unchecked::RefusesAtOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// Which book of a one-link file loses its whole code tree.
enum class BrokenBook {
  First,
  FirstClassbook,
  AddedAfterEveryOther,  // one more book at the end, which nothing uses
};

struct TreeCase {
  const char* name;
  FixtureOptions link;
  BrokenBook book;
  bool refused;
  bool uncheckedDies;  // of division by zero, on the books' second use
};

class BrokenTreeTest : public SetupCheckTest, public ::testing::WithParamInterface<TreeCase> {
 protected:
  void SetUp() override {
    SetupCheckTest::SetUp();
    const TreeCase& c = GetParam();
    const std::vector<uint8_t> song = test_support::makeOgg(c.link);
    const test_support::VorbisParts parts = test_support::splitVorbisFile(song);
    std::vector<uint8_t> setup = parts.setup;
    const ov::SetupLayout layout = layoutsOf(song).at(0);
    switch (c.book) {
      case BrokenBook::First:
        FBroken = 0;
        break;
      case BrokenBook::FirstClassbook:
        FBroken = layout.residues.at(0).classbook;
        break;
      case BrokenBook::AddedAfterEveryOther:
        setup = test_support::withExtraCodebook(setup, c.link.channels, 4);
        FBroken = static_cast<int>(layout.codebookDimensions.size());
        break;
    }
    FFile = test_support::joinVorbisParts(
        parts, test_support::withCodeTreeBroken(setup, c.link.channels, FBroken));
  }

  std::vector<uint8_t> FFile;
  int FBroken = 0;
};

// Exits as decodeToEndWithDefaultFpeAction does, but reads on past the
// decoder's errors, as a player that skips what it cannot decode does.
[[noreturn]] void readOnPastErrorsWithDefaultFpeAction(const std::vector<uint8_t>& ogg) {
  std::signal(SIGFPE, SIG_DFL);
  alarm(kHangSeconds);
  OpenedStream opened(ogg);
  if (opened.result() != 0) std::_Exit(2);
  std::_Exit(opened.readOnPastErrors() ? 0 : 3);
}

// The same after a seek to the middle, which fails as the first use of the
// link's books; exits 4 if the seek succeeds.
[[noreturn]] void seekThenReadWithDefaultFpeAction(const std::vector<uint8_t>& ogg) {
  std::signal(SIGFPE, SIG_DFL);
  alarm(kHangSeconds);
  OpenedStream opened(ogg);
  if (opened.result() != 0) std::_Exit(2);
  const ogg_int64_t middle = ov::ov_pcm_total(opened.file(), -1) / 2;
  if (ov::ov_pcm_seek(opened.file(), middle) == 0) std::_Exit(4);
  opened.readToEnd();
  std::_Exit(0);
}

TEST_P(BrokenTreeTest, TheCheckRefusesTheLinkExactlyWhenAClassbookIsLeftEmpty) {
  const ov::SetupLayout layout = layoutsOf(FFile).at(0);
  ASSERT_TRUE(layout.complete);
  for (size_t book = 0; book < layout.codebookTreeWhole.size(); ++book) {
    EXPECT_EQ(layout.codebookTreeWhole[book], static_cast<int>(book) != FBroken) << book;
  }

  const auto found = ov::findUnsurvivableSetup(FFile);
  ASSERT_EQ(found.has_value(), GetParam().refused);
  EXPECT_EQ(ov::decoderCanSurvive(FFile.data(), FFile.size()), !GetParam().refused);
  if (!found) return;
  EXPECT_EQ(found->reason, ov::UnsurvivableReason::UnbuiltClassbook);
  EXPECT_EQ(found->link, 0u);
  EXPECT_EQ(found->codebook, FBroken);
  EXPECT_GE(layout.residues.at(static_cast<size_t>(found->residue)).classbook, FBroken);
}

// Run in a child: the first use of the books fails, the next one finds them
// empty and divides by zero or decodes on as the table says.
TEST_P(BrokenTreeTest, UncheckedTheSecondUseOfTheBooksBehavesAsTheTableSays) {
  if (GetParam().uncheckedDies) {
    EXPECT_EXIT(readOnPastErrorsWithDefaultFpeAction(FFile), ::testing::KilledBySignal(SIGFPE), "");
    EXPECT_EXIT(seekThenReadWithDefaultFpeAction(FFile), ::testing::KilledBySignal(SIGFPE), "");
  } else {
    EXPECT_EXIT(readOnPastErrorsWithDefaultFpeAction(FFile), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(seekThenReadWithDefaultFpeAction(FFile), ::testing::ExitedWithCode(0), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BrokenTreeTest,
    ::testing::Values(
        TreeCase{"StereoFirstBook", {.channels = 2, .frames = 4410}, BrokenBook::First, true, true},
        // The mono residue divides only for a channel whose floor
        // decoded, and every floor book is left empty too; which floor books
        // a packet needs is the audio's to say, so the check refuses it all
        // the same.
        TreeCase{"MonoFirstBook", {.channels = 1, .frames = 4410}, BrokenBook::First, true, false},
        TreeCase{"MonoFirstClassbook",
                 {.channels = 1, .frames = 4410},
                 BrokenBook::FirstClassbook,
                 true,
                 true},
        TreeCase{"StereoFirstClassbook",
                 {.channels = 2, .frames = 4410},
                 BrokenBook::FirstClassbook,
                 true,
                 true},
        TreeCase{"StereoBookAfterEveryOther",
                 {.channels = 2, .frames = 4410},
                 BrokenBook::AddedAfterEveryOther,
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A book added to a one-link file after all of its own.
enum class AddedBook {
  Plain,   // no value table: nothing may decode vectors with it
  Vector,  // a value table, as a floor of type 0 needs
};

// Stands for the fixture's first book with a value table in a floor's books.
constexpr int kFixtureVectorBook = -1;

struct Floor0Case {
  const char* name;
  std::vector<AddedBook> added;
  std::vector<int> floorBooks;  // indices into `added`, or kFixtureVectorBook
  int broken;                   // index into `added`
  bool refused;
};

// Every floor of the stereo fixture becomes one of type 0; the residues'
// classification books all come before the added books, so that only the
// floor can meet a book the library leaves empty.
class Floor0Test : public SetupCheckTest, public ::testing::WithParamInterface<Floor0Case> {
 protected:
  static constexpr int kChannels = 2;

  void SetUp() override {
    SetupCheckTest::SetUp();
    const Floor0Case& c = GetParam();
    const test_support::VorbisParts parts = test_support::splitVorbisFile(
        test_support::makeOgg({.channels = kChannels, .frames = 4410}));
    std::vector<uint8_t> setup = parts.setup;
    const int firstAdded =
        static_cast<int>(ov::readSetupLayout(parts.setup, kChannels).codebookDimensions.size());
    for (const AddedBook book : c.added) {
      setup = book == AddedBook::Plain ? test_support::withExtraCodebook(setup, kChannels, 1)
                                       : test_support::withExtraVectorCodebook(setup, kChannels);
    }
    for (const int book : c.floorBooks) {
      FFloorBooks.push_back(book == kFixtureVectorBook
                                ? test_support::vectorBooks(parts.setup, kChannels).front()
                                : firstAdded + book);
    }
    FBroken = firstAdded + c.broken;
    setup = test_support::withType0Floors(setup, kChannels, FFloorBooks);
    FFile = test_support::joinVorbisParts(
        parts, test_support::withCodeTreeBroken(setup, kChannels, FBroken));
  }

  std::vector<uint8_t> FFile;
  std::vector<int> FFloorBooks;
  int FBroken = 0;
};

TEST_P(Floor0Test, TheCheckRefusesTheLinkExactlyWhenAFloorBookIsLeftEmpty) {
  const ov::SetupLayout layout = layoutsOf(FFile).at(0);
  ASSERT_TRUE(layout.complete);
  ASSERT_FALSE(layout.floor0Books.empty());
  EXPECT_THAT(layout.floor0Books, ::testing::Each(FFloorBooks));
  for (const ov::ResidueBooks& residue : layout.residues) EXPECT_LT(residue.classbook, FBroken);

  const auto found = ov::findUnsurvivableSetup(FFile);
  ASSERT_EQ(found.has_value(), GetParam().refused);
  EXPECT_EQ(ov::decoderCanSurvive(FFile.data(), FFile.size()), !GetParam().refused);
  if (!found) return;
  EXPECT_EQ(found->reason, ov::UnsurvivableReason::UnbuiltFloorBook);
  EXPECT_EQ(found->link, 0u);
  EXPECT_EQ(found->residue, -1);
  EXPECT_EQ(found->codebook, FBroken);
}

// Run in a child: the first use of the books fails; on the next one a floor
// that chooses an emptied book never ends, and SIGALRM ends the child.
TEST_P(Floor0Test, UncheckedTheSecondUseOfTheBooksHangsExactlyWhenRefused) {
  if (GetParam().refused) {
    EXPECT_EXIT(readOnPastErrorsWithDefaultFpeAction(FFile), ::testing::KilledBySignal(SIGALRM),
                "");
  } else {
    EXPECT_EXIT(readOnPastErrorsWithDefaultFpeAction(FFile), ::testing::ExitedWithCode(0), "");
  }
}

constexpr AddedBook kPlain = AddedBook::Plain;
constexpr AddedBook kVector = AddedBook::Vector;

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Floor0Test,
    ::testing::Values(
        Floor0Case{"BrokenBookIsTheFloors", {kVector}, {0}, 0, true},
        Floor0Case{"BrokenBookBeforeTheFloors", {kPlain, kVector}, {1}, 0, true},
        Floor0Case{"BrokenBookIsTheFloorsSecond", {kVector}, {kFixtureVectorBook, 0}, 0, true},
        Floor0Case{"BrokenBookAfterTheFloors", {kVector, kPlain}, {0}, 1, false},
        Floor0Case{
            "BrokenBookAfterTheFixturesFloorBook", {kPlain}, {kFixtureVectorBook}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A book that nothing decodes with: the library's first read of the link
// fails exactly when it cannot build the book's code tree, and the reader
// must say so of the same lengths.
TEST_F(SetupCheckTest, TheReaderFindsAWholeCodeTreeExactlyWhereTheLibraryBuildsOne) {
  const struct {
    const char* name;
    std::vector<int> lengths;
  } cases[] = {
      {"two one-bit words", {1, 1}},
      {"one one-bit word", {1}},
      {"one two-bit word", {2}},
      {"one one-bit word among unused entries", {0, 1, 0}},
      {"no words", {0, 0, 0}},
      {"short then long", {1, 2, 2}},
      {"long then short", {2, 2, 1}},
      {"short between long", {2, 1, 2}},
      {"a word too many", {1, 1, 1}},
      {"two words too many", {1, 1, 1, 1}},
      {"a word too few", {1, 2}},
      {"a longest pair", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                          18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 32}},
      {"a longest word short", {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}},
      {"mixed order", {3, 1, 3, 4, 4, 3}},
      {"mixed order overfull", {3, 1, 3, 4, 4, 3, 4}},
  };
  std::vector<std::pair<std::string, std::vector<int>>> all;
  for (const auto& c : cases) all.emplace_back(c.name, c.lengths);
  std::mt19937 random(29);
  for (int i = 0; i < 200; ++i) {
    std::vector<int> lengths(1 + random() % 9);
    for (int& length : lengths) length = static_cast<int>(random() % 5);
    all.emplace_back("random " + std::to_string(i), lengths);
  }

  const std::vector<uint8_t> song = test_support::makeOgg({.channels = 2, .frames = 4410});
  const test_support::VorbisParts parts = test_support::splitVorbisFile(song);
  int whole = 0;
  for (const auto& [name, lengths] : all) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> ogg = test_support::joinVorbisParts(
        parts, test_support::withExtraCodebookOfLengths(parts.setup, 2, lengths));
    const ov::SetupLayout layout = layoutsOf(ogg).at(0);
    ASSERT_TRUE(layout.complete);
    OpenedStream opened(ogg);
    ASSERT_EQ(opened.result(), 0);
    char buffer[4096];
    int link = 0;
    const bool built = ov::ov_read(opened.file(), buffer, sizeof buffer, 0, 2, 1, &link) > 0;
    EXPECT_EQ(layout.codebookTreeWhole.back(), built);
    EXPECT_TRUE(ov::decoderCanSurvive(ogg.data(), ogg.size()));
    whole += built ? 1 : 0;
  }
  // Both answers were met, among the random cases too.
  EXPECT_GT(whole, 10);
  EXPECT_LT(whole, static_cast<int>(all.size()) - 10);
}

// A flat book in a header that ends early: the library refuses such a header
// at open, and the check must then leave the refusal to it; where the library
// does open the header, the check must refuse it.
TEST_F(SetupCheckTest, ACutHeaderIsRefusedExactlyWhenTheLibraryWouldOpenIt) {
  const std::vector<uint8_t> flat = test_support::withFlatResidueBooks(
      test_support::makeOgg({.channels = 2, .frames = 4410}), 0, 0, FlatBook::EveryStage);
  const size_t setupSize = ov::collectVorbisHeaders(flat).at(0).setup.size();

  std::vector<size_t> cuts;
  // Coarse steps cover the whole header, then every length near its end is tried, the uncut one
  // included. A header of 3000 bytes would give 0, 13 and so on to 2990, then 2960 to 3000. The
  // subtraction is unsigned, so the header must have at least 40 bytes.
  for (size_t keep = 0; keep < setupSize; keep += 13) cuts.push_back(keep);
  for (size_t keep = setupSize - 40; keep <= setupSize; ++keep) cuts.push_back(keep);
  int opened = 0;
  for (const size_t keep : cuts) {
    const std::vector<uint8_t> cut = test_support::withSetupPacketCut(flat, 0, keep);
    // The temporary is destroyed at the end of this statement, so its decoder state is cleared
    // before the check runs.
    const bool opens = OpenedStream(cut).result() == 0;
    opened += opens ? 1 : 0;
    EXPECT_EQ(ov::decoderCanSurvive(cut.data(), cut.size()), !opens) << "setup cut to " << keep;
  }
  // Without one cut that opens, the loop would have tested just the half where the check passes
  // the file.
  EXPECT_GT(opened, 0);
}

struct GarbageCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A page header that claims 255 segments of 255 bytes, followed by nothing.
std::vector<uint8_t> pageHeaderWithoutBody() {
  std::vector<uint8_t> bytes = {'O', 'g', 'g', 'S', 0, 2};
  // Fills the page header with zeros up to byte 26, the segment count. With that count and its 255
  // lacing values the result is 282 bytes long, while the body it promises would take 255 * 255 =
  // 65025 more.
  bytes.resize(26, 0);
  bytes.push_back(255);
  bytes.resize(bytes.size() + 255, 255);
  return bytes;
}

// Captures every few bytes, as in a file of many tiny broken pages.
std::vector<uint8_t> captureEveryFewBytes() {
  std::vector<uint8_t> bytes;
  // Each capture starts 7 bytes after the last, inside the 27 bytes that a page header takes at
  // the least.
  for (int i = 0; i < 5000; ++i) bytes.insert(bytes.end(), {'O', 'g', 'g', 'S', 0, 2, 1});
  return bytes;
}

class GarbageTest : public SetupCheckTest, public ::testing::WithParamInterface<GarbageCase> {};

// With no header packets found there is nothing to judge, so the check passes the bytes on and the
// refusal has to come from the open.
TEST_P(GarbageTest, PassesForTheOpenToRefuse) {
  const std::vector<uint8_t>& bytes = GetParam().bytes;
  EXPECT_TRUE(ov::collectVorbisHeaders(bytes).empty());
  EXPECT_TRUE(ov::decoderCanSurvive(bytes.data(), bytes.size()));
  EXPECT_NE(OpenedStream(bytes).result(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, GarbageTest,
    ::testing::Values(GarbageCase{"Empty", {}}, GarbageCase{"OneByte", {'O'}},
                      GarbageCase{"CaptureOnly", {'O', 'g', 'g', 'S'}},
                      GarbageCase{"PageHeaderWithoutBody", pageHeaderWithoutBody()},
                      GarbageCase{"CaptureEveryFewBytes", captureEveryFewBytes()},
                      GarbageCase{"Text", {'n', 'o', 't', ' ', 'o', 'g', 'g', '\n'}},
                      GarbageCase{"RandomBytes", randomBytes(65536, 7)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupCheckTest, NoNullDataIsRefused) {
  EXPECT_TRUE(ov::decoderCanSurvive(nullptr, 0));
}

// Cut anywhere, a good file stays good; cut anywhere, a flat one is refused
// once its setup header is whole.
TEST_F(SetupCheckTest, TruncatedFilesAreJudgedByWhatTheyStillHold) {
  const std::vector<uint8_t> good = test_support::makeOgg({.channels = 2, .frames = 8820});
  const std::vector<uint8_t> flat =
      test_support::withFlatResidueBooks(good, 0, 0, FlatBook::EveryStage);
  const auto headers = ov::collectVorbisHeaders(good);
  // Both files are cut to the same length, so the flat one must be at least as long as the good
  // one.
  for (size_t size = 0; size <= good.size(); size += 61) {
    const std::span<const uint8_t> goodPart(good.data(), size);
    const std::span<const uint8_t> flatPart(flat.data(), size);
    EXPECT_FALSE(ov::findUnsurvivableSetup(goodPart).has_value()) << size;
    const auto parts = ov::collectVorbisHeaders(flatPart);
    // A short cut can leave no headers at all; the test for empty() keeps parts[0] from being read
    // then.
    const bool setupWhole = !parts.empty() && parts[0].complete;
    EXPECT_EQ(ov::findUnsurvivableSetup(flatPart).has_value(), setupWhole) << size;
  }
}

// A large file is walked from many places at once; damage across those
// places must not hide a later link.
struct LargeCase {
  const char* name;
  size_t junkAt;  // where junk is put into the first link, as a share in thousandths
  size_t junkBytes;
};

class LargeFileTest : public SetupCheckTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(LargeFileTest, AFlatLinkAfterManyMegabytesIsFound) {
  std::vector<uint8_t> first = test_support::lengthenedOgg(
      test_support::makeOgg({.channels = 2, .frames = 44100, .serial = 1}), 6 << 20);
  // Multiplies before dividing, since the share alone would round down to 0: 300 thousandths of
  // 6291456 bytes is offset 1887436.
  const size_t junkAt = first.size() * GetParam().junkAt / 1000;
  // Junk full of capture patterns and page-like starts.
  std::vector<uint8_t> junk = randomBytes(GetParam().junkBytes, 3);
  // Leaves room for a 27-byte page header after each pattern. Adding to i, not subtracting from
  // the unsigned size, also keeps the loop from running when there is no junk. With 70000 bytes it
  // plants 71 patterns.
  for (size_t i = 0; i + 27 < junk.size(); i += 997) {
    // The explicit count carries the copy past the zero byte inside the literal.
    std::copy_n("OggS\0\2", 6, junk.begin() + static_cast<std::ptrdiff_t>(i));
  }
  first.insert(first.begin() + static_cast<std::ptrdiff_t>(junkAt), junk.begin(), junk.end());
  const std::vector<uint8_t> flat = test_support::withFlatResidueBooks(
      test_support::makeOgg({.channels = 2, .frames = 4410, .serial = 2}), 0, 0,
      FlatBook::EveryStage);
  std::vector<uint8_t> file = first;
  file.insert(file.end(), flat.begin(), flat.end());

  const auto found = ov::findUnsurvivableSetup(file);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->serial, 2u);
  // The damaged first link passes alone, so the finding above is due to the flat link and not to
  // the junk.
  EXPECT_TRUE(ov::decoderCanSurvive(first.data(), first.size()));
}

INSTANTIATE_TEST_SUITE_P(Damage, LargeFileTest,
                         ::testing::Values(LargeCase{"None", 0, 0},
                                           LargeCase{"JunkInTheMiddle", 500, 70000},
                                           LargeCase{"JunkAcrossManyStretches", 300, 2 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// Header pages with single flipped bits and repaired checksums: whatever the
// check lets through must decode to the end in this very process, read on
// past the decoder's errors (a failed first decode can leave books behind
// that the next one dies on).
TEST_F(SetupCheckTest, EveryBitFlipThatPassesDecodesWithoutDying) {
  const std::vector<uint8_t> good = test_support::makeOgg({.channels = 2, .frames = 4410});
  const auto setupPage = ov::oggPageAt(good, ov::oggPageAt(good, 0)->size());
  ASSERT_TRUE(setupPage.has_value());
  const size_t headerEnd = setupPage->offset + setupPage->size();
  std::mt19937 random(12);
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> flipped = good;
    const size_t bit = random() % (headerEnd * 8);
    flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
    test_support::repairOggPageChecksums(flipped);
    if (!ov::decoderCanSurvive(flipped.data(), flipped.size())) {
      ++refused;
      continue;
    }
    OpenedStream opened(flipped);
    if (opened.result() == 0) opened.readOnPastErrors();
  }
  RecordProperty("refused", refused);
}

// A chained file whose second link's headers end early is the open's to
// refuse (see open_test.cpp).
class CutSecondLinkTest : public SetupCheckTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(CutSecondLinkTest, TheCheckLeavesItToTheOpen) {
  const std::vector<uint8_t> chain = test_support::makeChainedOgg(kChain);
  const std::vector<uint8_t> cut = test_support::withSetupPacketCut(chain, 1, GetParam());

  // The cut link has no flat book, so there is no finding to report, even though the open refuses
  // the chain.
  EXPECT_TRUE(ov::decoderCanSurvive(cut.data(), cut.size()));
}

// Bytes kept of the second link's setup packet. 7 leaves just the type byte and the "vorbis" mark
// that every Vorbis header starts with, and 0 leaves an empty packet.
INSTANTIATE_TEST_SUITE_P(Cuts, CutSecondLinkTest, ::testing::Values(0, 7, 100, 1000));

}  // namespace
