#pragma once
// The decoder over a file's bytes, read in place, opened as the player opens
// a file (decoder/checked_open.h): only what the decoder library can survive
// reaches it. The bytes must stay where they are while it lives; closed again
// when it goes.

#include <cstdint>
#include <memory>
#include <span>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"

namespace Loops {

class CheckedDecoder {
 public:
  // Throws std::runtime_error with one line when the decoder libraries are
  // not loaded, the bytes are not an Ogg Vorbis stream, or the decoder
  // library could not decode one of its links safely.
  explicit CheckedDecoder(std::span<const uint8_t> file);
  // The same over a stream of the file's bytes, without a copy of them.
  explicit CheckedDecoder(std::unique_ptr<rtl::TMemoryStream> file);
  ~CheckedDecoder();
  CheckedDecoder(const CheckedDecoder&) = delete;
  CheckedDecoder& operator=(const CheckedDecoder&) = delete;

  OggVorbis_File& File() { return FFile; }

 private:
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
};

}  // namespace Loops
