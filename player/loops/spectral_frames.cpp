#include "player/loops/spectral_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "player/loops/centibels.h"

namespace Loops {
namespace {

constexpr double kLowestHz = 60.0;
constexpr double kHighestHz = 16000.0;
// The dB floor sits this far below the stream's mean band energy.
constexpr double kFloorShare = 1e-6;
// A frame with less energy than this share of the mean frame is silence,
// and one with less than kFaintShare faint.
constexpr double kSilentShare = 1e-4;
constexpr double kFaintShare = 1e-3;
// Checkpoints between this many frames.
constexpr int64_t kFramesPerCheckpoint = 1024;
// The most frames a claimed length reserves room for: six hours at 48 kHz.
constexpr int64_t kMostFramesExpected = 6 * 3600 * 48000 / kHop;
// A band this far (30 dB) above the floor reads the same with it as without.
constexpr double kFloorNegligibleCentibels = 3000;

// The decoder hands over a few frames' samples at a time; measuring this
// many frames in a row keeps the transform's code and tables in the cache
// between the decoder's.
constexpr size_t kFramesPerBatch = 32;
constexpr size_t kBatchSamples = kFrameSize + (kFramesPerBatch - 1) * kHop;

// A band's centibels with the floor's energy added, which depend on its
// centibels alone: each value is worked out once, however many bands have it.
class FloorAdder {
 public:
  explicit FloorAdder(double floor) : FFloor(floor), FKnown(kValues, false), FSums(kValues) {}

  int16_t Add(int16_t centibels) {
    const size_t at = static_cast<size_t>(centibels - std::numeric_limits<int16_t>::min());
    if (!FKnown[at]) {
      const double energy = std::pow(10.0, centibels / 1000.0) + FFloor;
      FSums[at] = static_cast<int16_t>(RoundHalfAway(1000.0 * std::log10(energy)));
      FKnown[at] = true;
    }
    return FSums[at];
  }

 private:
  static constexpr size_t kValues = size_t{1} << 16;
  double FFloor;
  std::vector<bool> FKnown;
  std::vector<int16_t> FSums;
};

std::vector<float> HannWindow() {
  std::vector<float> window(kFrameSize);
  for (int i = 0; i < kFrameSize; ++i) {
    // Dividing by kFrameSize, not by one less, gives the periodic window, which is zero only at i
    // = 0.
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kFrameSize));
  }
  return window;
}

std::vector<int> BandEdges(long rate) {
  const int bins = kFrameSize / 2;
  const double binHz = static_cast<double>(rate) / kFrameSize;
  // Keeps the top edge below half the sample rate: at 22050 Hz it is 9922.5 Hz instead of 16000.
  const double top = std::min(kHighestHz, 0.45 * static_cast<double>(rate));
  std::vector<int> edges(kBands + 1);
  for (int b = 0; b <= kBands; ++b) {
    // Each edge lies a constant factor above the one before, so the bands are equally wide in
    // pitch, not in Hz. The lower clamp to 1 leaves out the constant component in bin 0.
    const double hz = kLowestHz * std::pow(top / kLowestHz, static_cast<double>(b) / kBands);
    edges[b] = std::clamp(static_cast<int>(std::lround(hz / binHz)), 1, bins);
  }
  // Every band at least one bin wide, as far as the bins reach (at low rates
  // the top bands may be empty and read as the floor).
  for (int b = 1; b <= kBands; ++b)
    edges[b] = std::min(std::max(edges[b], edges[b - 1] + 1), bins + 1);
  return edges;
}

}  // namespace

BandMeter::BandMeter(long rate)
    : FFft(kFrameSize), FWindow(HannWindow()), FEdges(BandEdges(rate)) {}

void BandMeter::MeasureEnergy(std::span<const float> mono, int64_t first,
                              std::span<double> energies) {
  const std::span<float> input = FFft.Input();
  const int64_t size = static_cast<int64_t>(mono.size());
  if (first >= 0 && first + kFrameSize <= size) {
    // Three arrays that never overlap, so that the compiler may do many at once.
    float* __restrict windowed = input.data();
    const float* __restrict samples = mono.data() + first;
    const float* __restrict window = FWindow.data();
#pragma omp simd
    for (int i = 0; i < kFrameSize; ++i) windowed[i] = samples[i] * window[i];
  } else {
    for (int i = 0; i < kFrameSize; ++i) {
      const int64_t at = first + i;
      input[i] = at >= 0 && at < size ? mono[static_cast<size_t>(at)] * FWindow[i] : 0.0f;
    }
  }
  FFft.Run();
  const std::span<const std::complex<float>> bins = FFft.Output();
  for (int b = 0; b < kBands; ++b) {
    double energy = 0;
    for (int k = FEdges[b]; k < FEdges[b + 1]; ++k) {
      energy += Power(bins[k]);
    }
    energies[b] = energy;
  }
}

void BandMeter::Measure(std::span<const float> mono, int64_t first, double floor,
                        std::span<float> decibels) {
  double energies[kBands];
  MeasureEnergy(mono, first, energies);
  for (int b = 0; b < kBands; ++b) {
    // A floor above zero keeps the logarithm finite for a band without energy.
    decibels[b] = static_cast<float>(10.0 * std::log10(energies[b] + floor));
  }
}

int64_t SpectralFrames::BytesFor(int64_t count) {
  return count * kBands * static_cast<int64_t>(sizeof(int16_t)) + 2 * ((count + 7) / 8);
}

FrameBuilder::FrameBuilder(long rate, int channels)
    : FChannels(std::max(channels, 1)), FMeter(rate) {}

void FrameBuilder::Expect(int64_t frames) {
  const int64_t count = std::clamp<int64_t>(frames / kHop + 1, 0, kMostFramesExpected);
  FCentibels.reserve(static_cast<size_t>(count * kBands));
  FFrameEnergy.reserve(static_cast<size_t>(count));
}

void FrameBuilder::Add(const float* const* planar, int64_t frames) {
  const float scale = 1.0f / static_cast<float>(FChannels);
  const size_t at = FPending.size();
  FPending.resize(at + static_cast<size_t>(frames));
  float* __restrict mono = FPending.data() + at;
  if (FChannels == 2) {
    // The usual case in a loop the compiler can run many at a time; the
    // same sums as below.
    const float* __restrict left = planar[0];
    const float* __restrict right = planar[1];
#pragma omp simd
    for (int64_t i = 0; i < frames; ++i) mono[i] = (left[i] + right[i]) * scale;
  } else {
    for (int64_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (int c = 0; c < FChannels; ++c) sum += planar[c][i];
      mono[i] = sum * scale;
    }
  }
  if (FPending.size() - FPendingFirst >= kBatchSamples) MeasureReadyFrames();
}

void FrameBuilder::AddInterleaved(std::span<const float> interleaved) {
  const std::vector<float> mono = MonoMix(interleaved, FChannels);
  FPending.insert(FPending.end(), mono.begin(), mono.end());
  if (FPending.size() - FPendingFirst >= kBatchSamples) MeasureReadyFrames();
}

void FrameBuilder::MeasureReadyFrames() {
  double energies[kBands];
  while (FPending.size() - FPendingFirst >= static_cast<size_t>(kFrameSize)) {
    FMeter.MeasureEnergy(FPending, static_cast<int64_t>(FPendingFirst), energies);
    double frameEnergy = 0;
    for (int b = 0; b < kBands; ++b) {
      frameEnergy += energies[b];
      FCentibels.push_back(EnergyCentibels(energies[b]));
    }
    FFrameEnergy.push_back(static_cast<float>(frameEnergy));
    FEnergySum += frameEnergy;
    FPendingFirst += kHop;
  }
  // What every later frame still needs moves to the front now and then.
  if (FPendingFirst >= FPending.size() / 2) {
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<ptrdiff_t>(FPendingFirst));
    FPendingFirst = 0;
  }
}

SpectralFrames FrameBuilder::Finish() {
  MeasureReadyFrames();
  SpectralFrames frames;
  frames.count = static_cast<int64_t>(FFrameEnergy.size());
  frames.silent.assign(static_cast<size_t>(frames.count), true);
  frames.faint.assign(static_cast<size_t>(frames.count), true);
  FPending = {};
  if (frames.count == 0) return frames;
  const double meanBand = FEnergySum / static_cast<double>(frames.count * kBands);
  frames.floor = std::max(meanBand * kFloorShare, 1e-20);
  // The dB over the floor, in place of the raw dB; and the mean of the
  // sounding frames.
  const double floorCentibels = 1000.0 * std::log10(frames.floor);
  FloorAdder withFloor(frames.floor);
  std::vector<double> mean(kBands, 0.0);
  int64_t sounding = 0;
  for (int64_t f = 0; f < frames.count; ++f) {
    int16_t* band = FCentibels.data() + f * kBands;
    for (int b = 0; b < kBands; ++b) {
      // Far above the floor, adding it changes nothing a centibel shows.
      if (band[b] - floorCentibels < kFloorNegligibleCentibels) band[b] = withFloor.Add(band[b]);
    }
    frames.silent[f] = FFrameEnergy[f] < meanBand * kBands * kSilentShare;
    frames.faint[f] = FFrameEnergy[f] < meanBand * kBands * kFaintShare;
    if (frames.silent[f]) continue;
    ++sounding;
    for (int b = 0; b < kBands; ++b) mean[b] += band[b];
  }
  FFrameEnergy = {};
  for (double& m : mean) m /= static_cast<double>(std::max<int64_t>(sounding, 1));
  // Each frame's dB become its shape where they were.
  for (int64_t f = 0; f < frames.count; ++f) {
    int16_t* cell = FCentibels.data() + f * kBands;
    double shape[kBands];
    double length = 0;
    for (int b = 0; b < kBands; ++b) {
      shape[b] = frames.silent[f] ? 0.0 : (cell[b] - mean[b]) / 1000.0;
      length += shape[b] * shape[b];
    }
    const double scale = length > 0 ? kShapeScale / std::sqrt(length) : 0.0;
    for (int b = 0; b < kBands; ++b)
      cell[b] = static_cast<int16_t>(RoundHalfAway(shape[b] * scale));
  }
  frames.shapes = std::move(FCentibels);
  return frames;
}

SpectralFrames MeasureFrames(std::span<const float> interleaved, int channels, long rate,
                             const FindControl& control, double from, double to) {
  FrameBuilder builder(rate, channels);
  const size_t block = static_cast<size_t>(kFramesPerCheckpoint * kHop * std::max(channels, 1));
  for (size_t at = 0; at < interleaved.size(); at += block) {
    Checkpoint(control, from + (to - from) * static_cast<double>(at) /
                                   static_cast<double>(interleaved.size()));
    builder.AddInterleaved(interleaved.subspan(at, std::min(block, interleaved.size() - at)));
  }
  SpectralFrames frames = builder.Finish();
  Checkpoint(control, to);
  return frames;
}

int64_t FramesFor(double seconds, long rate) {
  // Rounds to the nearest hop and never below one: 0.25 s at 44.1 kHz is 21.5 hops and gives 22.
  return std::max<int64_t>(1, std::llround(seconds * static_cast<double>(rate) / kHop));
}

std::vector<float> MonoMix(std::span<const float> interleaved, int channels) {
  // An incomplete last frame is dropped, and zero channels give an empty mix instead of a division
  // by zero.
  const size_t frames = channels == 0 ? 0 : interleaved.size() / static_cast<size_t>(channels);
  std::vector<float> mono(frames);
  const float scale = 1.0f / static_cast<float>(std::max(channels, 1));
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    mono[i] = sum * scale;
  }
  return mono;
}

}  // namespace Loops
