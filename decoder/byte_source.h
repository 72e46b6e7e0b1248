#pragma once
// Random access to the bytes of a stream file, wherever they are: in memory
// (the window holds the file it plays) or on disk, read by parts (a command
// that analyses a long file need not hold it), or as a view of another source
// with some ranges replaced (what the decoder library is given instead of
// headers it would hold in memory several times over).
//
// Readers that pass over a whole file (the page scans, the header checks)
// ask for one window at a time, so a source on disk costs them a buffer of
// the largest window they ask for, never the file.
//
// Contract: a source is read from one thread at a time; its bytes do not
// change while it lives. A view owns the source it shows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace OggVorbisUnit {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  virtual uint64_t size() const = 0;

  // The bytes from `offset`, `count` of them or fewer where the source ends
  // (none at or past its end). A source in memory gives a span of its own
  // bytes; any other copies them into `scratch`, which it resizes as it needs.
  // The span is valid until `scratch` changes or the source goes. Throws
  // std::system_error when the bytes cannot be read.
  virtual std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                           std::vector<uint8_t>& scratch) const = 0;
};

// Bytes in memory that the caller keeps where they are while the source lives.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : FBytes(bytes) {}

  uint64_t size() const override { return FBytes.size(); }
  std::span<const uint8_t> bytesAt(uint64_t offset, size_t count,
                                   std::vector<uint8_t>& /*scratch*/) const override {
    if (offset >= FBytes.size()) return {};
    const size_t at = static_cast<size_t>(offset);
    return FBytes.subspan(at, count < FBytes.size() - at ? count : FBytes.size() - at);
  }

  std::span<const uint8_t> bytes() const { return FBytes; }

 private:
  std::span<const uint8_t> FBytes;
};

}  // namespace OggVorbisUnit
