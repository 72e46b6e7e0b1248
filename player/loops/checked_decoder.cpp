/*
 * Opens an Ogg Vorbis stream through the checked open and turns each refusal into an exception, so
 * a constructed object always holds an opened FFile.
 */
#include "player/loops/checked_decoder.h"

#include <stdexcept>

#include "decoder/checked_open.h"

namespace Loops {

namespace ov = OggVorbisUnit;

namespace {

// A result with no case here would run off the end and pass as Opened.
void Check(ov::CheckedOpen result) {
  switch (result) {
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

// Runs before openChecked in both constructors, as the library entry points are pointers that stay
// null until loaded.
void CheckLoaded() {
  if (ov::ov_open_callbacks == nullptr) {
    throw std::runtime_error("the decoder libraries are not loaded");
  }
}

}  // namespace

CheckedDecoder::CheckedDecoder(std::span<const uint8_t> file) {
  CheckLoaded();
  Check(ov::openChecked(file, FSource, FFile));
}

CheckedDecoder::CheckedDecoder(std::unique_ptr<const ov::ByteSource> file) {
  CheckLoaded();
  Check(ov::openChecked(std::move(file), FSource, FFile));
}

// Runs only after a constructor has finished, so never for a refused open.
CheckedDecoder::~CheckedDecoder() {
  ov::ov_clear(&FFile);
}

}  // namespace Loops
