// The loop commands' decoder reads the file where the command holds it, or
// by parts from disk: a second copy of a file of up to 2 GiB would double
// what a command needs, and one copy of it more than an analysis needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "player/loops/checked_decoder.h"
#include "player/loops/first_link_pcm.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/piecewise_source.h"
#include "tests/support/synth_music.h"
#include "tests/support/temp_file.h"

namespace {

namespace ov = OggVorbisUnit;

int64_t DecodedFrames(OggVorbis_File& vf) {
  int64_t frames = 0;
  char buffer[4096];
  int link = 0;
  for (long got; (got = ov::ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link)) != 0;) {
    if (got > 0) frames += got / 2;
  }
  return frames;
}

// What the decoder reads after its open is what the caller's bytes hold then.
TEST(CheckedDecoder, ReadsTheCallersBytesInPlace) {
  test_support::ensureDecoderLibraries();
  // Far more than the decoder reads ahead.
  std::vector<uint8_t> ogg =
      test_support::lengthenedOgg(test_support::makeOgg({.channels = 1, .frames = 44100}), 1000000);
  int64_t frames = 0;
  {
    Loops::CheckedDecoder decoder(ogg);
    frames = DecodedFrames(decoder.File());
  }
  Loops::CheckedDecoder decoder(ogg);
  const int64_t headers = ov::ov_raw_tell(&decoder.File());
  ASSERT_GT(headers, 0);
  std::fill(ogg.begin() + headers, ogg.end(), 0);
  EXPECT_LT(DecodedFrames(decoder.File()), frames / 2);
}

// Over a source, the decoder and the decode again by seeking that the finder
// and the editor do ask it for a few hundred KB at a time at most, and get
// what the bytes in memory give.
TEST(CheckedDecoder, ReadsASourceByParts) {
  test_support::ensureDecoderLibraries();
  // More than the bound below, so that it bounds something.
  const std::vector<uint8_t> ogg = test_support::makeOggFromPcm(
      {.channels = 2, .rate = 44100, .quality = 0.6f},
      test_support::synthMusic({.rate = 44100, .channels = 2, .seed = 3}, 80 * 44100));
  ASSERT_GT(ogg.size(), size_t{1} << 20);
  Loops::FirstLinkStream inMemory(std::make_unique<ov::SpanSource>(ogg));
  auto source = std::make_unique<test_support::PiecewiseSource>(ogg);
  const std::shared_ptr<const test_support::PiecewiseSource::Counts> counts = source->counts();
  Loops::FirstLinkStream inPieces(std::move(source));
  int64_t blocks = 0;
  const auto count = [&](const float* const*, int64_t) { ++blocks; };
  inMemory.DecodeAll(count);
  inPieces.DecodeAll(count);
  ASSERT_GT(inMemory.Frames(), 1000000);
  EXPECT_EQ(inPieces.Frames(), inMemory.Frames());
  for (const int64_t at : {inMemory.Frames() / 3, int64_t{5}, inMemory.Frames() - 100}) {
    EXPECT_TRUE(inPieces.Read(at, 4096) == inMemory.Read(at, 4096)) << at;
  }
  EXPECT_GT(counts->given, ogg.size());
  EXPECT_LE(counts->largestAsked, size_t{512} << 10);
}

// The file of a command is read from disk as the decoder goes, not held: the
// audio overwritten in place after the open is what the decoder then meets.
TEST(CheckedDecoder, ACommandsFileIsReadFromDiskAsTheDecoderGoes) {
  test_support::ensureDecoderLibraries();
  const std::vector<uint8_t> ogg = test_support::makeOgg({.channels = 1, .frames = 30 * 44100});
  const test_support::TempFile file(ogg);
  const std::unique_ptr<Loops::FirstLinkStream> whole = Loops::FirstLinkStream::OfFile(file.path());
  whole->DecodeAll([](const float* const*, int64_t) {});
  const std::unique_ptr<Loops::FirstLinkStream> stream =
      Loops::FirstLinkStream::OfFile(file.path());
  {
    std::fstream inPlace(file.path(), std::ios::binary | std::ios::in | std::ios::out);
    inPlace.seekp(20000);
    const std::vector<char> zeros(ogg.size() - 20000, 0);
    inPlace.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  stream->DecodeAll([](const float* const*, int64_t) {});
  ASSERT_EQ(whole->Frames(), 30 * 44100);
  EXPECT_LT(stream->Frames(), whole->Frames() / 2);
}

}  // namespace
