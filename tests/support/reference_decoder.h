#pragma once
// A straightforward whole-file decode for comparisons: it goes through the
// binding's ov_open_callbacks and ov_read entries, but over callbacks of its
// own, so that a fault in the product's callbacks cannot hide in both sides.

#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

struct DecodedLink {
  int channels = 0;
  long rate = 0;
  // Interleaved signed 16-bit samples, as ov_read delivers them.
  std::vector<int16_t> samples;

  int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

struct DecodedOgg {
  // Every link of the file in file order, also those without audio.
  std::vector<DecodedLink> links;
  // The decoder's totals for the whole file (link -1), as a freshly opened
  // decoder reports them. rawTotal is what ov_raw_total says, which leaves out
  // the file's last page.
  int64_t rawTotal = 0;
  int64_t pcmTotal = 0;
  double timeTotal = 0.0;
  long bitrate = 0;

  // All links' PCM one after another, as little-endian bytes: what a loop of
  // ov_read calls over the whole file returns.
  std::vector<uint8_t> pcmBytes() const;
};

// Throws std::runtime_error when the decoder refuses the bytes or a read fails.
DecodedOgg referenceDecode(std::span<const uint8_t> bytes);

}  // namespace test_support
