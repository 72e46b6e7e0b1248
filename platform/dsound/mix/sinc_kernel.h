#pragma once
// Kaiser-windowed sinc interpolation kernels, designed for the pair of rates
// they resample between.
//
// A kernel holds the filter for 2^phaseBits fractional positions between two
// source frames; positions in between interpolate linearly between the two
// neighbouring phases. Where the ratio of the two rates is p/q with a small
// q, every position an output falls on is a multiple of 1/q: a kernel with
// those q phases exactly needs no interpolation. Every kernel keeps the band below the lower of the
// two Nyquist frequencies flat to within 0.1 dB up to 0.9 of that frequency or 18 kHz, whichever is
// lower, and rejects everything from that Nyquist frequency on by at least 90 dB: images when the
// source is stretched, aliases when it is squeezed.
//
// Kernels are shared: one serves a small band of ratios (0.25 % wide above
// ratio 1) and a small class of pass-band edges, designed for the hardest
// pair in it; the bands are narrow so that a kernel is hardly longer than
// its pair of rates needs.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace dsound {

// Tables start on a cache line, and rows are a multiple of 8 floats long, so
// that no load of eight coefficients straddles two lines.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  CacheLineAllocator() = default;
  template <class U>
  explicit CacheLineAllocator(const CacheLineAllocator<U>&) {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  bool operator==(const CacheLineAllocator&) const = default;
};

// How a kernel's table is laid out.
enum class KernelLayout {
  // For each phase: `taps` coefficients, then `taps` differences to the next
  // phase's, so that the stereo loop blends coefficients with one
  // multiply-add.
  WithDifferences,
  // `taps` coefficients for each phase and one more row, phase 0 one frame
  // on: half the table. Only the mono loop takes these; it multiplies both
  // rows with the samples and blends the two sums. For a 3D voice's Doppler
  // kernels, whose moving ratio visits every phase: the smaller table stays
  // in the core's cache.
  Compact,
  // `taps` coefficients for each of the fractions k/exactPhases, and one more
  // row, phase 0 one frame on. A position takes the nearest row as it is:
  // for a ratio p/exactPhases, whose positions fall on those fractions, this
  // is the exact filter, with no blend, and half the coefficients to load.
  ExactPhases,
};

struct SincKernel {
  int phaseBits = 0;
  int taps = 0;    // a multiple of 8
  int before = 0;  // source frames used before the frame the position falls in
  KernelLayout layout = KernelLayout::WithDifferences;
  uint32_t exactPhases = 0;  // the rows of an ExactPhases kernel, less the last
  std::vector<float, CacheLineAllocator<float>> rows;

  std::size_t rowStride() const {
    return layout == KernelLayout::WithDifferences ? 2 * std::size_t(taps) : std::size_t(taps);
  }
  const float* row(uint32_t phase) const { return rows.data() + phase * rowStride(); }
  // Source frames the kernel looks at before and after a position.
  int reach() const { return taps / 2; }
};

// The highest ratio (source frames per output frame) the rates allow: a
// 200000 Hz buffer into a 100 Hz primary format. Higher ratios are filtered
// as this one.
constexpr double kMaxFilteredRatio = 2000.0;

namespace kernel_design {

// Pass-band edge in cycles per frame of the lower rate: 0.9 of its Nyquist
// frequency, lower where 18 kHz comes first.
constexpr double kWidestPassEdge = 0.45;
constexpr double kPassEdgeLimitHz = 18000.0;
// How finely kernels follow the ratio and the pass-band edge they serve.
struct KernelGrid {
  // Above ratio 1 each band spans this factor; its kernel must stay flat up
  // to the pass-band edge of its lowest ratio and reject from the Nyquist
  // frequency of its highest.
  double bandStep;
  // Pass-band edges are rounded up to this grid, counted down from the widest.
  double passEdgeStep;
};
constexpr KernelGrid kKernelGrid{1.0025, 0.001};
// Taps per frame of the lower rate, times the transition width (in cycles per
// frame of that rate), for the window's shape; see sinc_kernel.cpp.
constexpr double kTapsTimesTransition = 5.6;
// Shorter kernels fall short of the window's rejection, however wide their
// transition band may be.
constexpr int kMinTaps = 32;

// Rounds up, but not for the last bits of a quotient that should be whole.
constexpr int CeilToInt(double value) {
  const int whole = static_cast<int>(value - 1e-9);
  return whole < value - 1e-9 ? whole + 1 : whole;
}

// Taps of a kernel that squeezes by `stretch` (1 when the source is
// stretched) with the pass band ending at `passEdge` of the lower rate.
constexpr int KernelTaps(double stretch, double passEdge, double bandStep = kKernelGrid.bandStep) {
  const double transition = 0.5 - (stretch > 1.0 ? bandStep * passEdge : passEdge);
  const int taps = CeilToInt(stretch * kTapsTimesTransition / transition);
  return ((taps > kMinTaps ? taps : kMinTaps) + 7) / 8 * 8;
}

}  // namespace kernel_design

// Every kernel up to ratio 8, that is every pair of common rates, looks at
// most this many frames before and after a position.
constexpr int kCommonKernelReach =
    kernel_design::KernelTaps(8.0, kernel_design::kWidestPassEdge) / 2;

// Which kernel serves a pair of rates: pairs with the same key share one.
struct KernelKey {
  int band;       // 0 for ratios up to 1, then one per band step of the grid
  int edgeClass;  // counts pass-band edge steps down from kernel_design::kWidestPassEdge
  KernelLayout layout = KernelLayout::WithDifferences;
  uint32_t exactPhases = 0;  // for the ExactPhases layout

  auto operator<=>(const KernelKey&) const = default;
};

KernelKey KernelKeyFor(uint32_t sourceRate, uint32_t outputRate,
                       kernel_design::KernelGrid grid = kernel_design::kKernelGrid);

// The q of sourceRate / outputRate = p / q in lowest terms when an
// ExactPhases kernel serves the pair, 0 when it does not: its table (q + 1
// rows) must be no larger than the interpolated kernel's (two rows for each
// of its phases). That takes in every file rate of 8000, 11025, 12000,
// 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200 or 96000 Hz into
// 44100 or 48000 Hz but 11025 Hz into 48000 Hz (q = 640).
uint32_t ExactPhasesFor(uint32_t sourceRate, uint32_t outputRate);

// The kernel key for the pair's ExactPhases kernel; ExactPhasesFor() must not
// be 0.
KernelKey ExactKernelKeyFor(uint32_t sourceRate, uint32_t outputRate);

// SincKernel::reach() of the kernel for `key`, without building it.
int KernelReach(KernelKey key);

// Allocates (tens of kilobytes to a few megabytes) and takes a few
// milliseconds: never on the audio thread.
std::unique_ptr<SincKernel> BuildKernel(
    KernelKey key, kernel_design::KernelGrid grid = kernel_design::kKernelGrid);

// Bytes the kernel's table takes.
inline std::size_t KernelBytes(const SincKernel& kernel) {
  return kernel.rows.size() * sizeof(float);
}

}  // namespace dsound
