#pragma once
// How many samples the first link of a stream really decodes to, without
// decoding it: a damaged or crafted length (the granule position of the
// link's last page) may claim far more than its packets hold.
//
// Every audio packet of the link, from the first page after the one on which
// the headers end (where the decoder starts), adds the samples that the
// decoder's overlap of it with the packet before gives: a quarter of each of
// the two block sizes, which the first bits of a packet name. That is one
// pass over the link's pages with the Ogg library's packet assembly (so that a
// damaged page or a hole loses the packets it loses the decoder), with no
// synthesis. The result is never more than the decoder's own count.

#include <cstdint>

#include "decoder/OggVorbisUnit.h"
#include "decoder/byte_source.h"

namespace OggVorbisUnit {

// `decoder` is open on `ogg`, the bytes it reads (openedBytes, checked_open.h,
// for a decoder the checked open opened); the result is at most
// ov_pcm_total(decoder, 0). The source is read window by window
// (source_window.h); throws only what it throws.
int64_t decodedLengthOfFirstLink(const ByteSource& ogg, OggVorbis_File& decoder);

}  // namespace OggVorbisUnit
