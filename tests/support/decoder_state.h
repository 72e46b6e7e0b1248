#pragma once
// A decoder state of its own over the same bytes as the code under test, for
// expectations: read as far, or sought as the product seeks, it shows what the
// product's decoder should have delivered.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"

namespace test_support {

class OwnDecoder {
 public:
  // Throws std::runtime_error when the decoder refuses the bytes.
  explicit OwnDecoder(const std::vector<uint8_t>& ogg);
  ~OwnDecoder();
  OwnDecoder(const OwnDecoder&) = delete;
  OwnDecoder& operator=(const OwnDecoder&) = delete;

  OggVorbis_File* File() { return &FFile; }
  // Up to `bytes` bytes, fewer at the end of the stream.
  std::vector<uint8_t> Read(size_t bytes);

 private:
  rtl::TStream* FStream;  // the decoder state owns it once opened
  OggVorbis_File FFile{};
};

}  // namespace test_support
