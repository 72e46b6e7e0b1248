/*
 * Opens a separate decoder over a copy of the given bytes and reads decoded samples from it.
 */
#include "tests/support/decoder_state.h"

#include <memory>
#include <stdexcept>

namespace test_support {

OwnDecoder::OwnDecoder(const std::vector<uint8_t>& ogg) {
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
  FStream = stream.get();
  // The callbacks receive the address of the FStream member, so the object must stay where it is.
  // Until the open succeeds, the unique_ptr still frees the stream.
  if (OggVorbisUnit::ov_open_callbacks(&FStream, &FFile, nullptr, 0,
                                       OggVorbisUnit::OggVorbisCallbacks) != 0) {
    throw std::runtime_error("the decoder refused the expectation's stream");
  }
  // The decoder state frees it through the close callback from now on.
  static_cast<void>(stream.release());
}

OwnDecoder::~OwnDecoder() {
  OggVorbisUnit::ov_clear(&FFile);
}

std::vector<uint8_t> OwnDecoder::Read(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  size_t got = 0;
  int link = 0;
  while (got < bytes) {
    // Little-endian, 16-bit, signed samples. One call may deliver less than asked, hence the loop.
    const long r = OggVorbisUnit::ov_read(&FFile, reinterpret_cast<char*>(out.data() + got),
                                          static_cast<int>(bytes - got), 0, 2, 1, &link);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace test_support
