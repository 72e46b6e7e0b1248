// A decoder that reports a bad link is left alone until the next open: the
// decoder library, once setting up a link has failed, would take the books it
// had not set up as they are and divide by their dimension on the next read.

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "tests/player/feeder/feeder_session.h"
#include "tests/support/entry_override.h"
#include "tests/support/ogg_fixture.h"

namespace {

// Reads: the first `failing` report a bad link, the rest are real. Counts
// every read and seek.
struct ScriptedDecoder {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_read)> read = nullptr;
  static inline int failing = 0;
  static inline int calls = 0;
  static long Read(OggVorbis_File* vf, char* buffer, int length, int bigEndian, int word, int sgned,
                   int* bitstream) {
    ++calls;
    if (failing > 0) {
      --failing;
      return OV_EBADLINK;
    }
    return read(vf, buffer, length, bigEndian, word, sgned, bitstream);
  }
  static int TimeSeek(OggVorbis_File*, double) {
    ++calls;
    return 0;
  }
  static int RawSeek(OggVorbis_File*, ogg_int64_t) {
    ++calls;
    return 0;
  }
};

bool Silent(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(BadLink, TheDecoderIsNotReadOrMovedAgainUntilTheNextOpen) {
  feeder_session::FeederSession session;
  const std::vector<uint8_t> ogg =
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 2});
  constexpr uint32_t kHalf = StreamFeeder::kBufferBytes / 2;
  StreamFeeder& feeder = session.Feeder();
  ASSERT_EQ(session.Open(ogg), StreamFeeder::OpenResult::Opened);
  EntryOverride read(OggVorbisUnit::ov_read, &ScriptedDecoder::Read);
  EntryOverride timeSeek(OggVorbisUnit::ov_time_seek, &ScriptedDecoder::TimeSeek);
  EntryOverride rawSeek(OggVorbisUnit::ov_raw_seek, &ScriptedDecoder::RawSeek);
  ScriptedDecoder::read = read.Saved();
  ScriptedDecoder::failing = 1;
  ScriptedDecoder::calls = 0;

  feeder.Refill(0, kHalf);
  EXPECT_EQ(ScriptedDecoder::calls, 1);
  EXPECT_TRUE(Silent(feeder.Staged().first(kHalf)));
  // Passes, the end-of-stream seeks, the raw seek and the stop.
  feeder.SetLoopPlay(true);
  feeder.Refill(kHalf, kHalf);
  feeder.RawSeek(1000);
  feeder.Stop(session.Channel());
  feeder.Refill(0, kHalf);
  EXPECT_EQ(ScriptedDecoder::calls, 1);
  EXPECT_TRUE(Silent(feeder.Staged().first(kHalf)));

  ASSERT_EQ(session.Open(ogg), StreamFeeder::OpenResult::Opened);
  feeder.Refill(0, kHalf);
  EXPECT_GT(ScriptedDecoder::calls, 1);
  EXPECT_FALSE(Silent(feeder.Staged().first(kHalf)));
}

}  // namespace
