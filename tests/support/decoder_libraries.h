#pragma once
// The support code calls the decoder libraries through the product's own
// entry table; this makes sure they are loaded.

namespace test_support {

// Loads the four libraries with LoadOggVorbisLibraries unless they are already
// loaded; throws std::runtime_error when they cannot be.
void ensureDecoderLibraries();

}  // namespace test_support
