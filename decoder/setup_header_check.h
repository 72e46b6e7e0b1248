#pragma once
// Whether the installed decoder library can decode a file without dying.
//
// The library accepts a setup header in which a residue's cascade names a
// codebook of dimension 0, and then divides by that dimension while it
// decodes a residue of type 0 (the process ends with SIGFPE); a codebook of
// dimension 0 with a lattice table makes its decoding loop forever. This
// check reads every Vorbis stream's setup header from the file's bytes,
// without the library, before the file is opened, and refuses a stream
// - whose header reads whole and has a residue that names a codebook of
//   dimension 0 (its classification book or any book of its cascade), or
// - that has a codebook of dimension 0 with a lattice table (lookup type 1),
//   wherever it is used: the format gives such a table no size, so nothing
//   after it can be read the way the library reads it.
//
// It refuses nothing else. Bytes that are not Ogg Vorbis at all, and headers
// that end early or are malformed so that the library refuses them at open,
// pass: the open reports those itself.
//
// Contract: any bytes, any thread, no decoder library needed, never throws.
// Over a whole file the cost is one walk over the page headers plus the
// header packets; the audio pages' bodies are not read. Over a file the
// decoder has opened, only the header pages of the links it found are read,
// whatever the file's length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <vorbis/vorbisfile.h>

namespace OggVorbisUnit {

// Where the first residue that the library cannot survive was found.
struct UnsurvivableSetup {
  size_t link = 0;  // index of the stream among the file's Vorbis streams, in file order
  uint32_t serial = 0;
  int residue = 0;   // -1 for a lattice book of dimension 0
  int codebook = 0;  // the book of dimension 0
};

std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file);

// True unless findUnsurvivableSetup finds something: the call to make before
// ov_open_callbacks on the bytes of a memory stream.
bool decoderCanSurvive(const uint8_t* data, size_t size);

// The same for the first link only, read from the file's start: the check to
// make before the decoder sees the file. Only the first kFirstLinkHeaderBytes
// are read; a setup header longer than that passes here and is left to the
// check after the open.
inline constexpr size_t kFirstLinkHeaderBytes = 256 * 1024;
std::optional<UnsurvivableSetup> findUnsurvivableFirstLink(std::span<const uint8_t> file);

// The same for `file` once `opened` holds the decoder's state for it, before
// anything is decoded: each link the decoder found is checked from its first
// page to its first audio page, which are exactly the headers it will use.
// Without a seekable state (no link table) the whole file is walked.
std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file,
                                                       const OggVorbis_File& opened);

}  // namespace OggVorbisUnit
