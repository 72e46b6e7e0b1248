// The loop commands' decoder reads the file where the command holds it: a
// second copy of a file of up to 2 GiB would double what a command needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "player/loops/checked_decoder.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"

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

}  // namespace
