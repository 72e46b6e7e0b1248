#pragma once
// Reading a Vorbis setup header (the third header packet) field by field, as
// the Vorbis I format lays it out, without the decoder libraries.
//
// The reader is lenient where the decoder library is strict: a value that the
// format forbids but that does not change how the following fields are laid
// out (a book number out of range, a non-zero reserved field, a missing
// framing bit) is read past. It stops only where the layout cannot be followed
// (a broken codebook sync pattern, an unknown floor, residue or mapping type,
// a lattice table without a defined size, the end of the packet) and then
// reports what it had read so far.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace OggVorbisUnit {

// What a field of the header means, as far as anyone rewriting it needs to know.
enum class SetupField : uint8_t {
  Other,
  CodebookCount,         // the number of codebooks, less one
  CodebookDimensions,    // index: the codebook
  CodebookLength,        // index: the codebook; a code word's length less one, or the first
                         // length of an ordered list
  CodebookLookupType,    // index: the codebook
  CodebookLookupDetail,  // index: the codebook; minimum, delta, value bits, sequence flag
  CodebookLookupValue,   // index: the codebook; one entry of the value table
  ResidueType,           // index: the residue
  ResidueClassbook,      // index: the residue
  ResidueBook,           // index: the residue
  TimeDomainCount,       // the field after the last codebook
};

// Sees every field in the order it is read, with its width in bits.
class SetupFieldSink {
 public:
  virtual ~SetupFieldSink() = default;
  virtual void field(SetupField kind, int index, int bits, uint32_t value) = 0;
};

struct ResidueBooks {
  int type = 0;
  int classbook = 0;
  std::vector<int> books;  // the cascade's books, in stage order per classification
};

struct SetupLayout {
  std::vector<int> codebookDimensions;  // every codebook read, in order
  // Per codebook read: the entries that have a code word (a length).
  std::vector<uint32_t> codebookUsedEntries;
  // Per codebook read: whether the lengths of its code words fill a code
  // tree exactly, so that the decoder library can build the book for
  // decoding. A book without code words needs no tree; one code word of one
  // bit is taken as a whole tree.
  std::vector<bool> codebookTreeWhole;
  // Per floor of type 0 read whole, in order: the books its packets choose from.
  std::vector<std::vector<int>> floor0Books;
  std::vector<ResidueBooks> residues;  // every residue read whole, in order
  bool complete = false;               // read to the framing bit
  // Reading stopped at a codebook of dimension 0 with entries and a lattice
  // table, whose size the format leaves undefined; its number, or -1.
  int flatLattice = -1;
};

// `packet` is the whole setup packet including its type byte and "vorbis";
// `channels` comes from the identification header. Never throws for any bytes.
SetupLayout readSetupLayout(std::span<const uint8_t> packet, int channels,
                            SetupFieldSink* sink = nullptr);

}  // namespace OggVorbisUnit
