#pragma once
// The first bytes of a stream as a stream of their own, for handing the
// decoder a file without what follows its last Ogg page (ogg_pages.h,
// oggStreamEnd): the decoder's search for the last page steps back from the
// end and reads to the end again at every step, which a long tail of bytes
// that hold no page makes quadratic.
//
// Behaves as TMemoryStream does (stream.h) over a stream of `size` bytes:
// reads stop there and seeks from the end start there. Owns the stream it
// shows; reads go through it.

#include <cstdint>
#include <memory>

#include "platform/rtl/stream.h"

namespace OggVorbisUnit {

class StreamPrefix : public rtl::TStream {
 public:
  // `size` is cut to the stream's own.
  StreamPrefix(std::unique_ptr<rtl::TStream> whole, int64_t size);

  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Size() const override { return FSize; }

 private:
  std::unique_ptr<rtl::TStream> FWhole;
  int64_t FSize;
};

}  // namespace OggVorbisUnit
