/*
 * Keeps one stretch of a source at hand and answers requests from it, calling load when a request
 * is not wholly inside. Each load replaces the stretch, which is why earlier spans stop being
 * valid.
 */
#include "decoder/source_window.h"

#include <algorithm>

namespace OggVorbisUnit {

std::span<const uint8_t> SourceWindow::at(uint64_t offset, size_t count) {
  if (offset >= FSize) return {};
  count = static_cast<size_t>(std::min<uint64_t>(count, FSize - offset));
  if (!holds(offset, count)) {
    const size_t want = std::max(count, kReadAhead);
    uint64_t start = offset;
    // Moving backward, the stretch ends where the request ends: 27 bytes at 1000000 with want
    // 262144 start it at 1000027 - 262144 = 737883. Near the front it starts at 0.
    if (offset < FStart) start = offset + count > want ? offset + count - want : 0;
    load(start, static_cast<size_t>(std::min<uint64_t>(want, FSize - start)),
         static_cast<size_t>(offset + count - start));
  }
  const size_t inside = static_cast<size_t>(offset - FStart);
  if (inside >= FBytes.size()) return {};
  return FBytes.subspan(inside, std::min(count, FBytes.size() - inside));
}

std::span<const uint8_t> SourceWindow::from(uint64_t offset, size_t least) {
  if (offset >= FSize) return {};
  least = static_cast<size_t>(std::min<uint64_t>(least, FSize - offset));
  if (!holds(offset, least)) {
    load(offset,
         static_cast<size_t>(std::min<uint64_t>(std::max(least, kReadAhead), FSize - offset)),
         least);
  }
  const size_t inside = static_cast<size_t>(offset - FStart);
  if (inside >= FBytes.size()) return {};
  return FBytes.subspan(inside);
}

void SourceWindow::load(uint64_t start, size_t want, size_t needed) {
  FStart = start;
  FBytes = FSource.bytesAt(start, want, FScratch);
  if (FBytes.size() >= needed || FBytes.empty()) return;
  // The first piece may lie in FScratch, which the next bytesAt can overwrite, so it is copied out
  // before reading on.
  FJoined.assign(FBytes.begin(), FBytes.end());
  while (FJoined.size() < needed) {
    const std::span<const uint8_t> piece =
        FSource.bytesAt(start + FJoined.size(), want - FJoined.size(), FScratch);
    if (piece.empty()) break;
    FJoined.insert(FJoined.end(), piece.begin(), piece.end());
  }
  FBytes = FJoined;
}

}  // namespace OggVorbisUnit
