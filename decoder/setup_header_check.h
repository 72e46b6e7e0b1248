#pragma once
// Whether the installed decoder library can decode a file without dying.
//
// The library divides by the dimension of the codebooks a residue uses (its
// classification book and the books of its cascade) while it decodes audio,
// and it accepts a setup header that gives such a book dimension 0: the first
// ov_read then ends the process with a division by zero. This check reads
// every Vorbis stream's setup header from the file's bytes, without the
// library, and finds such residues before the file is opened.
//
// It refuses only that. Bytes that are not Ogg Vorbis at all, and headers that
// are cut short or malformed so that the library refuses them at open, pass:
// the open reports those itself.
//
// Contract: any bytes, any thread, no decoder library needed, never throws.
// The cost is one walk over the page headers plus the header packets; the
// audio pages' bodies are not read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace OggVorbisUnit {

// Where the first residue that the library cannot survive was found.
struct UnsurvivableSetup {
  size_t link = 0;  // index of the stream among the file's Vorbis streams, in file order
  uint32_t serial = 0;
  int residue = 0;
  int codebook = 0;  // the book of dimension 0 that the residue names
};

std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file);

// True unless findUnsurvivableSetup finds something: the call to make before
// ov_open_callbacks on the bytes of a memory stream.
bool decoderCanSurvive(const uint8_t* data, size_t size);

}  // namespace OggVorbisUnit
