#pragma once
// Comment headers too large to hand to the decoder library. While a file is
// open the library holds every link's comment packet twice (the Ogg layer's
// packet buffer, which never shrinks, and the parsed comments), so a 100 MB
// comment costs 200 MB beyond the file. The decoder is therefore given a view
// of the file in which each such packet is replaced, page for page, by a
// small one that keeps what a player shows.
//
// The view: every page that carried the packet keeps its place in the order
// of pages, its serial, page number, granule position and flags, with a new
// body and checksum. The first pages carry the new packet; pages left over
// carry no segments; the page on which the packet ended keeps what followed
// it there (the start of the setup header) and no longer says it continues a
// packet. Every other page keeps its bytes, so the identification and setup
// headers and the audio, and with them the decoded samples, the length and
// every seek, are the same as in the file.
//
// What the decoder library then reports for such a stream (ov_comment): the
// vendor string, empty when it was longer than kLongestKeptText, and in their
// order the comments of at most kLongestKeptText bytes, as many as fit in
// kTrimmedCommentPacket; longer ones (pictures, padding, lyrics of a book's
// length) are left out and the comment count is that of those kept. What the
// player shows comes from those comments: the title, artists, album and the
// other tags the desktop is told of, and the loop tags, so a file whose huge
// comment is a picture or padding shows and loops as it does without it. The
// bitrate the library reports is the same too: it counts the audio pages only.
//
// Packets left as they are: those of kOversizedCommentPacket bytes or fewer;
// every one whose header pages are damaged (a checksum that fails, a capture
// pattern that begins no whole page among them, a page missing or out of
// sequence, a page that says it continues a packet where none goes on or the
// reverse, flags out of place, a link that ends before the packet does) or
// whose bytes are not a comment header (a length that runs past the packet's
// end, a length or count past the range of an int, no framing bit); and
// those of streams whose first page comes while the scan already follows 16
// streams of the link (the decoder library plays a link's first Vorbis
// stream). The decoder and the checks before it then meet them as in the
// file.
//
// Contract: any bytes; reads the source from the calling thread only. The
// scan holds a page, the places of a few streams' headers and one packet's
// kept comments at a time, never a packet; the view holds the new pages.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/byte_source.h"
#include "decoder/spliced_source.h"

namespace OggVorbisUnit {

// Comment packets larger than this are replaced. Up to it the library's two
// copies cost a few MiB at most, and every comment an encoder or a tag editor
// writes for text, and most cover pictures, stay whole.
inline constexpr uint64_t kOversizedCommentPacket = uint64_t{1} << 20;

// The longest vendor string or comment kept in a replaced packet: far more
// than any title or loop tag a player shows, far less than a picture.
inline constexpr size_t kLongestKeptText = size_t{4} << 10;

// The most a replaced packet holds: some fifteen of the longest texts kept and
// a sixteenth of the smallest packet it replaces, so that even a chain of
// links that each carry such a packet leaves little of them in the library.
// It always fits on the pages of the packet it replaces: those carry over
// 1 MiB at no more than 255 segments of 255 bytes a page, so there are at
// least 17 of them, and 64 KiB take 258 segments, not two pages' worth
// (comment_trim.cpp checks the sum when it is compiled).
inline constexpr size_t kTrimmedCommentPacket = size_t{64} << 10;

// The page replacements that trim every Vorbis stream's oversized comment
// packet in `source` (every link of a chain, every stream of a multiplexed
// link), in the order of their offsets; none when there is nothing to trim.
// One forward pass over the page headers, then one over each trimmed
// packet's pages. Throws what the source's reads throw.
std::vector<Splice> oversizedCommentSplices(const ByteSource& source);

// `source` as the decoder library should read it: a view with
// oversizedCommentSplices applied, or `source` itself when there are none.
std::unique_ptr<const ByteSource> withOversizedCommentsTrimmed(
    std::unique_ptr<const ByteSource> source);

}  // namespace OggVorbisUnit
