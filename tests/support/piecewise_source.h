#pragma once
// A byte source that is as awkward as the contract lets a source on disk be,
// and then more: every answer is copied into a fresh buffer (the caller's
// scratch from before is overwritten with junk and freed, so a span kept
// past its time reads junk, or trips AddressSanitizer), and it gives at most
// a piece of what is asked, the pieces cut at odd places, so that a reader
// must go on asking until it has what it needs. It counts the most bytes it
// was asked for at once (what a reader holds of it is bounded by that) and
// the bytes it gave, in counts that outlive it (a decoder frees the source
// it reads).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoder/byte_source.h"

namespace test_support {

class PiecewiseSource final : public OggVorbisUnit::ByteSource {
 public:
  // `pieces` are the most bytes each answer gives, in turn; 0 gives all asked.
  explicit PiecewiseSource(std::vector<uint8_t> bytes,
                           std::vector<size_t> pieces = {1, 4093, 7, 65539, 0, 3, 262147, 277});

  uint64_t size() const override { return FBytes.size(); }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override;

  struct Counts {
    size_t largestAsked = 0;
    uint64_t given = 0;
  };
  std::shared_ptr<const Counts> counts() const { return FCounts; }

 private:
  std::vector<uint8_t> FBytes;
  std::vector<size_t> FPieces;
  std::shared_ptr<Counts> FCounts = std::make_shared<Counts>();
  mutable size_t FAnswers = 0;
};

}  // namespace test_support
