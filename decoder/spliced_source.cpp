/*
 * The constructor checks the splices and records where each replacement begins in the view; later
 * reads only consult that table. bytesAt finds the piece that holds an offset through pieceAt, has
 * readPiece fetch it from the replacement or the base, and goes on piece by piece when a request
 * crosses a boundary. baseOffsetOf uses the same lookup to map a view position back.
 */
#include "decoder/spliced_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace OggVorbisUnit {

SplicedSource::SplicedSource(std::unique_ptr<const ByteSource> base, std::vector<Splice> splices)
    : FBase(std::move(base)), FSplices(std::move(splices)) {
  const uint64_t baseSize = FBase->size();
  uint64_t baseAt = 0;
  uint64_t viewAt = 0;
  FViewStarts.reserve(FSplices.size());
  for (const Splice& splice : FSplices) {
    // Comparing the length with the room left avoids a sum that could wrap; the offset test before
    // it keeps the subtraction from wrapping.
    if (splice.offset < baseAt || splice.offset > baseSize ||
        splice.length > baseSize - splice.offset) {
      throw std::invalid_argument("splices out of order, overlapping or past the base's end");
    }
    // Replacing 4 bytes at offset 10 of a 20-byte base with 6 gives start 10, then viewAt 16 and
    // baseAt 14, so FSize is 22.
    viewAt += splice.offset - baseAt;
    FViewStarts.push_back(viewAt);
    viewAt += splice.bytes.size();
    baseAt = splice.offset + splice.length;
  }
  FSize = viewAt + (baseSize - baseAt);
}

SplicedSource::Piece SplicedSource::pieceAt(uint64_t offset) const {
  // Among equal starts this lands after the last, so an empty replacement never hides the one that
  // follows it.
  const auto after = std::upper_bound(FViewStarts.begin(), FViewStarts.end(), offset);
  const uint64_t nextStart = after == FViewStarts.end() ? FSize : *after;
  if (after == FViewStarts.begin()) return {.viewStart = 0, .viewEnd = nextStart};
  const auto index = static_cast<size_t>(after - FViewStarts.begin()) - 1;
  const Splice& splice = FSplices[index];
  const uint64_t replacementEnd = FViewStarts[index] + splice.bytes.size();
  if (offset < replacementEnd) {
    return {.viewStart = FViewStarts[index], .viewEnd = replacementEnd, .replacement = &splice};
  }
  return {.viewStart = replacementEnd,
          .viewEnd = nextStart,
          .baseStart = splice.offset + splice.length};
}

std::span<const uint8_t> SplicedSource::readPiece(const Piece& piece, uint64_t offset, size_t count,
                                                  std::vector<uint8_t>& scratch) const {
  const uint64_t into = offset - piece.viewStart;
  if (piece.replacement != nullptr) {
    return std::span<const uint8_t>(piece.replacement->bytes)
        .subspan(static_cast<size_t>(into), count);
  }
  return FBase->bytesAt(piece.baseStart + into, count, scratch);
}

std::span<const uint8_t> SplicedSource::bytesAt(uint64_t offset, size_t count,
                                                std::vector<uint8_t>& scratch) const {
  if (offset >= FSize || count == 0) return {};
  const uint64_t end = offset + std::min<uint64_t>(count, FSize - offset);
  Piece piece = pieceAt(offset);
  if (end <= piece.viewEnd)
    return readPiece(piece, offset, static_cast<size_t>(end - offset), scratch);

  // Across pieces the bytes are gathered in `scratch`, each piece's part
  // copied once.
  scratch.resize(static_cast<size_t>(end - offset));
  // The base may write into the scratch it is given, so it gets its own buffer and cannot
  // overwrite the bytes already gathered.
  std::vector<uint8_t> part;
  for (uint64_t at = offset;;) {
    const auto want = static_cast<size_t>(std::min(end, piece.viewEnd) - at);
    const std::span<const uint8_t> got = readPiece(piece, at, want, part);
    if (!got.empty()) std::memcpy(scratch.data() + (at - offset), got.data(), got.size());
    at += got.size();
    // A short read ends the loop, which an empty one would otherwise repeat forever.
    if (at == end || got.size() < want) {
      scratch.resize(static_cast<size_t>(at - offset));
      break;
    }
    piece = pieceAt(at);
  }
  return scratch;
}

std::optional<uint64_t> SplicedSource::baseOffsetOf(uint64_t offset) const {
  if (offset >= FSize) return std::nullopt;
  const Piece piece = pieceAt(offset);
  if (piece.replacement != nullptr) return std::nullopt;
  return piece.baseStart + (offset - piece.viewStart);
}

}  // namespace OggVorbisUnit
