/*
 * Loads the Ogg Vorbis libraries on demand: when all four handles are set it returns at once,
 * otherwise it runs the loader and throws if that fails.
 */
#include "tests/support/decoder_libraries.h"

#include <stdexcept>

#include "decoder/OggVorbisUnit.h"

namespace test_support {

void ensureDecoderLibraries() {
  using namespace OggVorbisUnit;
  const bool allLoaded = OggHandle != nullptr && VorbisHandle != nullptr &&
                         VorbisEncHandle != nullptr && VorbisFileHandle != nullptr;
  if (allLoaded) return;
  if (!LoadOggVorbisLibraries()) {
    throw std::runtime_error("the Ogg Vorbis libraries cannot be loaded");
  }
}

}  // namespace test_support
