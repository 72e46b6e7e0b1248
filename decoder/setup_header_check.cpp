#include "decoder/setup_header_check.h"

#include <algorithm>
#include <vector>

#include "decoder/ogg_pages.h"
#include "decoder/vorbis_setup.h"

namespace OggVorbisUnit {
namespace {

constexpr size_t kChannelsOffset = 11;

bool namesFlatBook(const SetupLayout& layout, int book) {
  return book >= 0 && static_cast<size_t>(book) < layout.codebookDimensions.size() &&
         layout.codebookDimensions[static_cast<size_t>(book)] == 0;
}

// The first book of dimension 0 that the residue names, or -1. A book number
// out of range is the library's to refuse at open.
int flatBookOf(const SetupLayout& layout, const ResidueBooks& residue) {
  if (namesFlatBook(layout, residue.classbook)) return residue.classbook;
  for (const int book : residue.books) {
    if (namesFlatBook(layout, book)) return book;
  }
  return -1;
}

std::optional<UnsurvivableSetup> checkStream(const VorbisHeaderPackets& stream, size_t link) {
  if (!stream.complete || stream.identification.size() <= kChannelsOffset) return std::nullopt;
  const int channels = stream.identification[kChannelsOffset];
  const SetupLayout layout = readSetupLayout(stream.setup, channels);
  if (layout.flatLattice >= 0)
    return UnsurvivableSetup{link, stream.serial, -1, layout.flatLattice};
  // A header that does not read whole is refused by the library at open.
  if (!layout.complete) return std::nullopt;
  for (size_t r = 0; r < layout.residues.size(); ++r) {
    const int book = flatBookOf(layout, layout.residues[r]);
    if (book >= 0) return UnsurvivableSetup{link, stream.serial, static_cast<int>(r), book};
  }
  return std::nullopt;
}

}  // namespace

std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file) {
  const std::vector<VorbisHeaderPackets> streams = collectVorbisHeaders(file);
  for (size_t link = 0; link < streams.size(); ++link) {
    if (auto found = checkStream(streams[link], link)) return found;
  }
  return std::nullopt;
}

std::optional<UnsurvivableSetup> findUnsurvivableFirstLink(std::span<const uint8_t> file) {
  return findUnsurvivableSetup(file.first(std::min(file.size(), kFirstLinkHeaderBytes)));
}

std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file,
                                                       const OggVorbis_File& opened) {
  if (!opened.seekable || opened.offsets == nullptr || opened.dataoffsets == nullptr) {
    return findUnsurvivableSetup(file);
  }
  for (int link = 0; link < opened.links; ++link) {
    const ogg_int64_t begin = opened.offsets[link];
    const ogg_int64_t end = opened.dataoffsets[link];
    if (begin < 0 || end < begin || static_cast<uint64_t>(end) > file.size()) {
      return findUnsurvivableSetup(file);
    }
    const auto headers = file.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    if (auto found = findUnsurvivableSetup(headers)) {
      found->link = static_cast<size_t>(link);
      return found;
    }
  }
  return std::nullopt;
}

bool decoderCanSurvive(const uint8_t* data, size_t size) {
  if (data == nullptr) return true;
  return !findUnsurvivableSetup({data, size}).has_value();
}

}  // namespace OggVorbisUnit
