/*
 * Decides, link by link, whether a file's setup headers would make the decoder library hang or
 * crash. The entry points differ in how they gather header packets: a scan of the whole file, a
 * scan of its first stretch, or a fetch at the offsets an opened decoder holds. Each link then
 * goes through checkLink, and the first fault found ends the search. The overloads over bytes in
 * memory wrap them in a SpanSource and take the same path.
 */
#include "decoder/setup_header_check.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "decoder/source_window.h"
#include "decoder/vorbis_headers.h"
#include "decoder/vorbis_setup.h"

namespace OggVorbisUnit {
namespace {

// The packet type (1 byte), the word vorbis (6) and the version (4) come first: 1 + 6 + 4 = 11.
constexpr size_t kChannelsOffset = 11;
// A code word's pointer and its sort index.
constexpr size_t kSetupStackBytesPerCodeWord = 12;

// The range test must come first, as -1 would turn into a huge index. It is made against
// codebookDimensions alone, so codebookUsedEntries has to run in step with it.
bool namesFlatBook(const SetupLayout& layout, int book) {
  if (book < 0 || static_cast<size_t>(book) >= layout.codebookDimensions.size()) return false;
  const auto index = static_cast<size_t>(book);
  return layout.codebookDimensions[index] == 0 && layout.codebookUsedEntries[index] > 0;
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

// The first book whose code words the library cannot build into a tree, or
// -1. It leaves that book and every later one empty when it fails.
int firstUnbuiltBook(const SetupLayout& layout) {
  // With whole = {true, true, false, true} this gives 2; callers count book 3 as unbuilt too,
  // though its own tree is whole.
  const auto& whole = layout.codebookTreeWhole;
  const auto broken = std::find(whole.begin(), whole.end(), false);
  return broken == whole.end() ? -1 : static_cast<int>(broken - whole.begin());
}

size_t mainThreadStack() {
  // SIZE_MAX stands for no known limit, so that std::min in mostCodeWordsPerBook picks the other
  // stack size.
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t newThreadStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return SIZE_MAX;
  size_t size = SIZE_MAX;
  if (pthread_attr_getstacksize(&attributes, &size) != 0) size = SIZE_MAX;
  pthread_attr_destroy(&attributes);
  return size;
}

// The order of the tests matters: the flat lattice and book size tests also apply to a setup
// header that did not read whole, the later ones do not. A link without all its header packets
// passes.
std::optional<UnsurvivableSetup> checkLink(const VorbisHeaderPackets& link, size_t index) {
  if (!link.complete || link.identification.size() <= kChannelsOffset) return std::nullopt;
  const int channels = link.identification[kChannelsOffset];
  const SetupLayout layout = readSetupLayout(link.setup, channels);
  // Residue starts at -1, which the reasons without a residue at fault keep.
  UnsurvivableSetup found{index, link.serial, UnsurvivableReason::FlatLattice, -1, 0};
  if (layout.flatLattice >= 0) {
    found.codebook = layout.flatLattice;
    return found;
  }
  const auto& used = layout.codebookUsedEntries;
  // Reports the book with the most code words, the first of equals, not the first over the limit.
  // With no books the result is end() and must not be dereferenced.
  const auto largest = std::max_element(used.begin(), used.end());
  if (largest != used.end() && *largest > mostCodeWordsPerBook()) {
    found.reason = UnsurvivableReason::BookTooLarge;
    found.codebook = static_cast<int>(largest - used.begin());
    return found;
  }
  // A header that does not read whole is refused by the library at open.
  if (!layout.complete) return std::nullopt;
  for (size_t r = 0; r < layout.residues.size(); ++r) {
    const int book = flatBookOf(layout, layout.residues[r]);
    if (book < 0) continue;
    found.reason = UnsurvivableReason::FlatResidueBook;
    found.residue = static_cast<int>(r);
    found.codebook = book;
    return found;
  }
  const int unbuilt = firstUnbuiltBook(layout);
  // When every tree is whole, unbuilt is -1 and the loop does not run. With unbuilt = 2, classbook
  // 1 passes while 2 and 3 are refused.
  for (size_t r = 0; unbuilt >= 0 && r < layout.residues.size(); ++r) {
    if (layout.residues[r].classbook < unbuilt) continue;
    found.reason = UnsurvivableReason::UnbuiltClassbook;
    found.residue = static_cast<int>(r);
    found.codebook = unbuilt;
    return found;
  }
  for (const std::vector<int>& books : layout.floor0Books) {
    // The test for -1 has to come first, since every book number from 0 up is >= -1 and would be
    // refused.
    if (unbuilt < 0 ||
        std::none_of(books.begin(), books.end(), [unbuilt](int book) { return book >= unbuilt; })) {
      continue;
    }
    found.reason = UnsurvivableReason::UnbuiltFloorBook;
    found.codebook = unbuilt;
    return found;
  }
  return std::nullopt;
}

}  // namespace

size_t mostCodeWordsPerBook() {
  // Worked out on the first call and kept, so a stack limit changed later has no effect here.
  static const size_t most = [] {
    size_t stack = std::min(mainThreadStack(), newThreadStack());
    // Neither limit known: the usual default.
    if (stack == SIZE_MAX) stack = size_t{8} << 20;
    // With a stack of 8 MiB: 8388608 / 2 / 12 = 349525 code words.
    return stack / 2 / kSetupStackBytesPerCodeWord;
  }();
  return most;
}

std::optional<UnsurvivableSetup> findUnsurvivableSetup(const ByteSource& file) {
  const std::vector<VorbisHeaderPackets> links = collectVorbisHeaders(file);
  for (size_t link = 0; link < links.size(); ++link) {
    if (auto found = checkLink(links[link], link)) return found;
  }
  return std::nullopt;
}

std::optional<UnsurvivableSetup> findUnsurvivableSetup(std::span<const uint8_t> file) {
  return findUnsurvivableSetup(SpanSource(file));
}

std::optional<UnsurvivableSetup> findUnsurvivableFirstLink(const ByteSource& file) {
  const std::vector<VorbisHeaderPackets> links = collectVorbisHeaders(file, kFirstLinkHeaderBytes);
  if (links.empty() || !links.front().complete) {
    // The first link's headers, if any, run past the bytes read so far.
    const std::optional<VorbisHeaderPackets> first = fetchVorbisHeaders(file, 0);
    // On this path link 0 alone is checked.
    return first ? checkLink(*first, 0) : std::nullopt;
  }
  for (size_t link = 0; link < links.size(); ++link) {
    if (auto found = checkLink(links[link], link)) return found;
  }
  return std::nullopt;
}

std::optional<UnsurvivableSetup> findUnsurvivableFirstLink(std::span<const uint8_t> file) {
  return findUnsurvivableFirstLink(SpanSource(file));
}

std::optional<UnsurvivableSetup> findUnsurvivableLinkFrom(const ByteSource& file,
                                                          const OggVorbis_File& opened, int first) {
  // Without a link table `first` is not used, and links are counted from the file's start.
  if (!opened.seekable || opened.offsets == nullptr) return findUnsurvivableSetup(file);
  // One window for all the links: a chain of tiny links would otherwise read
  // a window for each.
  SourceWindow window(file);
  for (int link = std::max(first, 0); link < opened.links; ++link) {
    const ogg_int64_t begin = opened.offsets[link];
    // An offset outside the file makes the table unusable, so the whole file is scanned instead,
    // links before `first` included.
    if (begin < 0 || static_cast<uint64_t>(begin) > file.size()) return findUnsurvivableSetup(file);
    const std::optional<VorbisHeaderPackets> headers =
        fetchVorbisHeaders(window, static_cast<uint64_t>(begin));
    // A skipped link still counts, so the index reported stays the decoder's own link number.
    if (!headers) continue;
    if (auto found = checkLink(*headers, static_cast<size_t>(link))) return found;
  }
  return std::nullopt;
}

std::optional<UnsurvivableSetup> findUnsurvivableLinkFrom(std::span<const uint8_t> file,
                                                          const OggVorbis_File& opened, int first) {
  return findUnsurvivableLinkFrom(SpanSource(file), opened, first);
}

bool decoderCanSurvive(const uint8_t* data, size_t size) {
  if (data == nullptr) return true;
  return !findUnsurvivableSetup({data, size}).has_value();
}

}  // namespace OggVorbisUnit
