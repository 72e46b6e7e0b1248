/*
 * Limits an owned stream to its first FSize bytes: Seek moves only this object's position, and
 * Read applies it to the owned stream.
 */
#include "decoder/stream_prefix.h"

#include <algorithm>

namespace OggVorbisUnit {

// Needs a non-null stream. FWhole must stay declared before FSize, whose value is read through it
// after `whole` was moved from.
StreamPrefix::StreamPrefix(std::unique_ptr<rtl::TStream> whole, int64_t size)
    : FWhole(std::move(whole)), FSize(std::clamp<int64_t>(size, 0, FWhole->Size())) {}

int32_t StreamPrefix::Read(void* buffer, int32_t count) {
  if (count < 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const auto wanted = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
  FWhole->SetPosition(FPosition);
  const int32_t got = FWhole->Read(buffer, wanted);
  if (got > 0) FPosition += got;
  return got;
}

int64_t StreamPrefix::Seek(int32_t offset, uint16_t origin) {
  switch (origin) {
    case rtl::soBeginning:
      FPosition = offset;
      break;
    case rtl::soCurrent:
      FPosition += offset;
      break;
    case rtl::soEnd:
      // With size 100, an offset of -10 gives 90, and a read of 20 then gets at most 10. Positions
      // out of range are kept, and Read returns 0 there.
      FPosition = FSize + offset;
      break;
    default:
      break;
  }
  return FPosition;
}

}  // namespace OggVorbisUnit
