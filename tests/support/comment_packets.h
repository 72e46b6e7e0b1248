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

// `song` (an encoder's file, its headers on its first two pages) with
// `comment` as its comment packet: the identification header alone on the
// first page, then the comment and setup packets on pages of 255 segments
// each, then the song's audio pages with their page numbers carried on and
// their checksums set again.
std::vector<uint8_t> withCommentPacket(const std::vector<uint8_t>& song,
                                       const std::vector<uint8_t>& comment);

}  // namespace test_support
