/*
 * Builds a spliced view over a small base and checks its reads, sizes and offset mapping against
 * the same view written out byte by byte. The expected bytes and the base offset behind each come
 * from one plain walk over the splices; the comparison then runs through two kinds of base, one
 * that delegates to a span source and one that fills the caller's scratch buffer. The last tests
 * take a view with no splices, and splice lists that must throw on construction.
 */
#include "decoder/spliced_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov = OggVorbisUnit;

namespace {

// A source that copies into the scratch buffer, as one read from disk does.
class CopyingSource final : public ov::ByteSource {
 public:
  explicit CopyingSource(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)) {}
  uint64_t size() const override { return FBytes.size(); }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override {
    // Returning here keeps the iterators below inside FBytes; a read that starts inside but runs
    // over the end is cut short by the min instead.
    if (offset >= FBytes.size()) return {};
    const auto at = static_cast<size_t>(offset);
    scratch.assign(
        FBytes.begin() + static_cast<std::ptrdiff_t>(at),
        FBytes.begin() + static_cast<std::ptrdiff_t>(std::min(FBytes.size(), at + count)));
    // The span points into the caller's scratch, so the next read with the same buffer overwrites
    // it.
    return scratch;
  }

 private:
  std::vector<uint8_t> FBytes;
};

// Up to 256 bytes, each value equals its own offset, so a byte taken from the wrong place shows.
// The splices' fill values start at 0xa0 (160), above every value in a 100-byte base.
std::vector<uint8_t> countingBytes(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

std::vector<uint8_t> filled(size_t count, uint8_t value) {
  return std::vector<uint8_t>(count, value);
}

// Shorter, longer, empty and inserted replacements, two that touch, one at
// the very start and one that takes the base's end.
const std::vector<ov::Splice> kSplices = {
    {.offset = 0, .length = 3, .bytes = filled(2, 0xa0)},
    {.offset = 10, .length = 5, .bytes = filled(3, 0xa1)},
    {.offset = 20, .length = 0, .bytes = filled(4, 0xa2)},
    {.offset = 30, .length = 10, .bytes = filled(20, 0xa3)},
    {.offset = 40, .length = 2, .bytes = filled(1, 0xa4)},
    {.offset = 50, .length = 6, .bytes = {}},
    {.offset = 90, .length = 10, .bytes = filled(7, 0xa5)},
};
constexpr size_t kBaseSize = 100;

// The view written out the plain way, and where each of its bytes came from.
struct PlainView {
  std::vector<uint8_t> bytes;
  std::vector<std::optional<uint64_t>> baseOffsets;
};

// Expects splices in order and inside the base. For kSplices, 36 base bytes give way to 37 new
// ones, so the view holds 101.
PlainView plainView(const std::vector<uint8_t>& base, const std::vector<ov::Splice>& splices) {
  PlainView view;
  uint64_t at = 0;
  // Copies nothing when `at` has already reached `to`, as between the splices at 30 and 40, which
  // touch.
  auto copyBase = [&](uint64_t to) {
    for (; at < to; ++at) {
      view.bytes.push_back(base[at]);
      view.baseOffsets.emplace_back(at);
    }
  };
  for (const ov::Splice& splice : splices) {
    copyBase(splice.offset);
    view.bytes.insert(view.bytes.end(), splice.bytes.begin(), splice.bytes.end());
    // One empty entry per replacement byte keeps both vectors the same length, so one index serves
    // both.
    view.baseOffsets.insert(view.baseOffsets.end(), splice.bytes.size(), std::nullopt);
    // Skips the base bytes replaced; a length of 0 skips none, which makes the splice an
    // insertion.
    at += splice.length;
  }
  copyBase(base.size());
  return view;
}

template <typename Base>
void expectEveryReadMatches(const char* baseKind) {
  SCOPED_TRACE(baseKind);
  const std::vector<uint8_t> base = countingBytes(kBaseSize);
  const PlainView expected = plainView(base, kSplices);
  const ov::SplicedSource view(std::make_unique<Base>(base), kSplices);
  ASSERT_EQ(view.size(), expected.bytes.size());

  // Every start and length, across replacements and inside them, at their
  // edges and past the end.
  std::vector<uint8_t> scratch;
  const size_t size = expected.bytes.size();
  for (size_t offset = 0; offset <= size + 2; ++offset) {
    for (size_t count = 0; count <= size + 2; ++count) {
      const std::span<const uint8_t> got = view.bytesAt(offset, count, scratch);
      const size_t from = std::min(offset, size);
      // With an offset past the end, both bounds clamp to size and the wanted range is empty: 103
      // gives 101 to 101.
      const size_t to = std::min(size, offset + count);
      const std::vector<uint8_t> want(expected.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                      expected.bytes.begin() + static_cast<std::ptrdiff_t>(to));
      ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want)
          << "offset " << offset << ", count " << count;
    }
    const std::optional<uint64_t> baseOffset =
        offset < size ? expected.baseOffsets[offset] : std::nullopt;
    EXPECT_EQ(view.baseOffsetOf(offset), baseOffset) << "offset " << offset;
  }
}

class ViewBase : public ov::ByteSource {
 public:
  explicit ViewBase(std::vector<uint8_t> bytes) : FBytes(std::move(bytes)), FSource(FBytes) {}
  uint64_t size() const override { return FSource.size(); }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override {
    return FSource.bytesAt(offset, count, scratch);
  }

 private:
  // Must stay declared before FSource: members are initialized in declaration order, and FSource
  // is built from this vector.
  std::vector<uint8_t> FBytes;
  ov::SpanSource FSource;
};

TEST(SplicedSourceTest, EveryReadGivesTheBaseWithTheRangesReplaced) {
  expectEveryReadMatches<ViewBase>("a base in memory");
  // This base's assign replaces whatever scratch held, so a view gathering pieces in that same
  // buffer would lose them.
  expectEveryReadMatches<CopyingSource>("a base that copies");
}

TEST(SplicedSourceTest, WithoutSplicesTheViewIsTheBase) {
  const std::vector<uint8_t> base = countingBytes(kBaseSize);
  const ov::SplicedSource view(std::make_unique<ViewBase>(base), {});
  std::vector<uint8_t> scratch;
  // Asks for 110 bytes and expects the 100 there are.
  const std::span<const uint8_t> got = view.bytesAt(0, kBaseSize + 10, scratch);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), base);
  EXPECT_EQ(view.baseOffsetOf(kBaseSize - 1), kBaseSize - 1);
}

// The wrapping case has 10 + (UINT64_MAX - 5) come out as 4, which a check of the sum against the
// base's size alone would accept.
TEST(SplicedSourceTest, SplicesOutOfOrderOverlappingOrPastTheEndAreRefused) {
  const struct {
    std::string name;
    std::vector<ov::Splice> splices;
  } cases[] = {
      {"out of order",
       {{.offset = 20, .length = 1, .bytes = {}}, {.offset = 10, .length = 1, .bytes = {}}}},
      {"overlapping",
       {{.offset = 10, .length = 5, .bytes = {}}, {.offset = 14, .length = 1, .bytes = {}}}},
      {"past the end", {{.offset = 95, .length = 6, .bytes = {}}}},
      {"starting past the end", {{.offset = 101, .length = 0, .bytes = {}}}},
      {"of a length that wraps", {{.offset = 10, .length = UINT64_MAX - 5, .bytes = {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(ov::SplicedSource(std::make_unique<ViewBase>(countingBytes(kBaseSize)), c.splices),
                 std::invalid_argument);
  }
}

}  // namespace
