#pragma once
// A view of a byte source with some of its ranges replaced by other bytes,
// shorter or longer: the base is read where the view shows it, so the view
// costs only its replacements.
//
// Contract: as for every ByteSource; the splices are fixed when it is made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "decoder/byte_source.h"

namespace OggVorbisUnit {

// `length` bytes of the base from `offset` that the view shows as `bytes`.
struct Splice {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::vector<uint8_t> bytes;
};

class SplicedSource final : public ByteSource {
 public:
  // Throws std::invalid_argument unless the splices are in the order of
  // their offsets, do not overlap and lie inside the base.
  SplicedSource(std::unique_ptr<const ByteSource> base, std::vector<Splice> splices);

  uint64_t size() const override { return FSize; }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override;

  // Where the view's byte at `offset` lies in the base; nothing when it is
  // one of a replacement's or past the end.
  std::optional<uint64_t> baseOffsetOf(uint64_t offset) const;

 private:
  // A stretch of the view that comes from one place: a replacement, or the
  // base from `baseStart` on.
  struct Piece {
    uint64_t viewStart = 0;
    uint64_t viewEnd = 0;
    const Splice* replacement = nullptr;
    uint64_t baseStart = 0;
  };

  // The piece that holds the view's byte at `offset`, which lies before the end.
  Piece pieceAt(uint64_t offset) const;
  std::span<const uint8_t> readPiece(const Piece& piece, uint64_t offset, size_t count,
                                     std::vector<uint8_t>& scratch) const;

  std::unique_ptr<const ByteSource> FBase;
  std::vector<Splice> FSplices;
  std::vector<uint64_t> FViewStarts;  // where each replacement begins in the view
  uint64_t FSize = 0;
};

}  // namespace OggVorbisUnit
