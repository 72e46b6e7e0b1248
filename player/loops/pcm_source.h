#pragma once
// Where the finder reads the few samples a seam measure needs: a stream's
// samples at any place, either from memory or decoded again on demand.

#include <cstdint>
#include <span>
#include <vector>

namespace Loops {

class PcmSource {
 public:
  virtual ~PcmSource() = default;
  virtual long Rate() const = 0;
  virtual int Channels() const = 0;
  virtual int64_t Frames() const = 0;
  // The interleaved samples of frames [first, first + count) into `out`
  // (count x Channels() of them), full scale at +-1; frames outside the
  // stream are silence.
  virtual void Read(int64_t first, int64_t count, std::span<float> out) = 0;

  // The same into a vector of its own.
  std::vector<float> Read(int64_t first, int64_t count);
};

}  // namespace Loops
