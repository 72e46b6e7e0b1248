#pragma once
// The decoder over a file's bytes, in memory or read by parts from a source,
// opened as the player opens a file (decoder/checked_open.h): only what the
// decoder library can survive reaches it. Closed again when it goes.

#include <cstdint>
#include <memory>
#include <span>

#include "decoder/OggVorbisUnit.h"
#include "decoder/byte_source.h"
#include "platform/rtl/stream.h"

namespace Loops {

class CheckedDecoder {
 public:
  // Throws std::runtime_error with one line when the decoder libraries are
  // not loaded, the bytes are not an Ogg Vorbis stream, or the decoder
  // library could not decode one of its links safely. The bytes are read in
  // place and must stay where they are while it lives.
  explicit CheckedDecoder(std::span<const uint8_t> file);
  // The same over a source of the file's bytes, which it keeps; also throws
  // what the source throws while the open reads it.
  explicit CheckedDecoder(std::unique_ptr<const OggVorbisUnit::ByteSource> file);
  ~CheckedDecoder();
  CheckedDecoder(const CheckedDecoder&) = delete;
  CheckedDecoder& operator=(const CheckedDecoder&) = delete;

  OggVorbis_File& File() { return FFile; }

 private:
  rtl::TStream* FSource = nullptr;
  OggVorbis_File FFile{};
};

}  // namespace Loops
