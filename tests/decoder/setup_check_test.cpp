#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "decoder/vorbis_setup.h"
#include "tests/decoder/opened_stream.h"
#include "tests/support/decoder_libraries.h"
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// Decodes the whole file as the player does, with the default action for a
// division by zero: the sanitizers' own handlers would turn the signal into
// an ordinary exit.
void decodeToEndWithDefaultFpeAction(const std::vector<uint8_t>& ogg) {
  std::signal(SIGFPE, SIG_DFL);
  OpenedStream opened(ogg);
  if (opened.result() != 0) std::_Exit(2);
  opened.readToEnd();
  std::_Exit(0);
}

// The setup header of every Vorbis stream, read to its end.
std::vector<ov::SetupLayout> layoutsOf(const std::vector<uint8_t>& ogg) {
  std::vector<ov::SetupLayout> layouts;
  for (const ov::VorbisHeaderPackets& stream : ov::collectVorbisHeaders(ogg)) {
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

// What the installed library does with a file when nothing checks it first.
enum class Unchecked {
  DiesOfDivisionByZero,
  RefusesAtOpen,
  DecodesToTheEnd,
};

struct FlatCase {
  const char* name;
  std::vector<FixtureOptions> links;
  size_t badLink;
  int residueType;
  FlatBook books;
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
// refused it, killed by the signal when the library divided by zero.
TEST_P(FlatBookTest, UncheckedTheLibraryBehavesAsTheTableSays) {
  const std::vector<uint8_t> ogg = fixture();
  switch (GetParam().unchecked) {
    case Unchecked::DiesOfDivisionByZero:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::KilledBySignal(SIGFPE), "");
      break;
    case Unchecked::RefusesAtOpen:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::ExitedWithCode(2), "");
      break;
    case Unchecked::DecodesToTheEnd:
      EXPECT_EXIT(decodeToEndWithDefaultFpeAction(ogg), ::testing::ExitedWithCode(0), "");
      break;
  }
}

TEST_P(FlatBookTest, TheCheckRefusesTheLinkAndNamesAFlatBookOfTheResidue) {
  const std::vector<uint8_t> ogg = fixture();

  const auto found = ov::findUnsurvivableSetup(ogg);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->link, GetParam().badLink);
  EXPECT_EQ(found->serial, GetParam().badLink + 1);
  const ov::SetupLayout layout = layoutsOf(ogg).at(GetParam().badLink);
  EXPECT_EQ(layout.codebookDimensions.at(static_cast<size_t>(found->codebook)), 0);
  const ov::ResidueBooks& residue = layout.residues.at(static_cast<size_t>(found->residue));
  if (GetParam().books == FlatBook::Classification) {
    EXPECT_EQ(found->codebook, residue.classbook);
  } else {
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

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FlatBookTest,
    ::testing::Values(
        FlatCase{"StereoType0Stages", kStereo, 0, 0, kStages, Unchecked::DiesOfDivisionByZero},
        FlatCase{"MonoType0Stages", kMono, 0, 0, kStages, Unchecked::DiesOfDivisionByZero},
        FlatCase{"ChainSecondLinkType0Stages", kChain, 1, 0, kStages,
                 Unchecked::DiesOfDivisionByZero},
        FlatCase{"StereoType1Stages", kStereo, 0, 1, kStages, Unchecked::DecodesToTheEnd},
        FlatCase{"StereoType2Stages", kStereo, 0, 2, kStages, Unchecked::DecodesToTheEnd},
        FlatCase{"StereoType0Classbook", kStereo, 0, 0, kClass, Unchecked::RefusesAtOpen},
        FlatCase{"StereoType1Classbook", kStereo, 0, 1, kClass, Unchecked::RefusesAtOpen},
        FlatCase{"StereoType2Classbook", kStereo, 0, 2, kClass, Unchecked::RefusesAtOpen},
        FlatCase{"ChainSecondLinkType2Classbook", kChain, 1, 2, kClass, Unchecked::RefusesAtOpen}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
