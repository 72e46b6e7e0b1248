#include <cstdint>
#include <limits>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"

namespace OggVorbisUnit {
namespace {

// The data source is the address of the variable that holds the stream, so
// the stream is looked up afresh on every call.
rtl::TStream* streamOf(void* datasource) {
  return *static_cast<rtl::TStream**>(datasource);
}

// The stream counts bytes in a signed 32-bit number; a larger request becomes
// the largest number of whole elements that fits, which reads like a short
// read to the decoder instead of a wrapped, meaningless count.
int32_t byteCountFor(size_t size, size_t nmemb) {
  constexpr size_t maxBytes = std::numeric_limits<int32_t>::max();
  const size_t maxElements = maxBytes / size;
  const size_t elements = nmemb < maxElements ? nmemb : maxElements;
  return static_cast<int32_t>(elements * size);
}

}  // namespace

static_assert(sizeof(long) >= sizeof(int64_t),
              "tell reports the stream's whole 64-bit position through a long");

extern "C" size_t StreamRead(void* ptr, size_t size, size_t nmemb, void* datasource) noexcept {
  if (size == 0 || nmemb == 0) return 0;
  if (ptr == nullptr || datasource == nullptr) return 0;
  try {
    rtl::TStream* stream = streamOf(datasource);
    if (stream == nullptr) return 0;
    const int32_t got = stream->Read(ptr, byteCountFor(size, nmemb));
    return got > 0 ? static_cast<size_t>(got) / size : 0;
  } catch (...) {
    // A failing stream reads like the end of the input; the decoder copes.
    return 0;
  }
}

extern "C" int StreamSeek(void* datasource, ogg_int64_t offset, int whence) noexcept {
  if (whence < 0 || whence > 2) return 0;
  if (datasource == nullptr) return -1;
  // The stream cannot express such an offset; seeking to its low half would
  // land somewhere unrelated.
  if (offset < std::numeric_limits<int32_t>::min() ||
      offset > std::numeric_limits<int32_t>::max()) {
    return -1;
  }
  try {
    rtl::TStream* stream = streamOf(datasource);
    if (stream == nullptr) return -1;
    stream->Seek(static_cast<int32_t>(offset), static_cast<uint16_t>(whence));
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" int StreamClose(void* datasource) noexcept {
  if (datasource == nullptr) return -1;
  // Once opened, the decoder owns the stream and this is where it is freed.
  // The caller's variable keeps the old address until it stores a new stream.
  delete streamOf(datasource);
  return 0;
}

extern "C" long StreamTell(void* datasource) noexcept {
  if (datasource == nullptr) return -1;
  const rtl::TStream* stream = streamOf(datasource);
  if (stream == nullptr) return -1;
  return static_cast<long>(stream->Position());
}

}  // namespace OggVorbisUnit
