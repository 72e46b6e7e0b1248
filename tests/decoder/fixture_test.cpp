/*
 * Tests the test support itself: generated Ogg files, tone detection, checksum repair and
 * temporary files. The usual path is to encode a file from FixtureOptions, decode it with the
 * reference decoder, and compare format, length or sound with what was asked for. Each second of a
 * link carries its own tone, counted from firstTone, which lets a position be recognised from
 * samples alone. The tag test instead opens its file through OpenedStream and asks the binding.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"
#include "tests/decoder/opened_stream.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/temp_file.h"
#include "tests/support/tone_analysis.h"

namespace ov = OggVorbisUnit;
using test_support::FixtureOptions;

namespace {

// A frame is one sample per channel, so the PCM of a case takes frames * channels * 2 bytes: 22050
// stereo frames give 88200, and so do 44100 mono frames.
struct LengthCase {
  const char* name;
  int channels;
  long rate;
  int64_t frames;
};

class FixtureLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The player's halves are 88200 bytes; lengths below, at and past multiples of
// a half matter to it, and the decoder must give back exactly what was asked.
TEST_P(FixtureLengthTest, DecodesToExactlyTheRequestedLengthAndFormat) {
  const LengthCase& c = GetParam();
  const std::vector<uint8_t> ogg =
      test_support::makeOgg({.channels = c.channels, .rate = c.rate, .frames = c.frames});

  const test_support::DecodedOgg decoded = test_support::referenceDecode(ogg);

  // Even a file without audio must decode to one link, with zero frames. The checks below index
  // links[0], so this one has to stop the test when it fails.
  ASSERT_EQ(decoded.links.size(), 1u);
  EXPECT_EQ(decoded.links[0].channels, c.channels);
  EXPECT_EQ(decoded.links[0].rate, c.rate);
  EXPECT_EQ(decoded.links[0].frames(), c.frames);
}

// 66150 stereo frames are 264600 bytes, three halves of 88200; 22300 are 89200, one half and 1000
// bytes. The cases of one frame and of none cover the smallest lengths.
INSTANTIATE_TEST_SUITE_P(Lengths, FixtureLengthTest,
                         ::testing::Values(LengthCase{"ShorterThanAHalf", 2, 44100, 1000},
                                           LengthCase{"ExactlyOneHalf", 2, 44100, 22050},
                                           LengthCase{"ExactlyThreeHalves", 2, 44100, 66150},
                                           LengthCase{"ThousandBytesIntoAHalf", 2, 44100, 22300},
                                           LengthCase{"MonoHalf", 1, 22050, 44100},
                                           LengthCase{"Stereo48000", 2, 48000, 48001},
                                           LengthCase{"FourChannels", 4, 44100, 4410},
                                           LengthCase{"OneSample", 1, 44100, 1},
                                           LengthCase{"NoAudio", 2, 44100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Fixture, EachSecondCarriesItsOwnToneOnEveryChannel) {
  const std::vector<uint8_t> ogg = test_support::makeOgg({.frames = 3 * 44100});
  // The samples are copied out because referenceDecode returns a temporary, and the spans below
  // need storage that outlives it.
  const std::vector<int16_t> pcm = test_support::referenceDecode(ogg).links.at(0).samples;
  // Stereo samples are interleaved, so frame numbers are doubled to index the span: frame 20000
  // begins at sample 40000.
  const auto window = [&](int64_t firstFrame, int64_t frames) {
    return std::span<const int16_t>(pcm).subspan(static_cast<size_t>(firstFrame * 2),
                                                 static_cast<size_t>(frames * 2));
  };

  for (int second = 0; second < 3; ++second) {
    // Covers frames 20000 to 24410 of the second, a tenth of a second well away from both changes
    // of tone.
    const auto middle = window(second * 44100 + 20000, 4410);
    EXPECT_EQ(test_support::toneSecondOf(middle, 2, 44100, 0), second);
    EXPECT_EQ(test_support::toneSecondOf(middle, 2, 44100, 1), second);
  }
  // Half one tone and half the next: neither dominates.
  EXPECT_EQ(test_support::toneSecondOf(window(44100 - 2205, 4410), 2, 44100), -1);
}

TEST(Fixture, ChannelLevelsHalveFromTheFirstToTheSecond) {
  const std::vector<uint8_t> ogg = test_support::makeOgg({.frames = 22050});
  const std::vector<int16_t> pcm = test_support::referenceDecode(ogg).links.at(0).samples;
  double energy[2] = {0, 0};
  // Even indexes belong to the first channel and odd ones to the second. The sums are doubles
  // because squares of 16-bit samples added over half a second can exceed a 32-bit integer.
  for (size_t i = 0; i < pcm.size(); ++i) energy[i % 2] += static_cast<double>(pcm[i]) * pcm[i];

  // Energy grows with the square of the level, so twice the level gives four times the energy, and
  // the root brings that back to 2. The tolerance leaves room for lossy encoding.
  EXPECT_NEAR(std::sqrt(energy[0] / energy[1]), 2.0, 0.1);
}

TEST(Fixture, SilenceHasNoTone) {
  // These are 4410 stereo frames without energy. The answer must be -1, since 0 would name the
  // first tone.
  const std::vector<int16_t> silence(8820, 0);
  EXPECT_EQ(test_support::toneSecondOf(silence, 2, 44100), -1);
}

TEST(Fixture, AChainedFileKeepsEachLinksFormatAndTones) {
  // The links differ in channels, rate, length and first tone, so mixing them up fails at least
  // one check.
  const std::vector<FixtureOptions> links = {
      {.channels = 2, .rate = 44100, .frames = 44100},
      {.channels = 1, .rate = 22050, .frames = 11025, .firstTone = 3}};
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(links);

  const test_support::DecodedOgg decoded = test_support::referenceDecode(ogg);

  ASSERT_EQ(decoded.links.size(), 2u);
  EXPECT_EQ(decoded.links[0].channels, 2);
  EXPECT_EQ(decoded.links[0].frames(), 44100);
  EXPECT_EQ(decoded.links[1].channels, 1);
  EXPECT_EQ(decoded.links[1].rate, 22050);
  EXPECT_EQ(decoded.links[1].frames(), 11025);
  const std::span<const int16_t> second(decoded.links[1].samples);
  // Samples 4000 to 6205 are a tenth of a second at 22050 Hz and lie inside the link's 11025
  // frames. They fall in its first second, which carries tone 3 because of firstTone.
  EXPECT_EQ(test_support::toneSecondOf(second.subspan(4000, 2205), 1, 22050), 3);
}

TEST(Fixture, CommentTagsCanBeReadBack) {
  const std::vector<uint8_t> ogg = test_support::makeOgg(
      {.frames = 4410, .tags = {{"TITLE", "テスト信号"}, {"ARTIST", "Fixture"}}});
  OpenedStream opened(ogg);
  ASSERT_EQ(opened.result(), 0);

  // The record belongs to the decoder, so it may be used only while opened is alive.
  vorbis_comment* comment = ov::ov_comment(opened.file(), -1);

  ASSERT_NE(comment, nullptr);
  EXPECT_STREQ(ov::vorbis_comment_query(comment, "TITLE", 0), "テスト信号");
  EXPECT_STREQ(ov::vorbis_comment_query(comment, "ARTIST", 0), "Fixture");
  // Index 0 above asks for the first value of a tag; a count of one shows that there is no second.
  EXPECT_EQ(ov::vorbis_comment_query_count(comment, "TITLE"), 1);
}

// In the last case 40 seconds need 40 tones, and they all have to lie below 4000 Hz, half the
// sample rate, the highest frequency that 8000 Hz sampling can carry.
TEST(Fixture, OptionsTheEncoderCannotTakeAreRefused) {
  EXPECT_THROW(test_support::makeOgg({.channels = 0}), std::invalid_argument);
  EXPECT_THROW(test_support::makeOgg({.frames = -1}), std::invalid_argument);
  // More distinct tones than 8000 Hz leaves room for.
  EXPECT_THROW(test_support::makeOgg({.rate = 8000, .frames = 8000 * 40}), std::invalid_argument);
}

// The encoder's checksums are the library's own: zeroed and repaired, every
// page comes back byte for byte, and a patched rate reaches the decoder.
TEST(Fixture, RepairedChecksumsAreTheLibrarysAndAPatchedRateIsRead) {
  const std::vector<FixtureOptions> links = {{.channels = 2, .rate = 44100, .frames = 30000},
                                             {.channels = 1, .rate = 22050, .frames = 100}};
  const std::vector<uint8_t> original = test_support::makeChainedOgg(links);
  std::vector<uint8_t> zeroed = original;
  int pages = 0;
  for (size_t at = 0; at + 4 <= zeroed.size(); ++at) {
    if (std::memcmp(&zeroed[at], "OggS", 4) != 0) continue;
    // The checksum takes bytes 22 to 25 of an Ogg page header, counted from the capture pattern.
    std::memset(&zeroed[at + 22], 0, 4);
    ++pages;
  }
  // Had no pages been found, nothing would have been zeroed and the comparison below would hold
  // without testing the repair.
  ASSERT_GT(pages, 4);
  test_support::repairOggPageChecksums(zeroed);
  EXPECT_EQ(zeroed, original);

  // Dropping ten bytes leaves the last page's header claiming more data than there is. The earlier
  // pages already have correct checksums, so the repair must change nothing.
  std::vector<uint8_t> cut(original.begin(), original.end() - 10);
  const std::vector<uint8_t> cutBefore = cut;
  test_support::repairOggPageChecksums(cut);
  EXPECT_EQ(cut, cutBefore) << "a page that runs past the end is left alone";

  // Only the first link takes the patched rate; the second has to keep 22050. Each round patches
  // the original again, not the result of the round before.
  for (const uint32_t rate : {1u, 200001u}) {
    const test_support::DecodedOgg decoded =
        test_support::referenceDecode(test_support::withSampleRate(original, rate));
    EXPECT_EQ(decoded.links[0].rate, static_cast<long>(rate));
    EXPECT_EQ(decoded.links[1].rate, 22050);
  }
}

TEST(Fixture, ATempFileHoldsTheBytesUntilItGoesAway) {
  const std::vector<uint8_t> ogg = test_support::makeOgg({.frames = 4410});
  // Declared outside the block because the path is still needed once file has been destroyed and
  // the file on disk is gone.
  std::string path;
  {
    const test_support::TempFile file(ogg);
    path = file.path();
    EXPECT_TRUE(path.ends_with(".ogg"));

    rtl::TMemoryStream stream;
    // Loading by path while file is alive shows that the bytes have reached the disk in full.
    stream.LoadFromFile(path);
    ASSERT_EQ(stream.Size(), static_cast<int64_t>(ogg.size()));
    EXPECT_EQ(std::memcmp(stream.Memory(), ogg.data(), ogg.size()), 0);
  }
  struct stat info {};
  EXPECT_NE(::stat(path.c_str(), &info), 0);
}

}  // namespace
