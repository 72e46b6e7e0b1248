#include "player/loops/checked_decoder.h"

#include <stdexcept>

#include "decoder/checked_open.h"

namespace Loops {

namespace ov = OggVorbisUnit;

CheckedDecoder::CheckedDecoder(std::span<const uint8_t> file) {
  if (ov::ov_open_callbacks == nullptr) {
    throw std::runtime_error("the decoder libraries are not loaded");
  }
  switch (ov::openChecked(file, FSource, FFile)) {
    case ov::CheckedOpen::Opened:
      return;
    case ov::CheckedOpen::NotOggVorbis:
      throw std::runtime_error("not an Ogg Vorbis stream");
    case ov::CheckedOpen::UnsurvivableSetup:
      throw std::runtime_error("its setup header is one the decoder library cannot decode safely");
    case ov::CheckedOpen::TooManyLinks:
      throw std::runtime_error(ov::TooManyLinksText());
  }
}

CheckedDecoder::~CheckedDecoder() {
  ov::ov_clear(&FFile);
}

}  // namespace Loops
