/*
 * Checks the binding's decoding calls on Ogg Vorbis data generated in memory, against a reference
 * decoder or against figures that follow from the fixture's options. A test builds its bytes,
 * opens them as a stream, through OpenedStream or by calling ov_open_callbacks itself, and then
 * compares PCM, totals and positions. The seek tests also tie each new position to the PCM read
 * from it. The last tests follow ownership of the stream: it passes to the decoder only when
 * opening succeeds, and ov_clear then destroys it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "tests/decoder/opened_stream.h"
#include "tests/decoder/watched_stream.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/tone_analysis.h"

namespace ov = OggVorbisUnit;
using test_support::FixtureOptions;

namespace {

class DecodingTest : public ::testing::Test {
 protected:
  // The ov_ functions go through entries that are null until the libraries are loaded and that
  // nothing checks before a call, so loading has to come before a test body runs.
  void SetUp() override { test_support::ensureDecoderLibraries(); }
};

// Both limits are clamped, from first, so that bytes.size() - from cannot wrap below zero. A range
// past the end comes back shorter or empty: of 529200 bytes, 16384 asked for at 520000 gives 9200.
// The raw seek test needs this, as a read near the end of the stream is short in the same way.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  from = std::min(from, bytes.size());
  count = std::min(count, bytes.size() - from);
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// The name becomes the test's suffix, which GoogleTest wants unique and made of letters and
// digits. One entry in links makes a single stream, several make a chained file.
struct DecodeCase {
  const char* name;
  std::vector<FixtureOptions> links;
};

class DecodeLikeReferenceTest : public DecodingTest,
                                public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeLikeReferenceTest, ThroughTheCallbacksEveryByteMatchesTheReference) {
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(GetParam().links);
  const std::vector<uint8_t> expected = test_support::referenceDecode(ogg).pcmBytes();

  OpenedStream opened(ogg);
  ASSERT_EQ(opened.result(), 0);
  const std::vector<uint8_t> pcm = opened.readToEnd();

  // Sizes come first, so that a stream cut short is told apart from one with wrong samples. For
  // Chained, 44100 * 4 bytes of stereo and 22050 * 2 of mono make 220500, with no padding where
  // the format changes.
  ASSERT_EQ(pcm.size(), expected.size());
  EXPECT_TRUE(pcm == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DecodeLikeReferenceTest,
    ::testing::Values(
        DecodeCase{"Stereo44100", {{.channels = 2, .rate = 44100, .frames = 88200}}},
        DecodeCase{"Mono22050", {{.channels = 1, .rate = 22050, .frames = 33075}}},
        DecodeCase{"ShortStereo48000", {{.channels = 2, .rate = 48000, .frames = 1000}}},
        DecodeCase{"Chained",
                   {{.channels = 2, .rate = 44100, .frames = 44100},
                    {.channels = 1, .rate = 22050, .frames = 22050, .firstTone = 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecodingTest, TotalsAndStreamFactsComeThroughTheCallbacks) {
  const std::vector<uint8_t> ogg =
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 110250});
  const test_support::DecodedOgg reference = test_support::referenceDecode(ogg);
  OpenedStream opened(ogg);
  ASSERT_EQ(opened.result(), 0);
  OggVorbis_File* file = opened.file();

  // Link -1 asks for the whole stream. 110250 frames at 44100 Hz make 2.5 seconds.
  EXPECT_EQ(ov::ov_pcm_total(file, -1), 110250);
  EXPECT_DOUBLE_EQ(ov::ov_time_total(file, -1), 2.5);
  EXPECT_EQ(ov::ov_raw_total(file, -1), reference.rawTotal);
  // vorbisfile reports errors as negative numbers, so two failing calls could agree with each
  // other; the checks against zero rule that out for the size and the bitrate.
  EXPECT_GT(ov::ov_raw_total(file, -1), 0);
  EXPECT_EQ(ov::ov_bitrate(file, -1), reference.bitrate);
  EXPECT_GT(ov::ov_bitrate(file, -1), 0);
  EXPECT_EQ(file->vi->channels, 2);
  EXPECT_EQ(file->vi->rate, 44100);
  EXPECT_EQ(ov::ov_time_tell(file), 0.0);

  opened.readToEnd();

  EXPECT_DOUBLE_EQ(ov::ov_time_tell(file), 2.5);
  EXPECT_EQ(ov::ov_raw_tell(file), static_cast<ogg_int64_t>(ogg.size()));
}

// Where each Ogg page of the file begins.
std::vector<size_t> pageStarts(const std::vector<uint8_t>& ogg) {
  std::vector<size_t> starts;
  // Adding to i instead of subtracting from size() keeps the bound right for inputs under four
  // bytes, where size() - 4 would wrap around.
  for (size_t i = 0; i + 4 <= ogg.size(); ++i) {
    if (std::memcmp(ogg.data() + i, "OggS", 4) == 0) starts.push_back(i);
  }
  return starts;
}

TEST_F(DecodingTest, RawSeeksResumeExactlyWhereTheReferenceIs) {
  const std::vector<uint8_t> ogg =
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 132300});
  const test_support::DecodedOgg reference = test_support::referenceDecode(ogg);
  const std::vector<uint8_t> referencePcm = reference.pcmBytes();
  const std::vector<size_t> pages = pageStarts(ogg);
  // Five pages leave at least three after the headers, so the loop seeks to several places in the
  // audio.
  ASSERT_GE(pages.size(), 5u);
  OpenedStream opened(ogg);
  ASSERT_EQ(opened.result(), 0);

  // Backwards, so that every seek starts from somewhere else; a position one
  // byte into a page resumes at the next page. The first two pages hold the
  // headers.
  for (size_t i = pages.size(); i-- > 2;) {
    // The outer loop compares i before lowering it, so with five pages this runs for 4, 3 and 2.
    // Each page is tried one byte in and then at its start.
    for (const size_t target : {pages[i] + 1, pages[i]}) {
      SCOPED_TRACE("raw position " + std::to_string(target));
      ASSERT_EQ(ov::ov_raw_seek(opened.file(), static_cast<ogg_int64_t>(target)), 0);
      // The position has to be taken before the read, which moves it on. It tells which reference
      // frame the raw seek arrived at.
      const ogg_int64_t frame = ov::ov_pcm_tell(opened.file());

      const std::vector<uint8_t> pcm = opened.read(16384);

      if (pcm.empty()) {
        EXPECT_EQ(frame, reference.pcmTotal);
        // vorbisfile cannot place the last page's samples after a raw seek
        // and skips them; anywhere before it there is audio to resume.
        EXPECT_GT(target, pages[pages.size() - 2]);
      } else {
        // A frame is four bytes here, two channels of 16 bits, so frame 1000 starts at byte 4000
        // of the reference.
        EXPECT_TRUE(pcm == slice(referencePcm, static_cast<size_t>(frame) * 4, 16384));
      }
    }
  }
}

TEST_F(DecodingTest, TimeSeeksLandOnTheSampleOfThatTime) {
  const std::vector<uint8_t> ogg =
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 132300});
  const std::vector<uint8_t> reference = test_support::referenceDecode(ogg).pcmBytes();
  OpenedStream opened(ogg);
  ASSERT_EQ(opened.result(), 0);

  // Going from 2 down to 0 makes the later seeks run backwards, which plain reading ahead could
  // not satisfy.
  for (const int second : {2, 1, 0}) {
    SCOPED_TRACE("second " + std::to_string(second));
    ASSERT_EQ(ov::ov_time_seek(opened.file(), second), 0);
    EXPECT_DOUBLE_EQ(ov::ov_time_tell(opened.file()), second);

    // 17640 bytes are 4410 frames, a tenth of a second, so the read stays inside one second and
    // its single tone. For second 2 the reference offset is 2 * 44100 * 4 = 352800.
    const std::vector<uint8_t> pcm = opened.read(17640);

    EXPECT_TRUE(pcm == slice(reference, static_cast<size_t>(second) * 44100 * 4, 17640));
    EXPECT_EQ(test_support::toneSecondOfBytes(pcm, 2, 44100), second);
  }
}

TEST_F(DecodingTest, AfterTheEndATimeSeekToTheStartPlaysItAgain) {
  const std::vector<uint8_t> ogg =
      test_support::makeOgg({.channels = 1, .rate = 22050, .frames = 30000});
  OpenedStream opened(ogg);
  ASSERT_EQ(opened.result(), 0);
  const std::vector<uint8_t> first = opened.readToEnd();
  // A read at the end gives no bytes, and the seek below has to work from that state.
  EXPECT_TRUE(opened.read(4096).empty());

  ASSERT_EQ(ov::ov_time_seek(opened.file(), 0.0), 0);

  EXPECT_TRUE(opened.readToEnd() == first);
}

TEST_F(DecodingTest, ClearingTheDecoderFreesTheStreamAndLeavesTheVariable) {
  const std::vector<uint8_t> ogg = test_support::makeOgg({.frames = 4410});
  bool destroyed = false;
  auto stream = std::make_unique<WatchedStream>(destroyed);
  stream->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
  rtl::TStream* variable = stream.get();
  // ov_open_callbacks gets the address of variable and could change it; this copy lets the last
  // check see that it did not. By then the pointer dangles, so it is compared but not followed.
  rtl::TStream* const address = variable;
  OggVorbis_File file{};

  ASSERT_EQ(ov::ov_open_callbacks(&variable, &file, nullptr, 0, ov::OggVorbisCallbacks), 0);
  // Released only after the open has succeeded: a failed ASSERT_EQ leaves the test with the
  // unique_ptr still owning the stream. Keeping ownership past this point would delete the stream
  // twice.
  static_cast<void>(stream.release());  // the decoder's from here on
  EXPECT_FALSE(destroyed);
  ov::ov_clear(&file);

  EXPECT_TRUE(destroyed);
  EXPECT_EQ(variable, address);
}

struct RefusedCase {
  const char* name;
  // Receives an intact file to cut or damage; cases that need none ignore it.
  std::vector<uint8_t> (*bytes)(const std::vector<uint8_t>& good);
};

std::vector<uint8_t> textBytes(const char* text) {
  return {reinterpret_cast<const uint8_t*>(text),
          reinterpret_cast<const uint8_t*>(text) + std::strlen(text)};
}

class RefusedInputTest : public DecodingTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInputTest, OpeningFailsAndTheStreamStaysTheCallers) {
  const std::vector<uint8_t> good = test_support::makeOgg({.frames = 22050});
  const std::vector<uint8_t> bytes = GetParam().bytes(good);
  bool destroyed = false;
  auto stream = std::make_unique<WatchedStream>(destroyed);
  stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  rtl::TStream* variable = stream.get();
  OggVorbis_File file{};

  EXPECT_LT(ov::ov_open_callbacks(&variable, &file, nullptr, 0, ov::OggVorbisCallbacks), 0);

  // The unique_ptr still owns the stream and frees it when the test ends, so a decoder that closed
  // it on failure would cause a double delete.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(variable, stream.get());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInputTest,
    ::testing::Values(
        RefusedCase{"Empty", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }},
        RefusedCase{"PlainText",
                    [](const std::vector<uint8_t>&) {
                      return textBytes("This is a text file and no Ogg stream at all.\n");
                    }},
        RefusedCase{"WaveHeader",
                    [](const std::vector<uint8_t>&) {
                      std::vector<uint8_t> bytes = textBytes("RIFF\x24\x08\x01\x00WAVEfmt ");
                      bytes.resize(8192, 0);
                      return bytes;
                    }},
        RefusedCase{"CutInsideTheHeaders",
                    [](const std::vector<uint8_t>& good) { return slice(good, 0, 100); }},
        RefusedCase{"DamagedIdentificationHeader",
                    [](const std::vector<uint8_t>& good) {
                      // A page header with one segment takes 28 bytes and the packet opens with a
                      // type byte, so the signature fills bytes 29 to 34 and byte 30 is its second
                      // letter. The page checksum is not repaired, so it no longer matches either.
                      std::vector<uint8_t> bytes = good;
                      // The "vorbis" signature of the first packet.
                      bytes[30] ^= 0xFF;
                      return bytes;
                    }},
        RefusedCase{"DamagedSetupHeader",
                    [](const std::vector<uint8_t>& good) {
                      std::vector<uint8_t> bytes = good;
                      // The first page ends at byte 58, so the identification header stays whole
                      // and the damage starts after it. The good file must be at least 1200 bytes
                      // long for this range to exist.
                      std::fill(bytes.begin() + 200, bytes.begin() + 1200, uint8_t{0});
                      return bytes;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
