/*
 * Calls the decoder's four stream callbacks directly, passing the address of a stream pointer as
 * their data source. Two tables run reads and seeks over a 1000-byte patterned stream and compare
 * both the result and the position left behind. Separate tests cover closing, a stream exchanged
 * behind the pointer, a stream that throws, and the absence of a stream or of the data source
 * itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stream.h"
#include "tests/decoder/watched_stream.h"

using namespace OggVorbisUnit;

namespace {

constexpr int64_t streamSize = 1000;

// The factor 7 is odd, so any 256 bytes in a row all differ and a read from a slightly wrong place
// shows. Byte 0 is 3, byte 1 is 10 and byte 100 is 191.
uint8_t patternByte(int64_t index) {
  return static_cast<uint8_t>(index * 7 + 3);
}

std::unique_ptr<rtl::TMemoryStream> patternStream() {
  std::vector<uint8_t> bytes(streamSize);
  for (int64_t i = 0; i < streamSize; ++i) bytes[static_cast<size_t>(i)] = patternByte(i);
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(bytes.data(), streamSize);
  return stream;
}

// The result counts whole elements while the position counts bytes, so the two can part: with 6
// bytes left, ten elements of 4 give the result 1, yet the position moves on by all 6 to 1000.
struct ReadCase {
  const char* name;
  int64_t start;
  size_t size;
  size_t count;
  size_t expectedResult;
  int64_t expectedPosition;
};

class StreamReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(StreamReadTest, ReturnsWholeElementsAndConsumesWhatTheStreamGave) {
  const ReadCase& c = GetParam();
  std::unique_ptr<rtl::TMemoryStream> owner = patternStream();
  // The callbacks take the address of this plain pointer; the stream still belongs to `owner`.
  rtl::TStream* source = owner.get();
  source->SetPosition(c.start);
  // Larger than the stream, so even a read of all 1000 bytes leaves a filler byte behind it to
  // check.
  std::vector<uint8_t> buffer(2048, 0xEE);

  EXPECT_EQ(StreamRead(buffer.data(), c.size, c.count, &source), c.expectedResult);

  EXPECT_EQ(source->Position(), c.expectedPosition);
  const int64_t consumed = c.expectedPosition - c.start;
  for (int64_t i = 0; i < consumed; ++i) {
    ASSERT_EQ(buffer[static_cast<size_t>(i)], patternByte(c.start + i)) << "byte " << i;
  }
  EXPECT_EQ(buffer[static_cast<size_t>(consumed)], 0xEE) << "wrote past what it read";
}

// In ProductOverflows, huge / 2 + 1 elements of 2 bytes make 2^64, which wraps to 0 in a 64-bit
// size_t. The expected 500 elements show that the product must be limited before it can wrap.
constexpr size_t huge = std::numeric_limits<size_t>::max();

// Positions outside the stream, 5000 and -5, must give no bytes and stay where they are. An
// element of 2^31 bytes does not fit the stream's int32_t count, so nothing is consumed for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReadTest,
    ::testing::Values(ReadCase{"ElementSizeZero", 0, 0, 10, 0, 0},
                      ReadCase{"ElementCountZero", 0, 4, 0, 0, 0},
                      ReadCase{"AtTheEnd", 1000, 1, 10, 0, 1000},
                      ReadCase{"TenFoursWithSixLeft", 994, 4, 10, 1, 1000},
                      ReadCase{"ByteSizedElements", 100, 1, 10, 10, 110},
                      ReadCase{"WholeElementsOnly", 0, 3, 5, 5, 15},
                      ReadCase{"PastTheEnd", 5000, 1, 10, 0, 5000},
                      ReadCase{"BeforeTheStart", -5, 1, 10, 0, -5},
                      // Larger than the stream's 32-bit count: cut, not wrapped.
                      ReadCase{"CountBeyondThirtyTwoBits", 0, 1, huge, 1000, 1000},
                      ReadCase{"ProductOverflows", 0, 2, huge / 2 + 1, 500, 1000},
                      ReadCase{"ElementLargerThanAnyCount", 0, size_t{1} << 31, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Whence follows the C convention: 0 from the beginning, 1 from the current position, 2 from the
// end. Other values are expected to report success without moving.
struct SeekCase {
  const char* name;
  int64_t start;
  int64_t offset;
  int whence;
  int expectedResult;
  int64_t expectedPosition;
};

class StreamSeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamSeekTest, MovesAsTheStreamDoesAndTellReportsIt) {
  const SeekCase& c = GetParam();
  std::unique_ptr<rtl::TMemoryStream> owner = patternStream();
  rtl::TStream* source = owner.get();
  source->SetPosition(c.start);

  EXPECT_EQ(StreamSeek(&source, c.offset, c.whence), c.expectedResult);

  EXPECT_EQ(source->Position(), c.expectedPosition);
  // Checked for refused seeks too, where the position must still be the starting one.
  EXPECT_EQ(StreamTell(&source), c.expectedPosition);
}

// Held in 64 bits so that sums such as int32Max + 10 and int32Min - 1 in the table do not
// overflow.
constexpr int64_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t int32Min = std::numeric_limits<int32_t>::min();

// The limit applies to the offset, not to where it leads: SmallestOffset ends far below zero and
// still succeeds. An offset of 2^32 + 5 would shrink to 5 in 32 bits, and the unchanged 123 shows
// that this did not happen.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSeekTest,
    ::testing::Values(SeekCase{"FromTheBeginning", 500, 300, 0, 0, 300},
                      SeekCase{"FromTheCurrentPosition", 500, -100, 1, 0, 400},
                      SeekCase{"HundredBeforeTheEnd", 0, -100, 2, 0, 900},
                      SeekCase{"PastTheEndIsNoFailure", 0, 5000, 0, 0, 5000},
                      SeekCase{"WhenceThreeMovesNothing", 123, 10, 3, 0, 123},
                      SeekCase{"NegativeWhenceMovesNothing", 123, 10, -1, 0, 123},
                      SeekCase{"LargestOffset", 0, int32Max, 0, 0, int32Max},
                      SeekCase{"SmallestOffset", 0, int32Min, 2, 0, 1000 + int32Min},
                      // Only the low half would be left: refused, nothing moves.
                      SeekCase{"OffsetBeyondThirtyTwoBits", 123, (int64_t{1} << 32) + 5, 0, -1,
                               123},
                      SeekCase{"OffsetBelowThirtyTwoBits", 123, int32Min - 1, 1, -1, 123},
                      // The position itself is 64-bit and reported whole.
                      SeekCase{"PositionBeyondThirtyTwoBits", int32Max, 10, 1, 0, int32Max + 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamCallbacks, ReadAfterASeekPastTheEndReturnsNothing) {
  std::unique_ptr<rtl::TMemoryStream> owner = patternStream();
  rtl::TStream* source = owner.get();
  ASSERT_EQ(StreamSeek(&source, 10, 2), 0);
  uint8_t buffer[16];
  EXPECT_EQ(StreamRead(buffer, 1, sizeof buffer, &source), 0u);
  EXPECT_EQ(source->Position(), 1010);
}

TEST(StreamCallbacks, CloseFreesTheStreamAndKeepsTheVariable) {
  bool destroyed = false;
  // The test does not delete this stream: StreamClose has to free it.
  rtl::TStream* source = new WatchedStream(destroyed);
  rtl::TStream* const before = source;

  EXPECT_EQ(StreamClose(&source), 0);

  EXPECT_TRUE(destroyed);
  // Only the pointer's value is compared, since the stream it points to is gone by now.
  EXPECT_EQ(source, before);
}

// Each callback finds the stream through the variable when it runs, so a
// stream stored after the open is the one that is read.
TEST(StreamCallbacks, TheStreamIsLookedUpInTheVariableOnEveryCall) {
  std::unique_ptr<rtl::TMemoryStream> first = patternStream();
  std::unique_ptr<rtl::TMemoryStream> second = patternStream();
  // The starting place tells the streams apart: byte 600 is 107, while the first stream would give
  // 3.
  second->SetPosition(600);
  rtl::TStream* source = first.get();
  void* const datasource = &source;

  source = second.get();
  uint8_t byte = 0;
  EXPECT_EQ(StreamRead(&byte, 1, 1, datasource), 1u);
  EXPECT_EQ(byte, patternByte(600));
  EXPECT_EQ(StreamTell(datasource), 601);
  EXPECT_EQ(first->Position(), 0);
}

// Read and Seek throw different kinds of exception, one from rtl and one from the standard
// library, so the callbacks have to stop both.
class ThrowingStream : public rtl::TStream {
 public:
  int32_t Read(void*, int32_t) override { throw rtl::EReadError("read failed"); }
  int64_t Seek(int32_t, uint16_t) override { throw std::runtime_error("seek failed"); }
  int64_t Size() const override { return 0; }
};

TEST(StreamCallbacks, AFailingStreamGivesTheFailureResults) {
  ThrowingStream stream;
  rtl::TStream* source = &stream;
  uint8_t buffer[8];
  EXPECT_EQ(StreamRead(buffer, 1, sizeof buffer, &source), 0u);
  EXPECT_EQ(StreamSeek(&source, 0, 0), -1);
  // A whence of 3 succeeds although Seek throws, so the stream's Seek cannot have been what
  // decided the result.
  EXPECT_EQ(StreamSeek(&source, 0, 3), 0);
}

// Two kinds of absence are told apart by closing: a variable that holds null has nothing to free
// and gives 0, whereas no variable at all gives -1.
TEST(StreamCallbacks, NoStreamGivesTheFailureResults) {
  rtl::TStream* source = nullptr;
  uint8_t buffer[8];
  EXPECT_EQ(StreamRead(buffer, 1, sizeof buffer, &source), 0u);
  EXPECT_EQ(StreamSeek(&source, 0, 0), -1);
  EXPECT_EQ(StreamTell(&source), -1);
  EXPECT_EQ(StreamClose(&source), 0);

  EXPECT_EQ(StreamRead(buffer, 1, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(StreamSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(StreamTell(nullptr), -1);
  EXPECT_EQ(StreamClose(nullptr), -1);
}

}  // namespace
