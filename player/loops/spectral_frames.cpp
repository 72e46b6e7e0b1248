/*
 * Turns a mono signal into band levels in dB and into unit-length shapes by which frames can be
 * compared. MeasureFrames works in passes whose order matters: the energies of all frames give the
 * floor and the silence limit, the sounding frames give the mean spectrum, and the shapes are
 * deviations from that mean. BandMeter also measures at arbitrary sample positions. It reuses its
 * transform buffers on every call, so threads must not share one.
 */
#include "player/loops/spectral_frames.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace Loops {
namespace {

constexpr double kLowestHz = 60.0;
constexpr double kHighestHz = 16000.0;
// The dB floor sits this far below the stream's mean band energy.
constexpr double kFloorShare = 1e-6;
// A frame with less energy than this share of the mean frame is silence.
constexpr double kSilentShare = 1e-4;
// Checkpoints between this many frames.
constexpr int64_t kFramesPerCheckpoint = 1024;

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
  for (int i = 0; i < kFrameSize; ++i) {
    const int64_t at = first + i;
    // Positions outside the signal read as zero, so `first` may be negative or the frame may run
    // past the end.
    input[i] = at >= 0 && at < size ? mono[static_cast<size_t>(at)] * FWindow[i] : 0.0f;
  }
  FFft.Run();
  const std::span<const std::complex<float>> bins = FFft.Output();
  for (int b = 0; b < kBands; ++b) {
    double energy = 0;
    // The upper edge is exclusive and at most kFrameSize / 2 + 1, the number of bins of a real
    // transform, so k stays in range. An empty band adds up to 0.
    for (int k = FEdges[b]; k < FEdges[b + 1]; ++k) {
      energy += std::norm(bins[k]);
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

SpectralFrames MeasureFrames(std::span<const float> mono, long rate, const FindControl& control,
                             double from, double to) {
  SpectralFrames frames;
  const int64_t samples = static_cast<int64_t>(mono.size());
  // Only whole frames count: kFrameSize samples give one frame, kHop more give two.
  frames.count = samples < kFrameSize ? 0 : (samples - kFrameSize) / kHop + 1;
  const size_t cells = static_cast<size_t>(frames.count) * kBands;
  std::vector<double> energies(cells);
  BandMeter meter(rate);
  for (int64_t f = 0; f < frames.count; ++f) {
    if (f % kFramesPerCheckpoint == 0) {
      // The value moves linearly between the caller's bounds: from 0.2 to 0.6, it is 0.4 halfway
      // through the frames.
      Checkpoint(control, from + (to - from) * static_cast<double>(f) / frames.count);
    }
    meter.MeasureEnergy(mono, f * kHop, {energies.data() + f * kBands, kBands});
  }
  frames.meanDecibels.assign(kBands, 0.0f);
  frames.decibels.resize(cells);
  frames.shapes.assign(cells, 0.0f);
  if (frames.count == 0) return frames;

  const double meanBand = std::accumulate(energies.begin(), energies.end(), 0.0) / cells;
  // The fixed minimum matters for a stream of pure zeros, whose mean is 0 and would leave no
  // floor.
  frames.floor = std::max(meanBand * kFloorShare, 1e-20);
  std::vector<bool> silent(frames.count);
  int64_t sounding = 0;
  for (int64_t f = 0; f < frames.count; ++f) {
    const double* band = energies.data() + f * kBands;
    // meanBand is per band, so it is multiplied by kBands to give the energy of the mean frame.
    silent[f] = std::accumulate(band, band + kBands, 0.0) < meanBand * kBands * kSilentShare;
    for (int b = 0; b < kBands; ++b) {
      frames.decibels[f * kBands + b] =
          static_cast<float>(10.0 * std::log10(band[b] + frames.floor));
    }
    if (silent[f]) continue;
    ++sounding;
    // Silent frames stay out of the mean, as their floor levels would pull it down and make all
    // sounding frames look alike.
    for (int b = 0; b < kBands; ++b) frames.meanDecibels[b] += frames.decibels[f * kBands + b];
  }
  if (sounding == 0) return frames;
  for (float& mean : frames.meanDecibels) mean /= static_cast<float>(sounding);

  for (int64_t f = 0; f < frames.count; ++f) {
    if (silent[f]) continue;
    float* shape = frames.shapes.data() + f * kBands;
    double length = 0;
    for (int b = 0; b < kBands; ++b) {
      // Taking away the mean spectrum leaves what sets this frame apart; otherwise the stream's
      // general colour would make most pairs look similar.
      shape[b] = frames.decibels[f * kBands + b] - frames.meanDecibels[b];
      length += static_cast<double>(shape[b]) * shape[b];
    }
    // A frame equal to the mean has no direction to scale. Its shape stays zero, like that of a
    // silent frame, and adds nothing to a dot product.
    if (length <= 0) continue;
    const float scale = static_cast<float>(1.0 / std::sqrt(length));
    // At unit length, the dot product of two shapes is their cosine: 1 for the same shape,
    // whatever its strength.
    for (int b = 0; b < kBands; ++b) shape[b] *= scale;
  }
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

double Dot(std::span<const float> a, std::span<const float> b) {
  double sum = 0;
  // `b` must be at least as long as `a`, whose size alone sets the range.
  for (size_t i = 0; i < a.size(); ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
}

}  // namespace Loops
