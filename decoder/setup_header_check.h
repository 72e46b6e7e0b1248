#pragma once
// Whether the installed decoder library can decode a file without dying.
//
// The library accepts a setup header in which a residue's cascade names a
// codebook of dimension 0 that has code words, and then divides by that
// dimension while it decodes a residue of type 0 (the process ends with
// SIGFPE); a codebook of dimension 0 with entries and a lattice table makes
// it loop forever. Setting up a link for decoding, it keeps 12 bytes per
// code word of each codebook on the stack of the thread that first decodes
// or seeks in it, so a book with millions of code words overflows that stack
// (SIGSEGV). A book whose code word lengths do not fill a code tree exactly
// makes the first decode or seek of its link fail, but the library keeps the
// books it had built and leaves that one and all later ones empty, of
// dimension 0; the next decode or seek takes them as they are and divides by
// the dimension of a residue's classification book among them (SIGFPE). This
// check reads every link's identification and setup headers
// exactly as the library assembles them (vorbis_headers.h) and refuses a link
// - whose header reads whole and has a residue that names a codebook of
//   dimension 0 with code words (its classification book or any book of its
//   cascade); a book without code words is never decoded from,
// - that has a codebook of dimension 0 with entries and a lattice table
//   (lookup type 1), wherever it is used: the format gives such a table no
//   size, so nothing after it can be read the way the library reads it,
// - that has a codebook with more code words than mostCodeWordsPerBook(),
// - whose header reads whole and has a residue whose classification book is,
//   or comes after, the first book without a whole code tree. A residue of
//   type 2 divides by it in every packet; one of type 0 or 1 only for a
//   channel whose floor decoded, and which floor books a packet needs is for
//   the audio to say, so those are refused all the same, or
// - whose header reads whole and has a floor of type 0 that names a book at
//   or after the first book without a whole code tree: the library steps
//   through the floor's values a book's dimension at a time, and at
//   dimension 0 never ends. This has a reason of its own, since it hangs
//   where an unbuilt classbook divides by zero, and no residue is at fault.
//
// It refuses nothing else. Bytes that are not Ogg Vorbis at all, and headers
// that end early or are malformed so that the library refuses them at open,
// pass: the open reports those itself.
//
// Contract: any bytes, any thread, never throws over bytes in memory; over a
// ByteSource, which is read window by window, throws only what the source
// throws. Needs the Ogg library loaded (without it everything passes). Only
// header pages are read: from the file's start before the open, from each
// link's first page after it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <vorbis/vorbisfile.h>

#include "decoder/byte_source.h"

namespace OggVorbisUnit {

enum class UnsurvivableReason : uint8_t {
  FlatResidueBook,   // divides by zero while decoding
  FlatLattice,       // never ends reading the header
  BookTooLarge,      // overflows the decoding thread's stack
  UnbuiltClassbook,  // divides by zero once a decode has failed to build the books
  UnbuiltFloorBook,  // never ends decoding a floor once a decode has failed to build the books
};

// Where the first link that the library cannot survive was found.
struct UnsurvivableSetup {
  size_t link = 0;  // index of the link among the file's Vorbis links, in play order
  uint32_t serial = 0;
  UnsurvivableReason reason = UnsurvivableReason::FlatResidueBook;
  int residue = 0;  // -1 unless the reason is a flat residue book or an unbuilt classbook
  // The book at fault: for an unbuilt classbook or floor book, the first unbuilt book.
  int codebook = 0;
};

// The most code words a codebook may have: the library's setup stack use for
// it stays within half the smallest stack it may run on (the main thread's
// limit, or the size of a new thread's stack).
size_t mostCodeWordsPerBook();

// The whole file, read as a decoder that does not seek reads it.
std::optional<UnsurvivableSetup> findUnsurvivableSetup(const ByteSource& file);
std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file);

// True unless findUnsurvivableSetup finds something.
bool decoderCanSurvive(const uint8_t* data, size_t size);

// The same for the links that begin in the file's first kFirstLinkHeaderBytes,
// read as a decoder that does not seek reads them: the check to make before
// the decoder sees the file, since its open reads every link's headers. The
// first link's headers are read whole wherever they end.
inline constexpr size_t kFirstLinkHeaderBytes = 256 * 1024;
std::optional<UnsurvivableSetup> findUnsurvivableFirstLink(const ByteSource& file);
std::optional<UnsurvivableSetup> findUnsurvivableFirstLink(std::span<const uint8_t> file);

// The same for `file` once `opened` holds the decoder's state for it, before
// anything is decoded, from link `first` on: each link the decoder found is
// read from its first page, as the decoder read it (after
// findUnsurvivableFirstLink, which read link 0 from the same place the open
// did, the open's check starts at 1). Without a seekable state (no link
// table) the whole file is read.
std::optional<UnsurvivableSetup> findUnsurvivableLinkFrom(const ByteSource& file,
                                                          const OggVorbis_File& opened, int first);
std::optional<UnsurvivableSetup> findUnsurvivableLinkFrom(std::span<const uint8_t> file,
                                                          const OggVorbis_File& opened, int first);

}  // namespace OggVorbisUnit
