// Files shaped so that the decoder library reads them otherwise than a plain
// walk over their pages would, or that its open or set-up cannot survive:
// what the library does with each when nothing stands in front of it, and
// what the player's open does with it.

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder/checked_open.h"
#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "tests/decoder/opened_stream.h"
#include "tests/decoder/unchecked_decode.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/hostile_files.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/piecewise_source.h"

namespace ov = OggVorbisUnit;
using test_support::FlatBook;

namespace {

// The "threadsafe" style starts the test program afresh for each death test instead of only
// forking this process with whatever threads it has. The child runs the test again up to its
// EXPECT_EXIT, so what stands before that line, this SetUp included, happens in both processes.
class CraftedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

std::unique_ptr<rtl::TMemoryStream> memoryStreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return stream;
}

// The player's open and, when it opens, a decode to the end; the decoder's
// state is cleared again.
class CheckedStream {
 public:
  explicit CheckedStream(std::unique_ptr<rtl::TMemoryStream> stream)
      : FResult(ov::openChecked(std::move(stream), FSource, FFile)) {}
  explicit CheckedStream(const std::vector<uint8_t>& bytes)
      : CheckedStream(memoryStreamOf(bytes)) {}
  explicit CheckedStream(std::unique_ptr<const ov::ByteSource> source)
      : FResult(ov::openChecked(std::move(source), FSource, FFile)) {}
  ~CheckedStream() {
    if (FResult == ov::CheckedOpen::Opened) ov::ov_clear(&FFile);
  }
  CheckedStream(const CheckedStream&) = delete;
  CheckedStream& operator=(const CheckedStream&) = delete;

  ov::CheckedOpen result() const { return FResult; }
  OggVorbis_File& file() { return FFile; }

  // Stops at 0, the end of the stream, and also at a negative result, so a decoding error ends the
  // loop instead of repeating. The samples themselves are thrown away.
  void readToEnd() {
    char buffer[4096];
    int link = 0;
    while (ov::ov_read(&FFile, buffer, sizeof buffer, 0, 2, 1, &link) > 0) {
    }
  }

 private:
  // FSource and FFile must stay declared before FResult. Members are initialised in this order,
  // and the open that gives FResult its value writes to both; declared later, they would be reset
  // after the open.
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
  ov::CheckedOpen FResult;
};

// In a child: 0 when the player's open refused the file as one the library
// cannot survive, 1 when it opened and decoded it to the end, 2 when the
// library refused it; a death or a hang fails the test without ending it.
[[noreturn]] void openCheckedAndDecode(const std::vector<uint8_t>& ogg) {
  std::signal(SIGFPE, SIG_DFL);
  alarm(kHangSeconds);
  CheckedStream checked(ogg);
  switch (checked.result()) {
    case ov::CheckedOpen::UnsurvivableSetup:
      std::_Exit(0);
    case ov::CheckedOpen::NotOggVorbis:
    case ov::CheckedOpen::TooManyLinks:
      std::_Exit(2);
    case ov::CheckedOpen::Opened:
      break;
  }
  checked.readToEnd();
  std::_Exit(1);
}

// `make` is a function, so a file is built when its test runs, after SetUp, and not while the
// table is being registered. `unchecked` is what the library does with the file on its own, and
// the player's expected answer is derived from it.
struct CraftedCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  Unchecked unchecked;
};

// Built on first use and then shared as the base of most files here: a tenth of a second, 4410
// frames at 44100. The users take copies, so no case changes it for another.
const std::vector<uint8_t>& stereo() {
  static const std::vector<uint8_t> file =
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  return file;
}

// The setup header of `stereo` with its residue books flattened.
std::vector<uint8_t> flatSetup(int residueType, FlatBook books) {
  // withFlatResidueBooks returns a whole file, which is split again because only its setup header
  // is wanted.
  return test_support::splitVorbisFile(
             test_support::withFlatResidueBooks(stereo(), 0, residueType, books))
      .setup;
}

// Takes every part but the setup header from `stereo`, so a difference in behaviour comes from the
// header or from the way it is split.
std::vector<uint8_t> splitUnflagged(const std::vector<uint8_t>& setup) {
  test_support::VorbisParts parts = test_support::splitVorbisFile(stereo());
  parts.setup = setup;
  // 1020 bytes are four full segments. In Ogg a lacing value of 255 means that the packet goes on,
  // so a page can end here in the middle of the header.
  return test_support::withSetupSplitUnflagged(parts, 255 * 4);
}

// The order of the arguments matters, and the table uses both: a flat setup hidden before a good
// one brings the library down, while a good one hidden before a flat one decodes. The library
// therefore goes by the hidden header.
std::vector<uint8_t> hidden(const std::vector<uint8_t>& hiddenSetup,
                            const std::vector<uint8_t>& plainSetup) {
  return test_support::withSetupHiddenInDamagedPage(test_support::splitVorbisFile(stereo()),
                                                    hiddenSetup, plainSetup);
}

// The untouched header, for the rows which show that an odd page layout alone is no reason to
// refuse a file.
std::vector<uint8_t> goodSetup() {
  return test_support::splitVorbisFile(stereo()).setup;
}

// A codebook whose code words the library's set-up keeps on the stack, 12
// bytes each: too many for twice the stack any thread of this process gets.
int tooManyCodeWordsBits() {
  // Finds the smallest width whose code words exceed four times the allowed number. Were the limit
  // 100000, 18 bits would give 262144 words, still within 400000, and the loop would end at 19
  // with 524288.
  int bits = 1;
  while ((size_t{12} << bits) <= 4 * ov::mostCodeWordsPerBook() * 12) ++bits;
  return bits;
}

// The number of code words is a power of two: 16 bits give 65536.
std::vector<uint8_t> withExtraBook(int bits) {
  const test_support::VorbisParts parts = test_support::splitVorbisFile(stereo());
  return test_support::joinVorbisParts(parts,
                                       test_support::withExtraCodebook(parts.setup, 2, bits));
}

// WithParamInterface adds the table's parameter to the existing fixture, so SetUp still runs for
// every row.
class CraftedTable : public CraftedFileTest, public ::testing::WithParamInterface<CraftedCase> {};

// Proves the table itself. Without it, the refusals expected in the next test might be of files
// that the library handles well.
TEST_P(CraftedTable, UncheckedTheLibraryBehavesAsTheTableSays) {
  const std::vector<uint8_t> ogg = GetParam().make();
  expectUncheckedDecode(ogg, GetParam().unchecked);
}

TEST_P(CraftedTable, ThePlayersOpenRefusesExactlyWhatTheLibraryCannotSurvive) {
  const std::vector<uint8_t> ogg = GetParam().make();
  // These are the exit codes of openCheckedAndDecode. No row expects 2, so a file that the library
  // itself turns down fails the test instead of passing as a refusal.
  const int expected = GetParam().unchecked == Unchecked::DecodesToTheEnd ? 1 : 0;
  EXPECT_EXIT(openCheckedAndDecode(ogg), ::testing::ExitedWithCode(expected), "");
  // Asks the check directly about the same bytes, without an open, so the check and the player's
  // open cannot drift apart unnoticed.
  EXPECT_EQ(ov::decoderCanSurvive(ogg.data(), ogg.size()),
            GetParam().unchecked == Unchecked::DecodesToTheEnd);
}

// The rows that bring the library down stand beside close relatives that decode: a good setup
// split or hidden in the same way, and a large codebook of 65536 words. A check that refused every
// unusual layout would fail on these. The last row does the same for flat books: one without code
// words decodes to the end and has to be let through. A new row needs a unique name, since the
// name becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CraftedTable,
    ::testing::Values(
        CraftedCase{"SetupSplitWithoutContinuedFlagFlatStages",
                    [] { return splitUnflagged(flatSetup(0, FlatBook::EveryStage)); },
                    Unchecked::DiesOfDivisionByZero},
        CraftedCase{"SetupSplitWithoutContinuedFlagFlatLattice",
                    [] { return splitUnflagged(flatSetup(2, FlatBook::EveryStageAsLattice)); },
                    Unchecked::NeverFinishes},
        CraftedCase{"SetupSplitWithoutContinuedFlagGood",
                    [] { return splitUnflagged(goodSetup()); }, Unchecked::DecodesToTheEnd},
        CraftedCase{"FlatSetupHiddenInADamagedPage",
                    [] { return hidden(flatSetup(0, FlatBook::EveryStage), goodSetup()); },
                    Unchecked::DiesOfDivisionByZero},
        CraftedCase{"FlatLatticeHiddenInADamagedPage",
                    [] { return hidden(flatSetup(2, FlatBook::EveryStageAsLattice), goodSetup()); },
                    Unchecked::NeverFinishes},
        CraftedCase{"GoodSetupHiddenBeforeAFlatOne",
                    [] { return hidden(goodSetup(), flatSetup(0, FlatBook::EveryStage)); },
                    Unchecked::DecodesToTheEnd},
        CraftedCase{"CodebookTooLargeForTheStack",
                    [] { return withExtraBook(tooManyCodeWordsBits()); },
                    Unchecked::DiesOfItsStack},
        CraftedCase{"CodebookOf65536CodeWords", [] { return withExtraBook(16); },
                    Unchecked::DecodesToTheEnd},
        CraftedCase{"FlatStageBooksWithoutCodeWords",
                    [] {
                      // Only the setup header is changed; the other parts go back into the file as
                      // they were.
                      const test_support::VorbisParts parts =
                          test_support::splitVorbisFile(stereo());
                      return test_support::joinVorbisParts(
                          parts, test_support::withStagesOnAnEmptyFlatBook(parts.setup, 2));
                    },
                    Unchecked::DecodesToTheEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// 30000 links of some 190 bytes each: the library's link search recurses once
// per link, deeper than a main thread's stack.
TEST_F(CraftedFileTest, ThirtyThousandTinyLinksOpenOnTheDeepStack) {
  constexpr size_t kLinks = 30000;
  const std::vector<uint8_t> chain = test_support::makeTinyChain(kLinks);
  // This first open is expected to die, so it runs in a child and the test lives on to try the
  // player's open on the same bytes. The _Exit is reached only if the library survives.
  EXPECT_EXIT(
      {
        OpenedStream opened(chain);
        std::_Exit(opened.result() == 0 ? 0 : 2);
      },
      diedOfItsStack, "");

  // Runs in the test's own process, so a stack that is too small here would end the whole test
  // program.
  CheckedStream checked(chain);
  ASSERT_EQ(checked.result(), ov::CheckedOpen::Opened);
  EXPECT_EQ(ov::ov_streams(&checked.file()), static_cast<long>(kLinks));
  // An index of -1 asks for the sum over all links: 30000 links of 128 samples make 3840000.
  EXPECT_EQ(ov::ov_pcm_total(&checked.file(), -1), static_cast<ogg_int64_t>(kLinks) * 128);
}

// Ten times as many: the library's open would keep 4 GB for them and take
// most of a minute; the open refuses the file before the library sees it.
TEST_F(CraftedFileTest, ThreeHundredThousandTinyLinksAreRefusedBeforeTheOpen) {
  const std::vector<uint8_t> chain = test_support::makeTinyChain(300000);
  CheckedStream checked(chain);
  EXPECT_EQ(checked.result(), ov::CheckedOpen::TooManyLinks);
}

// The links as the decoder would find them: first pages of Vorbis streams
// whose checksums hold, whatever lies between them.
TEST_F(CraftedFileTest, TheLinksAreCountedAsTheDecoderFindsThem) {
  const std::vector<uint8_t> tiny = test_support::makeTinyChain(ov::kMostLinks + 1);
  EXPECT_EQ(ov::countVorbisLinks(tiny), ov::kMostLinks + 1);
  CheckedStream checked(tiny);
  EXPECT_EQ(checked.result(), ov::CheckedOpen::TooManyLinks);

  const std::vector<uint8_t> link = test_support::makeTinyLink(5);
  std::vector<uint8_t> damaged = test_support::makeTinyChain(3);
  damaged[30] ^= 1;  // the first link's first page
  const std::vector<uint8_t> junk(5000, 'O');
  damaged.insert(damaged.end(), junk.begin(), junk.end());
  damaged.insert(damaged.end(), link.begin(), link.end());
  std::vector<uint8_t> notVorbis = link;
  notVorbis[28] = 'V';  // the identification header's packet type
  test_support::repairOggPageChecksums(notVorbis);
  damaged.insert(damaged.end(), notVorbis.begin(), notVorbis.end());
  EXPECT_EQ(ov::countVorbisLinks(damaged), 3u);
  EXPECT_EQ(ov::countVorbisLinks(stereo()), 1u);
}

struct OpenFacts {
  long links;
  ogg_int64_t samples;
  double seconds;
  ogg_int64_t rawBytes;
  long bitrate;
  uint64_t bytesRead;
};

// The bytes read count what the open's scans and the decoder read.
OpenFacts openAndTell(const std::vector<uint8_t>& bytes) {
  auto source = std::make_unique<test_support::PiecewiseSource>(bytes, std::vector<size_t>{0});
  const std::shared_ptr<const test_support::PiecewiseSource::Counts> counts = source->counts();
  CheckedStream checked(std::move(source));
  if (checked.result() != ov::CheckedOpen::Opened) throw std::runtime_error("not opened");
  OggVorbis_File& file = checked.file();
  return {ov::ov_streams(&file),       ov::ov_pcm_total(&file, -1), ov::ov_time_total(&file, -1),
          ov::ov_raw_total(&file, -1), ov::ov_bitrate(&file, -1),   counts->given};
}

// The decoder's search for the last page rescans the tail at every step back:
// the open reads about as much with 32 MB of zeros after the last page as
// without them, besides the one pass back over the tail that finds where the
// stream ends, and finds the same stream.
TEST_F(CraftedFileTest, ATailOfZerosIsNoPartOfTheStream) {
  const std::vector<uint8_t> chain =
      test_support::makeChainedOgg(std::vector<test_support::FixtureOptions>{
          {.channels = 2, .frames = 44100}, {.channels = 1, .rate = 22050, .frames = 4410}});
  std::vector<uint8_t> tailed = chain;
  tailed.resize(chain.size() + (size_t{32} << 20), 0);
  tailed.insert(tailed.end(), {'O', 'g', 'g', 'S', 0, 0, 1, 2, 3});

  const OpenFacts clean = openAndTell(chain);
  const OpenFacts withTail = openAndTell(tailed);
  EXPECT_EQ(withTail.links, clean.links);
  EXPECT_EQ(withTail.samples, clean.samples);
  EXPECT_EQ(withTail.seconds, clean.seconds);
  EXPECT_EQ(withTail.rawBytes, clean.rawBytes);
  EXPECT_EQ(withTail.bitrate, clean.bitrate);
  EXPECT_LE(withTail.bytesRead, 2 * clean.bytesRead + 2 * (tailed.size() - chain.size()));
}

// `damage` gets the good file and returns the changed one. The flag is true where bytes were only
// added, so that the end must still be the good file's size.
struct StreamEndCase {
  const char* name;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> damage;
  bool endsWhereTheFileDid;
};

class StreamEndTest : public CraftedFileTest,
                      public ::testing::WithParamInterface<StreamEndCase> {};

TEST_P(StreamEndTest, TheStreamEndsAfterItsLastWholePage) {
  const std::vector<uint8_t>& file = stereo();
  const std::vector<uint8_t> damaged = GetParam().damage(file);
  const size_t end = ov::oggStreamEnd(damaged);
  if (GetParam().endsWhereTheFileDid) {
    EXPECT_EQ(end, file.size());
  } else {
    // With the last page cut, the end has to fall back to an earlier page: below the full size,
    // but not to 0, since whole pages remain.
    EXPECT_LT(end, file.size());
    EXPECT_GT(end, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Tails, StreamEndTest,
                         ::testing::Values(StreamEndCase{"Nothing", [](auto f) { return f; }, true},
                                           StreamEndCase{"Zeros",
                                                         [](auto f) {
                                                           f.resize(f.size() + 100000, 0);
                                                           return f;
                                                         },
                                                         true},
                                           StreamEndCase{"ACutPage",
                                                         [](auto f) {
                                                           // Copied first, because a vector may not insert a
                                                           // range of its own elements: growing could move them
                                                           // while they are being read.
                                                           const std::vector<uint8_t> copy = f;
                                                           // The first page has 58 bytes: 27 of header, one
                                                           // lacing value and the 30 bytes of the Vorbis
                                                           // identification header. Forty bytes therefore hold
                                                           // a full page header but only 12 bytes of its body.
                                                           f.insert(f.end(), copy.begin(),
                                                                    copy.begin() + 40);
                                                           return f;
                                                         },
                                                         true},
                                           StreamEndCase{"APageWithAWrongChecksum",
                                                         [](auto f) {
                                                           const std::vector<uint8_t> copy = f;
                                                           f.insert(f.end(), copy.begin(),
                                                                    copy.begin() + 58);
                                                           // The added page starts 58 bytes before the end, and
                                                           // its checksum begins at byte 22 of the header.
                                                           // Flipping one bit there leaves a complete page
                                                           // whose checksum does not match.
                                                           f[f.size() - 58 + 22] ^= 1;
                                                           return f;
                                                         },
                                                         true},
                                           StreamEndCase{"TheLastPageCut",
                                                         [](auto f) {
                                                           // One missing byte is enough to make the last page
                                                           // incomplete.
                                                           f.resize(f.size() - 1);
                                                           return f;
                                                         },
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three ways to have no whole page: no bytes at all, bytes without a page, and 57 bytes, one fewer
// than the first page needs.
TEST_F(CraftedFileTest, AStreamWithoutAWholePageHasNoEnd) {
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(1000, 0),
        std::vector<uint8_t>(stereo().begin(), stereo().begin() + 57)}) {
    EXPECT_EQ(ov::oggStreamEnd(bytes), 0u);
  }
}

// A tail of page headers that each claim the next 65 KB as their body, with
// wrong checksums: checking each claimed page over its own bytes took time
// quadratic in the tail (minutes for this one), so a finished cut shows that
// the check no longer is; the song is cut where it ended.
TEST_F(CraftedFileTest, ATailOfFakePageHeadersIsCutAtOnce) {
  const std::vector<uint8_t> song = test_support::makeOgg({.channels = 2, .frames = 44100});
  const std::vector<uint8_t> tailed = test_support::withFakePageTail(song, size_t{40} << 20);
  EXPECT_EXIT(
      {
        alarm(kHangSeconds);
        std::_Exit(ov::oggStreamEnd(tailed) == song.size() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  CheckedStream checked(tailed);
  ASSERT_EQ(checked.result(), ov::CheckedOpen::Opened);
  EXPECT_EQ(ov::ov_pcm_total(&checked.file(), -1), 44100);
}

// Every page of a long chain, checked where the stream ends at it, across
// the stretches the end is looked for in, and behind tails of fake headers
// that end inside and past the stretch the last page is in.
TEST_F(CraftedFileTest, TheStreamEndsAtEveryPageItIsCutAfter) {
  std::vector<uint8_t> chain =
      test_support::lengthenedOgg(test_support::makeOgg({.channels = 2, .frames = 44100}), 700000);
  const std::vector<uint8_t> second =
      test_support::makeOgg({.channels = 1, .rate = 22050, .frames = 4410, .serial = 2});
  chain.insert(chain.end(), second.begin(), second.end());
  ASSERT_GT(chain.size(), size_t{600} << 10);
  std::vector<size_t> ends;
  for (size_t at = 0; const std::optional<ov::OggPageHeader> page = ov::oggPageAt(chain, at);) {
    at += page->size();
    ends.push_back(at);
  }
  ASSERT_EQ(ends.back(), chain.size());
  for (const size_t end : ends) {
    const std::vector<uint8_t> cut(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(end));
    ASSERT_EQ(ov::oggStreamEnd(cut), end);
  }
  for (const size_t tail : {size_t{1000}, size_t{300} << 10, size_t{3} << 20}) {
    EXPECT_EQ(ov::oggStreamEnd(test_support::withFakePageTail(chain, tail)), chain.size()) << tail;
  }
  std::vector<uint8_t> damaged = chain;
  damaged[ends[ends.size() - 2] + 30] ^= 1;
  EXPECT_EQ(ov::oggStreamEnd(damaged), ends[ends.size() - 2]);
}

// A page of a link's stream after its end-of-stream page, with a granule far
// beyond the song: the link ends at its end-of-stream page, and the decoder
// reports and decodes the song alone.
TEST_F(CraftedFileTest, APageAfterTheEndOfStreamIsNoPartOfTheLink) {
  const std::vector<uint8_t> song = test_support::makeOgg({.channels = 2, .frames = 3 * 44100});
  const std::vector<uint8_t> stray = test_support::withStrayPageAfterTheEnd(song, 99999999);
  EXPECT_EQ(ov::oggStreamEnd(stray), song.size());
  CheckedStream checked(stray);
  ASSERT_EQ(checked.result(), ov::CheckedOpen::Opened);
  EXPECT_EQ(ov::ov_pcm_total(&checked.file(), -1), 3 * 44100);
  EXPECT_EQ(ov::ov_time_total(&checked.file(), -1), 3.0);
  int64_t frames = 0;
  char buffer[4096];
  int link = 0;
  for (long got; (got = ov::ov_read(&checked.file(), buffer, sizeof buffer, 0, 2, 1, &link)) > 0;) {
    frames += got / 4;
  }
  EXPECT_EQ(frames, 3 * 44100);
}

// A chain whose last link's headers end early: the library's link search
// gives up and loses the headers it had read of the link before. The leak
// check at exit must still tell the library's loss from ours.
TEST_F(CraftedFileTest, TheLibrarysLossOnARefusedChainIsNoLeakOfOurs) {
  const std::vector<test_support::FixtureOptions> links = {{.channels = 2, .frames = 4410},
                                                           {.channels = 1, .frames = 4410},
                                                           {.channels = 2, .frames = 4410}};
  const std::vector<uint8_t> cut =
      test_support::withSetupPacketCut(test_support::makeChainedOgg(links), 2, 100);
  // Checks the result alone: _Exit skips the exit handlers, so nothing lost in memory can change
  // the code.
  EXPECT_EXIT({ std::_Exit(CheckedStream(cut).result() == ov::CheckedOpen::NotOggVorbis ? 0 : 2); },
              ::testing::ExitedWithCode(0), "");
  // Leaves through std::exit, which does run the exit handlers, so a leak reported there would
  // spoil the 0. The CheckedStream is a temporary and is destroyed at the end of its own
  // statement, before the exit.
  EXPECT_EXIT(
      {
        static_cast<void>(CheckedStream(cut).result());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
