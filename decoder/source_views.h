#pragma once
// Sources that show other bytes: the first bytes of a source (a file without
// what follows its stream's last page), and the bytes of a memory stream the
// source owns.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoder/byte_source.h"
#include "platform/rtl/stream.h"

namespace OggVorbisUnit {

// The first `size` bytes of a source it owns (all of them when it has fewer).
class SourcePrefix final : public ByteSource {
 public:
  SourcePrefix(std::unique_ptr<const ByteSource> whole, uint64_t size);

  uint64_t size() const override { return FSize; }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override;

 private:
  std::unique_ptr<const ByteSource> FWhole;
  uint64_t FSize;
};

// The bytes of a memory stream it owns, given where they are.
class MemoryStreamSource final : public ByteSource {
 public:
  explicit MemoryStreamSource(std::unique_ptr<rtl::TMemoryStream> stream)
      : FStream(std::move(stream)),
        FBytes({FStream->Memory(), static_cast<size_t>(FStream->Size())}) {}

  uint64_t size() const override { return FBytes.size(); }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& scratch) const override {
    return FBytes.bytesAt(offset, count, scratch);
  }

 private:
  std::unique_ptr<rtl::TMemoryStream> FStream;
  SpanSource FBytes;
};

}  // namespace OggVorbisUnit
