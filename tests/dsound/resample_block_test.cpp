// The mono loops take outputs several at a time (sharing a row between the
// outputs that fall on the same phase, overlapping their sums); each output
// must still be, to the bit, what it is when taken on its own.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/dsound/mix/kernel_bank.h"
#include "platform/dsound/mix/resample_block.h"

namespace {

struct BlockCase {
  uint32_t source;
  uint32_t output;
  dsound::KernelLayout layout;
};

std::ostream& operator<<(std::ostream& out, const BlockCase& c) {
  return out << c.source << " -> " << c.output << " Hz, layout " << static_cast<int>(c.layout);
}

// Ratios p/1, p/2 and p/4, which share rows, one that does not, and both
// interpolating layouts.
const BlockCase kCases[] = {
    {88200, 44100, dsound::KernelLayout::ExactPhases},
    {66150, 44100, dsound::KernelLayout::ExactPhases},
    {22050, 44100, dsound::KernelLayout::ExactPhases},
    {11025, 44100, dsound::KernelLayout::ExactPhases},
    {48000, 44100, dsound::KernelLayout::ExactPhases},
    {66150, 44100, dsound::KernelLayout::WithDifferences},
    {37913, 44100, dsound::KernelLayout::Compact},
};

TEST(ResampleBlock, MonoOutputsTakenTogetherEqualThoseTakenOneByOne) {
  constexpr uint32_t kOutputs = 45;  // groups of eight and a rest
  for (const BlockCase& c : kCases) {
    const bool exact = c.layout == dsound::KernelLayout::ExactPhases;
    const dsound::SharedKernel kernel = exact
                                            ? dsound::ExactKernelForRates(c.source, c.output)
                                            : dsound::KernelForRates(c.source, c.output, c.layout);
    ASSERT_TRUE(kernel) << c;
    // An exact kernel is stepped on its fractions, rounded up, from phase 0.
    const uint64_t step = ((uint64_t{c.source} << 32) + (exact ? c.output - 1 : 0)) / c.output;
    const uint64_t start = (uint64_t(kernel->taps) << 32) + (exact ? 0 : 0x2468ACE1u);
    std::vector<float> input(static_cast<size_t>(kOutputs * step >> 32) + 3 * kernel->taps);
    for (size_t i = 0; i < input.size(); ++i) {
      input[i] = static_cast<float>(std::sin(0.37 * i) * std::cos(0.011 * i));
    }
    for (const bool bothSides : {true, false}) {
      std::vector<float> left(kOutputs, 0.25f), right(kOutputs, -0.5f);
      std::vector<float> oneLeft = left, oneRight = right;
      const dsound::StereoGain gain{0.7f, 0.3f};
      dsound::ResampleAdd(*kernel, {input.data(), nullptr}, start, step, kOutputs, gain,
                          {left.data(), bothSides ? right.data() : nullptr});
      for (uint32_t i = 0; i < kOutputs; ++i) {
        dsound::ResampleAdd(*kernel, {input.data(), nullptr}, start + i * step, step, 1, gain,
                            {oneLeft.data() + i, bothSides ? oneRight.data() + i : nullptr});
      }
      for (uint32_t i = 0; i < kOutputs; ++i) {
        ASSERT_EQ(left[i], oneLeft[i]) << c << ", output " << i;
        ASSERT_EQ(right[i], oneRight[i]) << c << ", output " << i;
      }
    }
  }
}

}  // namespace
