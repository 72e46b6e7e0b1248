#pragma once
// Damaging well-formed Ogg Vorbis files on purpose, for tests of how the
// player copes with what the decoder library cannot.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// Which books of a residue get dimension 0.
enum class FlatBook {
  Classification,  // the book that codes the partitions' classes
  EveryStage,      // every book of its cascade
  // every book of its cascade, each with a lattice table (lookup type 1) of
  // no values, which the format leaves without a defined size
  EveryStageAsLattice,
};

// A copy of `bytes` in which the setup header of Vorbis stream `link` (in
// file order) is read and re-emitted with every residue retyped to
// `residueType` (0, 1 and 2 share one layout) and the chosen books of every
// residue at dimension 0, padded to its old length and written back in place,
// with the page checksums repaired. A value table, which has no entries at
// dimension 0, becomes an empty one of lookup type 2. Throws
// std::runtime_error when the stream or such books are not there.
std::vector<uint8_t> withFlatResidueBooks(const std::vector<uint8_t>& bytes, size_t link,
                                          int residueType, FlatBook books);

// A copy of `bytes` in which the setup header of Vorbis stream `link` keeps
// only its first `keep` bytes: the page that ends it gets a shorter segment
// table and body and a repaired checksum. Throws std::runtime_error unless the
// setup packet lies whole on one page and ends it, as the encoder lays it out.
std::vector<uint8_t> withSetupPacketCut(const std::vector<uint8_t>& bytes, size_t link,
                                        size_t keep);

// A setup packet with one more codebook at the end, unused by the rest of
// the header, of dimension 1 and 2^bits entries that all have code words of
// `bits` bits. `channels` comes from the identification header. Throws
// std::runtime_error when `setup` does not read to its end.
std::vector<uint8_t> withExtraCodebook(const std::vector<uint8_t>& setup, int channels, int bits);

// A setup packet with one more codebook at the end, unused by the rest of
// the header, of dimension 1 and two entries with one-bit code words, with a
// value table (lookup type 2) of zeros: a book a floor of type 0 may name.
// Throws as withExtraCodebook does.
std::vector<uint8_t> withExtraVectorCodebook(const std::vector<uint8_t>& setup, int channels);

// A setup packet with one more codebook at the end, of dimension 0 and four
// entries none of which has a code word, with an empty value table (lookup
// type 2), that every residue's cascade uses
// for all its books. Throws as withExtraCodebook does.
std::vector<uint8_t> withStagesOnAnEmptyFlatBook(const std::vector<uint8_t>& setup, int channels);

// A setup packet with one more codebook at the end, unused by the rest of
// the header, of dimension 1 and one entry per length: 0 for an entry
// without a code word, 1 to 32 for the length of its code word. Throws as
// withExtraCodebook does.
std::vector<uint8_t> withExtraCodebookOfLengths(const std::vector<uint8_t>& setup, int channels,
                                                const std::vector<int>& lengths);

// A setup packet in which the first code word length of codebook `book` is
// one bit longer (one shorter if it is at the longest, 32), so that the
// book's code words no longer fill a code tree exactly; a length-ordered
// book's lengths all move with its first one. Throws std::runtime_error when
// `setup` does not read to its end or the book has no code words.
std::vector<uint8_t> withCodeTreeBroken(const std::vector<uint8_t>& setup, int channels, int book);

// The books of a setup packet that a floor of type 0 may name: those with a
// value table (lookup type 1 or 2) and at least one dimension. Throws as
// withCodeTreeBroken does.
std::vector<int> vectorBooks(const std::vector<uint8_t>& setup, int channels);

// A setup packet in which every floor is replaced by one of type 0 (order
// 16, rate 44100, 256 bark bands, 6 amplitude bits, 100 dB) that chooses
// among `books`, which must be vectorBooks(); the mappings keep their floor
// numbers. Throws as withCodeTreeBroken does.
std::vector<uint8_t> withType0Floors(const std::vector<uint8_t>& setup, int channels,
                                     const std::vector<int>& books);

// A long single-link file made quickly: the audio pages of `ogg` repeated
// until the file holds at least `targetBytes`, with granule positions and
// page numbers carried on, the end-of-stream flag only on the last page and
// every checksum set again.
std::vector<uint8_t> lengthenedOgg(const std::vector<uint8_t>& ogg, size_t targetBytes);

}  // namespace test_support
