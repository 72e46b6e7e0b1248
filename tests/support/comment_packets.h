#pragma once
// Comment headers of any content, laid out in a song as the encoder lays out
// its headers, for files whose comment packet is large or malformed.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A comment packet: the vendor string, the comments in order, the framing bit.
std::vector<uint8_t> commentPacket(const std::string& vendor,
                                   const std::vector<std::string>& comments);

// How the three header packets lie on their pages.
enum class HeaderLayout {
  // The identification header alone on the first page, then the comment and
  // setup packets on pages of 255 segments each, as the encoder writes them.
  AsTheEncoder,
  // All three one after another on pages of 255 segments from the first on,
  // so that the comment begins on the identification header's page.
  Packed,
};

// `song` (an encoder's file, its headers on its first two pages) with
// `comment` as its comment packet, the headers laid out as `layout` says,
// then the song's audio pages with their page numbers carried on and their
// checksums set again.
std::vector<uint8_t> withCommentPacket(const std::vector<uint8_t>& song,
                                       const std::vector<uint8_t>& comment,
                                       HeaderLayout layout = HeaderLayout::AsTheEncoder);

}  // namespace test_support
