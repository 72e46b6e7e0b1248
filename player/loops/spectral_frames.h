#pragma once
// The stream as a sequence of short spectra: every kHop samples, the energy
// of the mono mix in kBands bands spaced evenly in log frequency, in dB over
// a floor set from the stream's own level, so that quiet bands the codec
// drops read alike in both copies of a repeat.
//
// Each frame also has a "shape": its dB bands less the stream's mean
// spectrum, scaled to unit length, so that the dot product of two shapes is
// near 1 for the same music and near 0 for unrelated frames whatever the
// loudness. Frames far quieter than the stream's average have a zero shape
// and match nothing: silence repeats, but is no loop.

#include <cstdint>
#include <span>
#include <vector>

#include "player/loops/fft_plan.h"
#include "player/loops/find_control.h"

namespace Loops {

inline constexpr int kFrameSize = 2048;
inline constexpr int kHop = 512;
inline constexpr int kBands = 40;

// The band energies of one frame of samples at a time, reusable.
class BandMeter {
 public:
  explicit BandMeter(long rate);
  // dB band energies of the kFrameSize samples of `mono` that start at
  // `first` (samples outside the stream count as silence), over `floor`.
  void Measure(std::span<const float> mono, int64_t first, double floor, std::span<float> decibels);
  // The same as raw energies.
  void MeasureEnergy(std::span<const float> mono, int64_t first, std::span<double> energies);

 private:
  RealFft FFft;
  std::vector<float> FWindow;
  std::vector<int> FEdges;  // kBands + 1 bin indexes
};

struct SpectralFrames {
  int64_t count = 0;                // frame f starts at sample f * kHop
  double floor = 0;                 // band energy added before taking dB
  std::vector<float> decibels;      // count x kBands
  std::vector<float> meanDecibels;  // kBands
  std::vector<float> shapes;        // count x kBands, unit length or zero

  std::span<const float> Shape(int64_t frame) const {
    return {shapes.data() + frame * kBands, kBands};
  }
};

// The frames of a whole mono stream; progress runs from `from` to `to`.
SpectralFrames MeasureFrames(std::span<const float> mono, long rate, const FindControl& control,
                             double from, double to);

// The number of hops in `seconds` at `rate`, at least 1.
int64_t FramesFor(double seconds, long rate);

// The mono mix of interleaved samples.
std::vector<float> MonoMix(std::span<const float> interleaved, int channels);

// The dot product of two band vectors.
double Dot(std::span<const float> a, std::span<const float> b);

}  // namespace Loops
