/*
 * Answers each request with a copy cut to the next piece length in turn, and tallies requests and
 * bytes in counts shared with whoever holds them.
 */
#include "tests/support/piecewise_source.h"

#include <algorithm>

namespace test_support {

PiecewiseSource::PiecewiseSource(std::vector<uint8_t> bytes, std::vector<size_t> pieces)
    : FBytes(std::move(bytes)), FPieces(std::move(pieces)) {}

std::span<const uint8_t> PiecewiseSource::bytesAt(uint64_t offset, size_t count,
                                                  std::vector<uint8_t>& scratch) const {
  FCounts->largestAsked = std::max(FCounts->largestAsked, count);
  const size_t piece = FPieces[FAnswers++ % FPieces.size()];
  // Without this exit the subtraction below would wrap; the turn has still moved on.
  if (offset >= FBytes.size()) return {};
  size_t given = std::min<uint64_t>(count, FBytes.size() - offset);
  if (piece != 0) given = std::min(given, piece);
  std::vector<uint8_t> fresh(FBytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             FBytes.begin() + static_cast<std::ptrdiff_t>(offset + given));
  std::fill(scratch.begin(), scratch.end(), 0xA5);
  // After the swap `fresh` holds the junked buffer and frees it on return.
  scratch.swap(fresh);
  FCounts->given += given;
  return scratch;
}

}  // namespace test_support
