#pragma once
// Ogg Vorbis files laid out page by page, for the shapes an encoder never
// writes: packets split or hidden where the Ogg library reads them otherwise
// than a plain walk over the pages would, codebooks of any size, and links too
// small to carry audio worth hearing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// One page: header fields and the packets (or packet pieces) of its body. A
// piece that goes on to the next page has `open` set on that piece.
struct CraftedPage {
  uint32_t serial = 1;
  uint32_t sequence = 0;
  uint8_t flags = 0;  // 1 continued, 2 first, 4 last
  int64_t granule = 0;
  std::vector<std::vector<uint8_t>> pieces;
  bool lastPieceOpen = false;  // the last piece's packet goes on on the next page
};

// The page's bytes with its checksum set. Throws std::invalid_argument when
// the body needs more than 255 lacing values.
std::vector<uint8_t> pageBytes(const CraftedPage& page);

// The three header packets and the audio pages of a well-formed single-link
// file whose headers lie on its first two pages, as the encoder writes them.
struct VorbisParts {
  std::vector<uint8_t> identification;
  std::vector<uint8_t> comment;
  std::vector<uint8_t> setup;
  std::vector<uint8_t> audioPages;  // from the third page on
  uint32_t serial = 0;
};
VorbisParts splitVorbisFile(const std::vector<uint8_t>& ogg);

// `parts` with their audio pages, the headers laid out so: the identification
// header alone on the first page; the comment and the setup's first
// `firstPart` bytes on the second; the rest of the setup on a third page that
// does not say it continues a packet. The Ogg library joins the two pieces.
std::vector<uint8_t> withSetupSplitUnflagged(const VorbisParts& parts, size_t firstPart);

// `parts` with their audio pages, the headers laid out so: the identification
// header's page; a page of another stream with a wrong checksum whose body
// holds a whole page with the comment and `hiddenSetup`; then a page with the
// comment and `plainSetup`. A walk that steps over pages by their lengths
// meets the plain setup; the Ogg library resyncs into the damaged page and
// uses the hidden one.
std::vector<uint8_t> withSetupHiddenInDamagedPage(const VorbisParts& parts,
                                                  const std::vector<uint8_t>& hiddenSetup,
                                                  const std::vector<uint8_t>& plainSetup);

// `parts` with their audio pages, the identification header alone on the
// first page and the comment and `setup` on the second, as the encoder lays
// them out.
std::vector<uint8_t> joinVorbisParts(const VorbisParts& parts, const std::vector<uint8_t>& setup);

// A link of 1 channel at 8000 Hz in three pages of about 180 bytes in all:
// the smallest headers the decoder takes and one packet of silence.
std::vector<uint8_t> makeTinyLink(uint32_t serial);

// `count` tiny links one after another, serials 1 to count.
std::vector<uint8_t> makeTinyChain(size_t count);

}  // namespace test_support
