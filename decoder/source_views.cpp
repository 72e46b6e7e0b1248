/*
 * Cuts requests to the prefix before passing them to the whole source.
 */
#include "decoder/source_views.h"

#include <algorithm>

namespace OggVorbisUnit {

SourcePrefix::SourcePrefix(std::unique_ptr<const ByteSource> whole, uint64_t size)
    : FWhole(std::move(whole)), FSize(std::min(size, FWhole->size())) {}

std::span<const uint8_t> SourcePrefix::bytesAt(uint64_t offset, size_t count,
                                               std::vector<uint8_t>& scratch) const {
  // Must come before the subtraction, which would wrap. With FSize 100, 20 bytes at 90 become 10.
  if (offset >= FSize) return {};
  return FWhole->bytesAt(offset, static_cast<size_t>(std::min<uint64_t>(count, FSize - offset)),
                         scratch);
}

}  // namespace OggVorbisUnit
