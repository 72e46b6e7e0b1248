#pragma once
// Comment headers of any shape, written from their parts, and laid on the
// pages of a song in place of its own, without the encoder library's comment
// calls (one reallocation per comment, which makes hundreds of thousands of
// them slow, under the sanitizers above all).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace comment_pages {

using Bytes = std::vector<uint8_t>;

// A comment header written from its parts, the way the format lays it out.
Bytes CommentPacket(const std::string& vendor, const std::vector<std::string>& comments,
                    const std::string& trailer);

// `song` (headers on its first two pages, as the encoder writes them) with
// `comment` for its comment header: the comment and setup headers on pages of
// at most `segmentsPerPage` lacing values, with a page of none inside the
// comment when `emptyPage`, then its audio pages renumbered after them.
Bytes WithCommentPages(const Bytes& song, const Bytes& comment, size_t segmentsPerPage,
                       bool emptyPage);

}  // namespace comment_pages
