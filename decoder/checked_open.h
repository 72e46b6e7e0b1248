#pragma once
// The player's open of a file, held in memory or read by parts through a
// ByteSource: only what the decoder library can survive reaches it, and its
// open cannot overflow a stack or take time out of proportion to the file.
//
// In order: the bytes after the stream's last page are cut off (they hold no
// page, and the decoder's search for the last page would rescan them at each
// step); comment packets too large to hand the decoder library are replaced
// by short ones (comment_trim.h); a file of more links than kMostLinks is refused; the first link's
// headers are checked before the decoder sees the file (setup_header_check.h); the decoder opens it
// on a stack deep enough for its link search (deep_open.h); every link's headers that the open
// found are checked before anything is decoded. Every step reads the bytes window by window
// (source_window.h), and the decoder reads them through a SourceStream, so a
// source on disk is never held whole.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "decoder/OggVorbisUnit.h"
#include "decoder/byte_source.h"
#include "platform/rtl/stream.h"

namespace OggVorbisUnit {

enum class CheckedOpen {
  Opened,
  // The decoder refused the stream: not Ogg Vorbis, or damaged headers.
  NotOggVorbis,
  // A link the decoder library would die decoding; never decoded.
  UnsurvivableSetup,
  // More links than kMostLinks; never handed to the decoder.
  TooManyLinks,
};

// The most links of a chained file the open hands the decoder library: its
// open keeps some 14 KB for each link and takes some 50 microseconds per
// link, so 300,000 tiny links in a 57 MB file cost 4 GB and many seconds in
// every command. At the limit the open takes about 700 MB and a few seconds.
inline constexpr size_t kMostLinks = 50000;

// Why such a file is refused, for a message that goes on "cannot open FILE: ".
std::string TooManyLinksText();

// On Opened, `source` holds the stream the decoder reads (the data source is
// its address, so it must stay where it is) and `file` the decoder's state,
// which owns the stream until ov_clear. Otherwise `stream` is released,
// `source` is null and `file` holds nothing to clear.
CheckedOpen openChecked(std::unique_ptr<rtl::TMemoryStream> stream, rtl::TStream*& source,
                        OggVorbis_File& file);

// The same over bytes the caller keeps where they are until ov_clear: the
// decoder reads them in place, without a copy.
CheckedOpen openChecked(std::span<const uint8_t> bytes, rtl::TStream*& source,
                        OggVorbis_File& file);

// The same over a source, which the stream the decoder reads owns. Throws
// what the source throws while the open reads it; the decoder's state then
// holds nothing to clear.
CheckedOpen openChecked(std::unique_ptr<const ByteSource> bytes, rtl::TStream*& source,
                        OggVorbis_File& file);

// The bytes the decoder reads for `file`, which openChecked opened: the
// stream as the decoder sees it (cut at its end, its oversized comments
// replaced), so that its offsets and pages are the decoder's own. Valid while
// `file` is open. Throws std::logic_error for a state openChecked did not open.
const ByteSource& openedBytes(const OggVorbis_File& file);

}  // namespace OggVorbisUnit
