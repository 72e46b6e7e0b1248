#pragma once
// Recognises the generator's per-second tones in decoded PCM, so that a test
// can tell which second of a fixture a stretch of output comes from.

#include <cstdint>
#include <span>

namespace test_support {

// The tone index (the second of a link whose first tone is 0) that dominates
// one channel of a window of interleaved PCM at `rate`, or -1 when no tone
// holds at least half of the window's energy: silence, noise, or a window that
// straddles two seconds about equally. Use windows of at least 20 ms.
int toneSecondOf(std::span<const int16_t> interleaved, int channels, long rate, int channel = 0);

// The same over little-endian 16-bit PCM bytes.
int toneSecondOfBytes(std::span<const uint8_t> pcm, int channels, long rate, int channel = 0);

}  // namespace test_support
