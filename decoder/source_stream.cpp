/*
 * Seek moves the position without checking it against the size; Read catches a position outside
 * the bytes and gives 0.
 */
#include "decoder/source_stream.h"

#include <algorithm>
#include <cstring>

namespace OggVorbisUnit {

// FBytes is declared before FSize and so is set first; the size must come from it, since `bytes`
// has been moved from.
SourceStream::SourceStream(std::unique_ptr<const ByteSource> bytes)
    : FBytes(std::move(bytes)), FSize(static_cast<int64_t>(FBytes->size())) {}

int32_t SourceStream::Read(void* buffer, int32_t count) {
  if (count < 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const auto wanted = static_cast<size_t>(std::min<int64_t>(count, FSize - FPosition));
  auto* out = static_cast<uint8_t*>(buffer);
  size_t copied = 0;
  while (copied < wanted) {
    const std::span<const uint8_t> piece =
        FBytes->bytesAt(static_cast<uint64_t>(FPosition) + copied,
                        std::min(wanted - copied, kLargestRead), FScratch);
    // The source gave nothing more: the read ends short, and the position moves on by what was
    // copied.
    if (piece.empty()) break;
    std::memcpy(out + copied, piece.data(), piece.size());
    copied += piece.size();
  }
  FPosition += static_cast<int64_t>(copied);
  return static_cast<int32_t>(copied);
}

int64_t SourceStream::Seek(int32_t offset, uint16_t origin) {
  switch (origin) {
    case rtl::soBeginning:
      FPosition = offset;
      break;
    case rtl::soCurrent:
      FPosition += offset;
      break;
    case rtl::soEnd:
      // With a size of 100, offset -10 leads to 90.
      FPosition = FSize + offset;
      break;
    default:
      break;
  }
  return FPosition;
}

}  // namespace OggVorbisUnit
