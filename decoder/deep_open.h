#pragma once
// Opening a stream with the decoder on a stack deep enough for its link search.
//
// The decoder's open finds the links of a chained file with a search that
// recurses once per link, some hundreds of bytes of stack each: tens of
// thousands of tiny links overflow the 8 MiB of a main thread. The open here
// runs on a thread of its own whose stack holds the deepest search the
// stream's size allows (every link as small as a link can be), while the
// caller waits for it.
//
// Contract: the same as ov_open_callbacks with no initial bytes, from any
// thread; the callbacks run on the opening thread while the caller waits. A
// stack that cannot be had fails the open with OV_EFAULT and leaves the
// stream with the caller.

#include <cstddef>

#include "decoder/OggVorbisUnit.h"

namespace OggVorbisUnit {

// The least number of bytes a link the decoder finds can take, and the stack
// its search takes per link, with a margin (measured with 1.3.7: 320 bytes; the smallest
// link that decodes takes some 120).
inline constexpr size_t kSmallestLinkBytes = 96;
inline constexpr size_t kLinkSearchStackBytes = 512;

// The stack the open of a stream of `streamBytes` gets.
size_t openStackFor(size_t streamBytes);

int openWithDeepStack(void* datasource, OggVorbis_File* file, ov_callbacks callbacks,
                      size_t streamBytes);

}  // namespace OggVorbisUnit
