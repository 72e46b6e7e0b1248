#pragma once
// The resampler's response to one tone on the float path: a unit sine at a
// source rate through the kernel for a pair of rates, float out, so that the
// resampler's own error shows far below the 16-bit floor. Used by the
// response tests and by the benchmark's sweep over all rate pairs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <vector>

#include "bench/mixer_signal.h"
#include "platform/dsound/mix/kernel_bank.h"
#include "platform/dsound/mix/resample_block.h"

namespace mixer_bench {

struct Rates {
  uint32_t source;
  uint32_t output;
};

inline std::ostream& operator<<(std::ostream& out, Rates rates) {
  return out << rates.source << " Hz into " << rates.output << " Hz";
}

inline double LowerNyquist(Rates rates) {
  return std::min(rates.source, rates.output) / 2.0;
}

inline double PassEdge(Rates rates) {
  return std::min(0.9 * LowerNyquist(rates), 18000.0);
}

// What came out for a unit sine at `tone` Hz in the source: the gain of the
// tone itself, and everything else relative to the input's level.
struct ToneResponse {
  double gainDb;
  double restDb;
};

// Which of a pair's kernels resamples: the one that interpolates between
// phases, (where the pair has one) the one with its exact phases, which the
// voice steps through on those phases, or the compact one of a 3D voice's
// Doppler shifts.
enum class KernelPath { Interpolated, Exact, Compact };

inline bool HasPath(Rates rates, KernelPath path) {
  return path != KernelPath::Exact || dsound::ExactPhasesFor(rates.source, rates.output) != 0;
}

inline std::ostream& operator<<(std::ostream& out, KernelPath path) {
  return out << (path == KernelPath::Exact ? "exact phases" : "interpolated phases");
}

class Resampled {
 public:
  // `path` must be one HasPath() allows.
  Resampled(Rates rates, double tone, KernelPath path = KernelPath::Interpolated) {
    const bool exact = path == KernelPath::Exact;
    const auto layout = path == KernelPath::Compact ? dsound::KernelLayout::Compact
                                                    : dsound::KernelLayout::WithDifferences;
    const dsound::SharedKernel owned =
        exact ? dsound::ExactKernelForRates(rates.source, rates.output)
              : dsound::KernelForRates(rates.source, rates.output, layout);
    const dsound::SincKernel& kernel = *owned;
    step_ = ((uint64_t{rates.source} << 32) + (exact ? rates.output - 1 : 0)) / rates.output;
    const double ratio = static_cast<double>(step_) / 4294967296.0;
    // Above ratio 4 fewer outputs keep the work (outputs times taps) that of
    // ratio 4, down to a floor that still holds a few cycles of most tones.
    outputs_ = static_cast<uint32_t>(std::clamp(kOutputs * kFullOutputsUpToRatio / ratio,
                                                double{kMinOutputs}, double{kOutputs}));
    const auto inputFrames = static_cast<size_t>(outputs_ * ratio) + 2 * kernel.taps + 2;
    std::vector<float> input(inputFrames);
    const double w = 2.0 * std::numbers::pi * tone / rates.source;
    for (size_t i = 0; i < inputFrames; ++i) input[i] = static_cast<float>(std::sin(w * i));
    std::vector<float> right(outputs_);
    output_.assign(outputs_, 0.0f);
    // An odd start fraction, so that every phase of the table is visited;
    // exact phases are all visited from phase 0.
    const uint64_t start = (uint64_t(kernel.taps) << 32) + (exact ? 0 : 0x12345678u);
    dsound::ResampleAdd(kernel, {input.data(), nullptr}, start, step_, outputs_, {1.0f, 1.0f},
                        {output_.data(), right.data()});
    toneCycles_ = tone / rates.source * ratio;
  }

  // Least-squares fit of the tone (amplitude and phase) and of a DC offset.
  ToneResponse response() const {
    const ToneFit fit = FitTone(outputs_, 2.0 * std::numbers::pi * toneCycles_,
                                [&](size_t i) { return static_cast<double>(output_[i]); });
    const double rest = fit.residual;
    // Levels of sines: amplitude over the unit input's amplitude.
    const double restAmplitude = std::sqrt(2.0 * rest / outputs_);
    return {20.0 * std::log10(std::hypot(fit.sine, fit.cosine)), 20.0 * std::log10(restAmplitude)};
  }

  // Everything that came out, as a sine's amplitude against the input's.
  double levelDb() const {
    double sum = 0.0;
    for (const float value : output_) sum += static_cast<double>(value) * value;
    return 20.0 * std::log10(std::sqrt(2.0 * sum / outputs_));
  }

 private:
  static constexpr uint32_t kOutputs = 1 << 13;
  static constexpr uint32_t kMinOutputs = 1 << 7;
  static constexpr double kFullOutputsUpToRatio = 4.0;
  uint32_t outputs_ = kOutputs;
  uint64_t step_ = 0;
  double toneCycles_ = 0.0;
  std::vector<float> output_;
};

}  // namespace mixer_bench
