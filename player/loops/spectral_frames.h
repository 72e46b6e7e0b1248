#pragma once
// The stream as a sequence of short spectra: every kHop samples, the energy
// of the mono mix in kBands bands spaced evenly in log frequency, in dB over
// a floor set from the stream's own level, so that quiet bands the codec
// drops read alike in both copies of a repeat.
//
// Each frame is kept only as its "shape": its dB bands less the stream's
// mean spectrum, scaled to unit length, so that the dot product of two shapes
// is near 1 for the same music and near 0 for unrelated frames whatever the
// loudness. Frames far quieter than the stream's average are silent: their
// shape is zero and matches nothing (silence repeats, but is no loop).
//
// The frames are the finder's compact copy of a stream, built while it is
// decoded: kBands 16-bit numbers every kHop samples (a fiftieth of the
// stream's stereo floats), so that a long file's search never holds its PCM.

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
  // `first` (samples outside the span count as silence), over `floor`.
  void Measure(std::span<const float> mono, int64_t first, double floor, std::span<float> decibels);
  // The same as raw energies.
  void MeasureEnergy(std::span<const float> mono, int64_t first, std::span<double> energies);

 private:
  RealFft FFft;
  std::vector<float> FWindow;
  std::vector<int> FEdges;  // kBands + 1 bin indexes
};

// A shape's components are stored as this many parts of 1.
inline constexpr float kShapeScale = 32767.0f;

struct SpectralFrames {
  int64_t count = 0;            // frame f starts at sample f * kHop
  double floor = 0;             // band energy added before taking dB
  std::vector<int16_t> shapes;  // count x kBands, unit length (times kShapeScale) or zero
  std::vector<bool> silent;     // count
  // Frames so quiet (far below the stream's average, silent ones too) that
  // coding noise decides what they sound like: two of them are neither a
  // match nor a mismatch.
  std::vector<bool> faint;  // count

  std::span<const int16_t> Shape(int64_t frame) const {
    return {shapes.data() + frame * kBands, kBands};
  }
  // The bytes the frames of `count` frames take: what a search holds of a
  // stream besides a few seconds of its samples.
  static int64_t BytesFor(int64_t count);
};

// The dot product of two shapes, near 1 for the same music; inline, for a
// search takes it for every pair of frames at each of its lags.
inline double Similarity(std::span<const int16_t> a, std::span<const int16_t> b) {
  // Of two unit vectors the dot product, and every partial sum of it, stays
  // within kShapeScale^2 < 2^31; a loop of a fixed count the compiler can
  // do many at a time.
  const int16_t* x = a.data();
  const int16_t* y = b.data();
  int32_t sum = 0;
  for (int i = 0; i < kBands; ++i) sum += int32_t{x[i]} * y[i];
  return static_cast<double>(sum) / (static_cast<double>(kShapeScale) * kShapeScale);
}

// Builds the frames from the stream's samples as they are decoded, a block
// at a time, holding no more than a few dozen frames of them.
class FrameBuilder {
 public:
  FrameBuilder(long rate, int channels);
  // Room for the frames of a stream of `frames` frames, taken at once so
  // that a long stream's frames are never copied as they grow; only address
  // space until they are built, so a length too large costs no memory.
  void Expect(int64_t frames);
  // `frames` frames of each channel, `planar[c][i]`.
  void Add(const float* const* planar, int64_t frames);
  // The same from interleaved samples.
  void AddInterleaved(std::span<const float> interleaved);
  // The frames of everything added; the builder is spent.
  SpectralFrames Finish();

 private:
  void MeasureReadyFrames();

  int FChannels;
  BandMeter FMeter;
  // The mono mix not yet measured past: frame FPendingFrame starts at its first sample.
  std::vector<float> FPending;
  size_t FPendingFirst = 0;
  // Per frame and band, 10 log10 of the raw energy in hundredths of a dB.
  std::vector<int16_t> FCentibels;
  std::vector<float> FFrameEnergy;
  double FEnergySum = 0;
};

// The frames of a whole interleaved stream in memory; progress runs from
// `from` to `to`.
SpectralFrames MeasureFrames(std::span<const float> interleaved, int channels, long rate,
                             const FindControl& control, double from, double to);

// The number of hops in `seconds` at `rate`, at least 1.
int64_t FramesFor(double seconds, long rate);

// The mono mix of interleaved samples.
std::vector<float> MonoMix(std::span<const float> interleaved, int channels);

}  // namespace Loops
