#pragma once
// Files made to cost the player time or memory out of proportion to what
// they hold, or to lie about their length, and songs that hide a link the
// decoder library cannot survive behind a first link of a real size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// The 282 bytes of a page header that claims 255 segments of 255 bytes, with
// a wrong checksum: repeated, every copy claims the next 65 KB as its body.
std::vector<uint8_t> fakePageHeader();

// `song` followed by copies of fakePageHeader() up to `tailBytes` more.
std::vector<uint8_t> withFakePageTail(std::vector<uint8_t> song, size_t tailBytes);

// `song` followed by one more page of its last page's stream, after that
// page's end-of-stream flag: a copy of the last page's packets with granule
// position `granule`.
std::vector<uint8_t> withStrayPageAfterTheEnd(std::vector<uint8_t> song, int64_t granule);

// `song` with the granule position of its last (end-of-stream) page set to
// `granule` and the page's checksum repaired: a length its packets do not hold.
std::vector<uint8_t> withEndGranule(std::vector<uint8_t> song, int64_t granule);

// A stereo song with one comment `FILLER` of `commentBytes` bytes.
std::vector<uint8_t> songWithAHugeComment(size_t commentBytes);

// A first link of some 600 KB (well past what is checked before the open)
// with serial 7001, then `link`.
std::vector<uint8_t> afterARealLink(const std::vector<uint8_t>& link);

// One-link files of serial 1 whose setup header the decoder library dies or
// hangs on when it decodes them, each shape a name.
struct UnsurvivableShape {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
};
std::vector<UnsurvivableShape> unsurvivableShapes();

}  // namespace test_support
