#include "decoder/vorbis_setup.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace OggVorbisUnit {
namespace {

// Thrown inside the reader where the layout cannot be followed; caught at its top.
struct LayoutEnds {};

// Fields are packed from the least significant bit of each byte upwards.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> bytes, SetupFieldSink* sink) : FBytes(bytes), FSink(sink) {}

  uint32_t read(int bits, SetupField kind = SetupField::Other, int index = 0) {
    // The whole width is checked first, so a field cut off by the packet's end is never reported
    // in part. A width of 0 passes even at the very end and yields 0.
    if (bits > 0 && remaining() < static_cast<uint64_t>(bits)) throw LayoutEnds{};
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++FBit) {
      // Bit 10 of the packet, for example, is bit 2 of byte 1.
      const uint32_t bit = (FBytes[FBit >> 3] >> (FBit & 7)) & 1u;
      value |= bit << i;
    }
    if (FSink != nullptr) FSink->field(kind, index, bits, value);
    return value;
  }

  // Steps over `count` fields of `bits` each; field by field only when
  // someone watches, since a lookup table can hold millions of them.
  void skip(uint64_t count, int bits, SetupField kind, int index) {
    // Dividing avoids a product of count and bits that could wrap. With 100 bits left and fields
    // of 7, 14 fields pass and 15 end the layout. The width must not be 0.
    if (remaining() / static_cast<uint64_t>(bits) < count) throw LayoutEnds{};
    if (FSink == nullptr) {
      FBit += count * static_cast<uint64_t>(bits);
      return;
    }
    for (uint64_t i = 0; i < count; ++i) read(bits, kind, index);
  }

 private:
  uint64_t remaining() const { return static_cast<uint64_t>(FBytes.size()) * 8 - FBit; }

  std::span<const uint8_t> FBytes;
  SetupFieldSink* FSink;
  uint64_t FBit = 0;
};

// Bits needed to hold v: 0 for 0, 1 for 1, 2 for 2 and 3, ...
int bitsFor(uint32_t v) {
  int bits = 0;
  for (; v != 0; v >>= 1) ++bits;
  return bits;
}

// Tests base^exponent <= limit without overflow, because the division comes before each
// multiplication. For 3^4 against 80, the power 27 already exceeds 80 / 3 = 26, so the answer is
// false before 81 is computed.
bool powerAtMost(uint64_t base, uint32_t exponent, uint64_t limit) {
  uint64_t power = 1;
  for (uint32_t i = 0; i < exponent; ++i) {
    if (base != 0 && power > limit / base) return false;
    power *= base;
  }
  return power <= limit;
}

// The largest r with r^dimensions <= entries: the size of a lattice table.
uint64_t latticeValues(uint32_t entries, uint32_t dimensions) {
  // The floating-point root is only a first guess: for 125 entries in 3 dimensions it can fall
  // just under 5 and be floored to 4. The integer loops then move it to the exact value.
  auto r = static_cast<uint64_t>(std::floor(std::pow(entries, 1.0 / dimensions)));
  while (r > 0 && !powerAtMost(r, dimensions, entries)) --r;
  while (powerAtMost(r + 1, dimensions, entries)) ++r;
  return r;
}

// Hands out code words in entry order the way the decoder library does when
// it builds a book: each length takes the lowest free node at its depth. The
// library gives up on a book when no node is free for a length, and on a tree
// left with free nodes, unless its only code word is one bit long.
class CodeTreeFill {
 public:
  static constexpr int kLongest = 32;

  void add(int length) {
    if (FBroken) return;
    if (length < 1 || length > kLongest) {
      FBroken = true;
      return;
    }
    uint32_t node = FNextFree[length];
    if (length < kLongest && (node >> length) != 0) {
      FBroken = true;
      return;
    }
    ++FWords;
    takeNode(length);
    moveDeeperNodes(length, node);
  }

  bool whole() const {
    if (FBroken) return false;
    // A lone one-bit word is known by the next free node it leaves at depth 2.
    if (FWords == 1 && FNextFree[2] == 2) return true;
    for (int depth = 1; depth <= kLongest; ++depth) {
      if ((FNextFree[depth] & (0xffffffffu >> (kLongest - depth))) != 0) return false;
    }
    return true;
  }

 private:
  // The taken node's depth and those above it move on to their next free node.
  void takeNode(int length) {
    for (int depth = length; depth > 0; --depth) {
      if ((FNextFree[depth] & 1u) != 0) {
        FNextFree[depth] = depth == 1 ? FNextFree[1] + 1 : FNextFree[depth - 1] << 1;
        return;
      }
      ++FNextFree[depth];
    }
  }

  // Free nodes below the taken one go with it; they hang from its successor.
  void moveDeeperNodes(int length, uint32_t taken) {
    for (int depth = length + 1; depth <= kLongest; ++depth) {
      if ((FNextFree[depth] >> 1) != taken) return;
      taken = FNextFree[depth];
      FNextFree[depth] = FNextFree[depth - 1] << 1;
    }
  }

  std::array<uint32_t, kLongest + 1> FNextFree{};
  uint32_t FWords = 0;
  bool FBroken = false;
};

class SetupReader {
 public:
  SetupReader(std::span<const uint8_t> packet, int channels, SetupFieldSink* sink)
      : FBits(packet, sink), FChannels(channels) {}

  SetupLayout run() {
    try {
      // Steps over the type byte and "vorbis" without comparing them.
      for (int i = 0; i < 7; ++i) FBits.read(8);
      readCodebooks();
      readTimeDomainTransforms();
      readFloors();
      readResidues();
      readMappings();
      readModes();
      FBits.read(1);
      // Reached only when every section was followed. The value of the framing bit is not looked
      // at, so a 0 there still counts as complete.
      FLayout.complete = true;
    } catch (const LayoutEnds&) {
      // The layout ends here; what was read so far stands.
    }
    return std::move(FLayout);
  }

 private:
  // A count stored as count - 1 in `bits` bits.
  uint32_t readCount(int bits) { return FBits.read(bits) + 1; }

  void readCodebooks() {
    const uint32_t count = FBits.read(8, SetupField::CodebookCount) + 1;
    for (uint32_t i = 0; i < count; ++i) readCodebook(static_cast<int>(i));
  }

  void readCodebook(int book) {
    if (FBits.read(24) != 0x564342) throw LayoutEnds{};
    const uint32_t dimensions = FBits.read(16, SetupField::CodebookDimensions, book);
    FLayout.codebookDimensions.push_back(static_cast<int>(dimensions));
    const uint32_t entries = FBits.read(24);
    CodeTreeFill tree;
    const uint32_t used = FBits.read(1) != 0 ? readOrderedLengths(book, entries, tree)
                                             : readUnorderedLengths(book, entries, tree);
    FLayout.codebookUsedEntries.push_back(used);
    FLayout.codebookTreeWhole.push_back(used == 0 || tree.whole());
    readLookup(book, entries, dimensions);
  }

  // Each returns the number of entries given a length.
  uint32_t readOrderedLengths(int book, uint32_t entries, CodeTreeFill& tree) {
    int length = static_cast<int>(FBits.read(5, SetupField::CodebookLength, book)) + 1;
    for (uint32_t entry = 0; entry < entries; ++length) {
      const uint32_t number = FBits.read(bitsFor(entries - entry));
      if (number > entries - entry) throw LayoutEnds{};
      for (uint32_t i = 0; i < number; ++i) tree.add(length);
      entry += number;
    }
    return entries;
  }

  uint32_t readUnorderedLengths(int book, uint32_t entries, CodeTreeFill& tree) {
    const bool sparse = FBits.read(1) != 0;
    uint32_t used = 0;
    for (uint32_t entry = 0; entry < entries; ++entry) {
      if (sparse && FBits.read(1) == 0) continue;
      tree.add(static_cast<int>(FBits.read(5, SetupField::CodebookLength, book)) + 1);
      ++used;
    }
    return used;
  }

  void readLookup(int book, uint32_t entries, uint32_t dimensions) {
    const uint32_t type = FBits.read(4, SetupField::CodebookLookupType, book);
    if (type == 0) return;
    if (type > 2) throw LayoutEnds{};
    constexpr SetupField detail = SetupField::CodebookLookupDetail;
    FBits.read(32, detail, book);
    FBits.read(32, detail, book);
    // Stored less one, so the width is 1 to 16 and never the 0 that skip cannot divide by.
    const int valueBits = static_cast<int>(FBits.read(4, detail, book)) + 1;
    FBits.read(1, detail, book);
    // Must come before latticeValues: with 0 dimensions every power is 1, so its upward loop would
    // never end. With no entries as well, that function returns 0 and nothing is skipped.
    if (type == 1 && dimensions == 0 && entries > 0) {
      FLayout.flatLattice = book;
      throw LayoutEnds{};
    }
    // A table of 81 entries in 4 dimensions holds 3 values for type 1 and 324 for type 2. The
    // second product can need 40 bits, hence the cast.
    const uint64_t values = type == 1 ? latticeValues(entries, dimensions)
                                      : static_cast<uint64_t>(entries) * dimensions;
    FBits.skip(values, valueBits, SetupField::CodebookLookupValue, book);
  }

  void readTimeDomainTransforms() {
    const uint32_t count = FBits.read(6, SetupField::TimeDomainCount) + 1;
    for (uint32_t i = 0; i < count; ++i) FBits.read(16);
  }

  void readFloors() {
    const uint32_t count = readCount(6);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t type = FBits.read(16);
      if (type == 0) {
        readFloor0();
      } else if (type == 1) {
        readFloor1();
      } else {
        throw LayoutEnds{};
      }
    }
  }

  void readFloor0() {
    FBits.read(8);
    FBits.read(16);
    FBits.read(16);
    FBits.read(6);
    FBits.read(8);
    std::vector<int> books(readCount(4));
    for (int& book : books) book = static_cast<int>(FBits.read(8));
    FLayout.floor0Books.push_back(std::move(books));
  }

  void readFloor1() {
    const uint32_t partitions = FBits.read(5);
    std::vector<uint32_t> partitionClass(partitions);
    uint32_t classes = 0;
    for (uint32_t& c : partitionClass) {
      c = FBits.read(4);
      // Descriptions follow for all classes up to the highest one named, used or not: partitions
      // of classes 0, 2, 2 are followed by three.
      classes = std::max(classes, c + 1);
    }
    std::vector<uint32_t> classDimensions(classes);
    for (uint32_t& dimensions : classDimensions) {
      dimensions = readCount(3);
      const uint32_t subclasses = FBits.read(2);
      if (subclasses != 0) FBits.read(8);
      // One book for 0 subclass bits, up to eight for 3.
      for (uint32_t j = 0; j < (1u << subclasses); ++j) FBits.read(8);
    }
    FBits.read(2);
    const int rangeBits = static_cast<int>(FBits.read(4));
    for (const uint32_t c : partitionClass) {
      // Each partition has as many values as its class has dimensions. The width may be 0, which
      // consumes nothing but still reaches the sink.
      for (uint32_t j = 0; j < classDimensions[c]; ++j) FBits.read(rangeBits);
    }
  }

  void readResidues() {
    const uint32_t count = readCount(6);
    for (uint32_t i = 0; i < count; ++i) readResidue(static_cast<int>(i));
  }

  void readResidue(int index) {
    ResidueBooks residue;
    residue.type = static_cast<int>(FBits.read(16, SetupField::ResidueType, index));
    if (residue.type > 2) throw LayoutEnds{};
    FBits.read(24);
    FBits.read(24);
    FBits.read(24);
    const uint32_t classifications = readCount(6);
    residue.classbook = static_cast<int>(FBits.read(8, SetupField::ResidueClassbook, index));
    std::vector<uint32_t> cascades(classifications);
    for (uint32_t& cascade : cascades) {
      const uint32_t low = FBits.read(3);
      const uint32_t high = FBits.read(1) != 0 ? FBits.read(5) : 0;
      // Each set bit marks a stage that has a book. Low 5 and high 2 give 21, binary 10101, so
      // stages 0, 2 and 4 each have one.
      cascade = high * 8 + low;
    }
    // A second pass is needed because all the cascades are stored ahead of the first book number.
    for (const uint32_t cascade : cascades) {
      for (int stage = 0; stage < 8; ++stage) {
        if ((cascade >> stage & 1u) == 0) continue;
        residue.books.push_back(static_cast<int>(FBits.read(8, SetupField::ResidueBook, index)));
      }
    }
    FLayout.residues.push_back(std::move(residue));
  }

  void readMappings() {
    const uint32_t count = readCount(6);
    for (uint32_t i = 0; i < count; ++i) readMapping();
  }

  void readMapping() {
    if (FBits.read(16) != 0) throw LayoutEnds{};
    const uint32_t submaps = FBits.read(1) != 0 ? readCount(4) : 1;
    if (FBits.read(1) != 0) {
      const uint32_t steps = readCount(8);
      // Wide enough for the highest channel number: 0 bits for one channel, 1 for two, 3 for six.
      const int channelBits = bitsFor(static_cast<uint32_t>(FChannels - 1));
      for (uint32_t i = 0; i < steps; ++i) {
        FBits.read(channelBits);
        FBits.read(channelBits);
      }
    }
    FBits.read(2);
    // With a single submap the per-channel choice is not stored at all.
    if (submaps > 1) {
      for (int channel = 0; channel < FChannels; ++channel) FBits.read(4);
    }
    for (uint32_t i = 0; i < submaps; ++i) {
      FBits.read(8);
      FBits.read(8);
      FBits.read(8);
    }
  }

  void readModes() {
    const uint32_t count = readCount(6);
    for (uint32_t i = 0; i < count; ++i) {
      FBits.read(1);
      FBits.read(16);
      FBits.read(16);
      FBits.read(8);
    }
  }

  BitReader FBits;
  int FChannels;
  SetupLayout FLayout;
};

}  // namespace

SetupLayout readSetupLayout(std::span<const uint8_t> packet, int channels, SetupFieldSink* sink) {
  // Zero channels would make the highest channel number wrap to 0xFFFFFFFF in readMapping and its
  // fields 32 bits wide.
  if (channels < 1) return {};
  return SetupReader(packet, channels, sink).run();
}

}  // namespace OggVorbisUnit
