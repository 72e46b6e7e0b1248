#pragma once
// The bytes of a ByteSource as a stream, for the decoder's callbacks: it
// behaves as TMemoryStream does (stream.h) over the source's bytes. Owns the
// source; reads from it by parts of at most kLargestRead bytes, so a source
// on disk costs a buffer of that size.

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/byte_source.h"
#include "platform/rtl/stream.h"

namespace OggVorbisUnit {

class SourceStream : public rtl::TStream {
 public:
  static constexpr size_t kLargestRead = size_t{64} << 10;

  explicit SourceStream(std::unique_ptr<const ByteSource> bytes);

  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Size() const override { return FSize; }

  const ByteSource& bytes() const { return *FBytes; }

 private:
  std::unique_ptr<const ByteSource> FBytes;
  int64_t FSize;
  std::vector<uint8_t> FScratch;
};

}  // namespace OggVorbisUnit
