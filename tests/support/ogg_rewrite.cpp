#include "tests/support/ogg_rewrite.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "decoder/ogg_pages.h"
#include "decoder/vorbis_setup.h"
#include "tests/support/bit_writer.h"
#include "tests/support/ogg_fixture.h"

namespace test_support {
namespace ov = OggVorbisUnit;

namespace {

// Where each byte of a stream's third packet lies in the file.
struct SetupPacketPlace {
  // offsets[i] is the file position of packet byte i; positions jump where the packet crosses a
  // page header.
  std::vector<size_t> offsets;
  int channels = 0;
};

// Walks the pages of a well-formed file and follows the link'th stream that
// starts in it.
SetupPacketPlace findSetupPacket(const std::vector<uint8_t>& bytes, size_t link) {
  SetupPacketPlace place;
  std::optional<uint32_t> serial;
  size_t streamsSeen = 0;
  // Packets finished so far: 0 while in the identification header, 1 in the comment, 2 in the
  // setup header.
  int packet = 0;
  for (size_t at = 0; packet < 3;) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(bytes, at);
    if (!page) throw std::runtime_error("the file has no setup header for that link");
    if (page->firstOfStream() && !serial && streamsSeen++ == link) serial = page->serial;
    if (serial && page->serial == *serial) {
      size_t body = page->offset + page->headerSize;
      for (const uint8_t lacing : page->segments) {
        // Type (1), "vorbis" (6) and version (4) come before the channel count, which puts it at
        // byte 11.
        if (packet == 0 && place.channels == 0 && lacing > 11) place.channels = bytes[body + 11];
        for (size_t i = 0; i < lacing && packet == 2; ++i) place.offsets.push_back(body + i);
        body += lacing;
        // A lacing value below 255 ends a packet; 255 carries it on, also across pages. The break
        // leaves out whatever follows the third packet on its page.
        if (lacing < 255 && ++packet == 3) break;
      }
    }
    at += page->size();
  }
  return place;
}

// One header field as the reader reported it. For codebook fields, `index` is taken as the
// codebook's number.
struct Field {
  ov::SetupField kind;
  int index;
  int bits;
  uint32_t value;
};

// Keeps the fields in the order reported. The header has no marks between fields, so the rewriting
// below depends on that order and on the widths.
class FieldRecorder : public ov::SetupFieldSink {
 public:
  void field(ov::SetupField kind, int index, int bits, uint32_t value) override {
    fields.push_back({kind, index, bits, value});
  }
  std::vector<Field> fields;
};

bool isFlattened(const Field& f, FlatBook which) {
  return f.kind == (which == FlatBook::Classification ? ov::SetupField::ResidueClassbook
                                                      : ov::SetupField::ResidueBook);
}

// The value of such a field is a codebook number. A book used twice is listed twice, which does
// not matter to the lookup in reemit.
std::vector<uint32_t> booksToFlatten(const std::vector<Field>& fields, FlatBook which) {
  std::vector<uint32_t> books;
  for (const Field& f : fields) {
    if (isFlattened(f, which)) books.push_back(f.value);
  }
  if (books.empty()) throw std::runtime_error("the setup header has no such residue books");
  return books;
}

std::vector<uint8_t> reemit(const std::vector<Field>& fields, int residueType, FlatBook which) {
  const std::vector<uint32_t> books = booksToFlatten(fields, which);
  BitWriter out;
  for (Field f : fields) {
    const bool ofBook =
        std::find(books.begin(), books.end(), static_cast<uint32_t>(f.index)) != books.end();
    if (f.kind == ov::SetupField::ResidueType) f.value = static_cast<uint32_t>(residueType);
    if (f.kind == ov::SetupField::CodebookDimensions && ofBook) f.value = 0;
    // Books without a value table keep type 0; the others stay nonzero, so the table's header
    // fields still belong after the type.
    if (f.kind == ov::SetupField::CodebookLookupType && ofBook && f.value != 0) {
      f.value = which == FlatBook::EveryStageAsLattice ? 1 : 2;
    }
    // At dimension 0 the table has no values (type 2 has entries * dimensions of them), so values
    // left here would be read as the fields that follow.
    if (f.kind == ov::SetupField::CodebookLookupValue && ofBook) continue;
    out.write(f.value, f.bits);
  }
  return std::move(out.bytes);
}

}  // namespace

std::vector<uint8_t> withFlatResidueBooks(const std::vector<uint8_t>& bytes, size_t link,
                                          int residueType, FlatBook books) {
  const SetupPacketPlace place = findSetupPacket(bytes, link);
  std::vector<uint8_t> packet;
  for (const size_t offset : place.offsets) packet.push_back(bytes[offset]);
  FieldRecorder recorder;
  if (!ov::readSetupLayout(packet, place.channels, &recorder).complete) {
    throw std::runtime_error("the setup header does not read to its end");
  }
  std::vector<uint8_t> rewritten = reemit(recorder.fields, residueType, books);
  // The packet must fit the places of the old one, as no page is laid out anew.
  if (rewritten.size() > packet.size()) throw std::runtime_error("the new header is longer");
  // Padding keeps every page's segment table as it was; the decoder reads no
  // further than the framing bit.
  rewritten.resize(packet.size(), 0);
  std::vector<uint8_t> out = bytes;
  for (size_t i = 0; i < rewritten.size(); ++i) out[place.offsets[i]] = rewritten[i];
  repairOggPageChecksums(out);
  return out;
}

namespace {

// The setup packet re-emitted with one more codebook, written by `book`
// before the field that follows the last codebook, and each field of the
// rest passed through `change`.
template <class WriteBook, class Change>
std::vector<uint8_t> withBookAppended(const std::vector<uint8_t>& setup, int channels,
                                      WriteBook book, Change change) {
  FieldRecorder recorder;
  const ov::SetupLayout layout = ov::readSetupLayout(setup, channels, &recorder);
  if (!layout.complete) throw std::runtime_error("the setup header does not read to its end");
  // Books are numbered from 0, so the old count is the new book's number: after 40 books it is 40.
  const auto added = static_cast<uint32_t>(layout.codebookDimensions.size());
  BitWriter out;
  for (Field f : recorder.fields) {
    // The new book goes behind the existing ones, so their numbers still hold.
    if (f.kind == ov::SetupField::TimeDomainCount) book(out);
    // The count is stored less one: 40 books read 39, which becomes 40 and means 41.
    if (f.kind == ov::SetupField::CodebookCount) ++f.value;
    change(f, added);
    out.write(f.value, f.bits);
  }
  return std::move(out.bytes);
}

}  // namespace

std::vector<uint8_t> withExtraCodebook(const std::vector<uint8_t>& setup, int channels, int bits) {
  // `bits` has to be 1 to 23, as the entry count is written in 24 bits. The 2^bits codewords are
  // `bits` long, which fills the code tree exactly.
  const auto entries = uint32_t{1} << bits;
  return withBookAppended(
      setup, channels,
      [&](BitWriter& out) {
        out.write(0x564342, 24);
        out.write(1, 16);
        out.write(entries, 24);
        // Ordered: every entry at the first length.
        out.write(1, 1);
        out.write(static_cast<uint32_t>(bits - 1), 5);
        // This field is as wide as the number of entries left to describe: 8 entries (bits = 3)
        // need 4 bits.
        out.write(entries, bits + 1);
        out.write(0, 4);
      },
      [](Field&, uint32_t) {});
}

std::vector<uint8_t> withExtraCodebookOfLengths(const std::vector<uint8_t>& setup, int channels,
                                                const std::vector<int>& lengths) {
  return withBookAppended(
      setup, channels,
      [&](BitWriter& out) {
        out.write(0x564342, 24);
        out.write(1, 16);
        out.write(static_cast<uint32_t>(lengths.size()), 24);
        // Unordered and sparse: each entry says whether it has a code word.
        out.write(0, 1);
        out.write(1, 1);
        for (const int length : lengths) {
          out.write(length > 0 ? 1 : 0, 1);
          if (length > 0) out.write(static_cast<uint32_t>(length - 1), 5);
        }
        out.write(0, 4);
      },
      [](Field&, uint32_t) {});
}

std::vector<uint8_t> withExtraVectorCodebook(const std::vector<uint8_t>& setup, int channels) {
  return withBookAppended(
      setup, channels,
      [](BitWriter& out) {
        out.write(0x564342, 24);
        out.write(1, 16);
        out.write(2, 24);
        // Ordered: both entries at one bit.
        out.write(1, 1);
        out.write(0, 5);
        out.write(2, 2);
        // Minimum and step 0, one-bit values, one per entry.
        out.write(2, 4);
        out.write(0, 32);
        out.write(0, 32);
        out.write(0, 4);
        out.write(0, 1);
        out.write(0, 2);
      },
      [](Field&, uint32_t) {});
}

std::vector<uint8_t> withStagesOnAnEmptyFlatBook(const std::vector<uint8_t>& setup, int channels) {
  return withBookAppended(
      setup, channels,
      [](BitWriter& out) {
        out.write(0x564342, 24);
        out.write(0, 16);
        out.write(4, 24);
        // Unordered and sparse, no entry used.
        out.write(0, 1);
        out.write(1, 1);
        // One used flag per entry, so the width goes with the 4 entries above.
        out.write(0, 4);
        // A value table (the library takes no stage book without one),
        // empty at dimension 0.
        out.write(2, 4);
        // Minimum and step, then the value width less one and the sequence flag. 4 entries * 0
        // dimensions leave no values to write.
        out.write(0, 32);
        out.write(0, 32);
        out.write(0, 4);
        out.write(0, 1);
      },
      [](Field& f, uint32_t added) {
        // Points the stage books at the new book; the classification books stay as they are.
        if (f.kind == ov::SetupField::ResidueBook) f.value = added;
      });
}

std::vector<uint8_t> withCodeTreeBroken(const std::vector<uint8_t>& setup, int channels, int book) {
  FieldRecorder recorder;
  if (!ov::readSetupLayout(setup, channels, &recorder).complete) {
    throw std::runtime_error("the setup header does not read to its end");
  }
  const auto length =
      std::find_if(recorder.fields.begin(), recorder.fields.end(), [book](const Field& f) {
        return f.kind == ov::SetupField::CodebookLength && f.index == book;
      });
  if (length == recorder.fields.end()) throw std::runtime_error("the book has no code words");
  // Stored as the length less one, in 5 bits.
  length->value = length->value < 31 ? length->value + 1 : length->value - 1;
  BitWriter out;
  for (const Field& f : recorder.fields) out.write(f.value, f.bits);
  return std::move(out.bytes);
}

namespace {

std::vector<Field> fieldsOf(const std::vector<uint8_t>& setup, int channels) {
  FieldRecorder recorder;
  if (!ov::readSetupLayout(setup, channels, &recorder).complete) {
    throw std::runtime_error("the setup header does not read to its end");
  }
  return std::move(recorder.fields);
}

std::vector<Field>::const_iterator firstOfKind(const std::vector<Field>& fields,
                                               ov::SetupField kind) {
  const auto found =
      std::find_if(fields.begin(), fields.end(), [kind](const Field& f) { return f.kind == kind; });
  if (found == fields.end()) throw std::runtime_error("the setup header lacks a field");
  return found;
}

void writeType0Floor(BitWriter& out, const std::vector<int>& books) {
  out.write(0, 16);
  out.write(16, 8);
  out.write(44100, 16);
  out.write(256, 16);
  out.write(6, 6);
  out.write(100, 8);
  out.write(static_cast<uint32_t>(books.size() - 1), 4);
  for (const int book : books) out.write(static_cast<uint32_t>(book), 8);
}

}  // namespace

std::vector<int> vectorBooks(const std::vector<uint8_t>& setup, int channels) {
  std::vector<int> books;
  int dimensions = 0;
  for (const Field& f : fieldsOf(setup, channels)) {
    if (f.kind == ov::SetupField::CodebookDimensions) dimensions = static_cast<int>(f.value);
    if (f.kind == ov::SetupField::CodebookLookupType && f.value != 0 && dimensions > 0) {
      books.push_back(f.index);
    }
  }
  return books;
}

std::vector<uint8_t> withType0Floors(const std::vector<uint8_t>& setup, int channels,
                                     const std::vector<int>& books) {
  if (books.empty() || books.size() > 16) throw std::runtime_error("a floor takes 1 to 16 books");
  const std::vector<Field> fields = fieldsOf(setup, channels);
  // The floors follow the time domain values, one field each, and end at
  // the residue count, the field before the first residue's type.
  const auto timeCount = firstOfKind(fields, ov::SetupField::TimeDomainCount);
  const auto floorCount = timeCount + 1 + static_cast<std::ptrdiff_t>(timeCount->value) + 1;
  const auto residueCount = firstOfKind(fields, ov::SetupField::ResidueType) - 1;
  BitWriter out;
  for (auto f = fields.begin(); f <= floorCount; ++f) out.write(f->value, f->bits);
  for (uint32_t floor = 0; floor <= floorCount->value; ++floor) writeType0Floor(out, books);
  for (auto f = residueCount; f != fields.end(); ++f) out.write(f->value, f->bits);
  return std::move(out.bytes);
}

std::vector<uint8_t> withSetupPacketCut(const std::vector<uint8_t>& bytes, size_t link,
                                        size_t keep) {
  const SetupPacketPlace place = findSetupPacket(bytes, link);
  if (place.offsets.empty() || keep > place.offsets.size()) {
    throw std::runtime_error("nothing to cut");
  }
  std::optional<ov::OggPageHeader> page;
  // Stops at the page whose end lies behind the packet's first byte.
  for (size_t at = 0; !page || page->offset + page->size() <= place.offsets.front();) {
    page = ov::oggPageAt(bytes, page ? page->offset + page->size() : at);
    if (!page) throw std::runtime_error("the setup packet is not on a page");
  }
  const size_t bodyEnd = page->offset + page->size();
  if (place.offsets.back() != bodyEnd - 1 ||
      place.offsets.back() - place.offsets.front() + 1 != place.offsets.size()) {
    throw std::runtime_error("the setup packet does not lie whole at the end of one page");
  }
  // The packet's lacing values are the last ones of the table.
  size_t packetSegments = 0;
  // Takes values from the back until they add up to the packet: 600 bytes are 255, 255, 90, so 3.
  // A closing 0 counts too, as in 255, 255, 0 for 510 bytes.
  for (size_t sum = 0; sum < place.offsets.size(); ++packetSegments) {
    sum += page->segments[page->segments.size() - 1 - packetSegments];
  }
  std::vector<uint8_t> segments(page->segments.begin(), page->segments.end() - packetSegments);
  // Ends on a value below 255, which closes the packet: 300 gives 255, 45, while 255 gives 255, 0
  // and 0 gives a single 0.
  for (size_t left = keep;; left -= 255) {
    segments.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
    if (left < 255) break;
  }
  if (segments.size() > 255) throw std::runtime_error("too many segments");

  std::vector<uint8_t> out(bytes.begin(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(page->offset));
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(page->offset),
             bytes.begin() + static_cast<std::ptrdiff_t>(page->offset + 26));
  out.push_back(static_cast<uint8_t>(segments.size()));
  out.insert(out.end(), segments.begin(), segments.end());
  // The body is kept from its start, so packets ahead of the setup header on this page survive.
  out.insert(out.end(),
             bytes.begin() + static_cast<std::ptrdiff_t>(page->offset + page->headerSize),
             bytes.begin() + static_cast<std::ptrdiff_t>(place.offsets.front() + keep));
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(bodyEnd), bytes.end());
  repairOggPageChecksums(out);
  return out;
}

std::vector<uint8_t> lengthenedOgg(const std::vector<uint8_t>& ogg, size_t targetBytes) {
  std::vector<ov::OggPageHeader> pages;
  for (size_t at = 0;;) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(ogg, at);
    if (!page) break;
    pages.push_back(*page);
    at += page->size();
  }
  const auto granuleAt = [](const std::vector<uint8_t>& bytes, size_t page) {
    int64_t granule = 0;
    for (int b = 7; b >= 0; --b) granule = granule << 8 | bytes[page + 6 + static_cast<size_t>(b)];
    return granule;
  };
  // Header pages carry granule position 0, so the first other value marks the audio.
  size_t firstAudio = 0;
  while (firstAudio < pages.size() && granuleAt(ogg, pages[firstAudio].offset) == 0) ++firstAudio;
  if (firstAudio == pages.size()) throw std::runtime_error("the file has no audio pages");
  // The last granule position serves as the length of one copy in frames.
  const int64_t copyFrames = granuleAt(ogg, pages.back().offset);

  std::vector<uint8_t> out(ogg.begin(),
                           ogg.begin() + static_cast<std::ptrdiff_t>(pages[firstAudio].offset));
  // Goes on from the header pages, taken to be numbered from 0; the Ogg library would report a gap
  // as lost data.
  auto sequence = static_cast<uint32_t>(firstAudio);
  size_t lastPage = 0;
  // Copies are added whole, so the last may run past targetBytes.
  for (int64_t copy = 0; out.size() < targetBytes; ++copy) {
    for (size_t i = firstAudio; i < pages.size(); ++i, ++sequence) {
      const ov::OggPageHeader& page = pages[i];
      lastPage = out.size();
      out.insert(out.end(), ogg.begin() + static_cast<std::ptrdiff_t>(page.offset),
                 ogg.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size()));
      // An end flag inside the run would end the stream early; the final page gets it back after
      // the loop.
      out[lastPage + 5] &= static_cast<uint8_t>(~0x04);
      // With 44100 frames per copy, a page at 1024 gets 1024 + 2 * 44100 = 89224 in the third
      // copy.
      const int64_t granule = granuleAt(ogg, page.offset) + copy * copyFrames;
      for (size_t b = 0; b < 8; ++b)
        out[lastPage + 6 + b] = static_cast<uint8_t>(granule >> (8 * b));
      for (size_t b = 0; b < 4; ++b)
        out[lastPage + 18 + b] = static_cast<uint8_t>(sequence >> (8 * b));
    }
  }
  out[lastPage + 5] |= 0x04;
  repairOggPageChecksums(out);
  return out;
}

}  // namespace test_support
