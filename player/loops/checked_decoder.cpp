#include "player/loops/checked_decoder.h"

#include <memory>
#include <stdexcept>

#include "decoder/checked_open.h"

namespace Loops {

namespace ov = OggVorbisUnit;

namespace {

std::unique_ptr<rtl::TMemoryStream> CopyOf(std::span<const uint8_t> file) {
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(file.data(), static_cast<int64_t>(file.size()));
  return stream;
}

}  // namespace

CheckedDecoder::CheckedDecoder(std::span<const uint8_t> file) : CheckedDecoder(CopyOf(file)) {}

CheckedDecoder::CheckedDecoder(std::unique_ptr<rtl::TMemoryStream> stream) {
  if (ov::ov_open_callbacks == nullptr) {
    throw std::runtime_error("the decoder libraries are not loaded");
  }
  switch (ov::openChecked(std::move(stream), FSource, FFile)) {
    case ov::CheckedOpen::Opened:
      return;
    case ov::CheckedOpen::NotOggVorbis:
      throw std::runtime_error("not an Ogg Vorbis stream");
    case ov::CheckedOpen::UnsurvivableSetup:
      throw std::runtime_error("its setup header is one the decoder library cannot decode safely");
  }
}

CheckedDecoder::~CheckedDecoder() {
  ov::ov_clear(&FFile);
}

}  // namespace Loops
