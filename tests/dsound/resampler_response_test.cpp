// The resampler's frequency response at the rates games and players use:
// flat pass band up to 0.9 of the lower Nyquist frequency (at most 18 kHz),
// and images and aliases 90 dB down from that Nyquist frequency on.
//
// Measured on the float path (the kernel alone, float tone in and out), where
// the resampler's own error lies far below the 16-bit floor that the mixer's
// output would impose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/dsound/resample_block.h"

namespace {

constexpr double kPassRippleDb = 0.1;
constexpr double kRejectionDb = 90.0;

struct Rates {
  uint32_t source;
  uint32_t output;
};

std::ostream& operator<<(std::ostream& out, Rates rates) {
  return out << rates.source << " Hz into " << rates.output << " Hz";
}

double LowerNyquist(Rates rates) {
  return std::min(rates.source, rates.output) / 2.0;
}

double PassEdge(Rates rates) {
  return std::min(0.9 * LowerNyquist(rates), 18000.0);
}

// What came out for a unit sine at `tone` Hz in the source: the gain of the
// tone itself, and everything else relative to the input's level.
struct ToneResponse {
  double gainDb;
  double restDb;
};

class Resampled {
 public:
  Resampled(Rates rates, double tone) : rates_(rates) {
    const dsound::SincKernel& kernel = dsound::KernelForRates(rates.source, rates.output);
    step_ = (uint64_t{rates.source} << 32) / rates.output;
    const auto inputFrames =
        static_cast<size_t>(static_cast<double>(kOutput) * step_ / 4294967296.0) + 2 * kernel.taps +
        2;
    std::vector<float> input(inputFrames);
    const double w = 2.0 * std::numbers::pi * tone / rates.source;
    for (size_t i = 0; i < inputFrames; ++i) input[i] = static_cast<float>(std::sin(w * i));
    std::vector<float> right(kOutput);
    output_.assign(kOutput, 0.0f);
    // An odd start fraction, so that every phase of the table is visited.
    const uint64_t start = (uint64_t(kernel.taps) << 32) + 0x12345678u;
    dsound::ResampleAdd(kernel, {input.data(), nullptr}, start, step_, kOutput, {1.0f, 1.0f},
                        {output_.data(), right.data()});
    toneCycles_ = tone / rates.source * (static_cast<double>(step_) / 4294967296.0);
  }

  // Least-squares fit of the tone (amplitude and phase) and of a DC offset.
  ToneResponse response() const {
    double m[3][3] = {};
    double v[3] = {};
    const double w = 2.0 * std::numbers::pi * toneCycles_;
    for (uint32_t i = 0; i < kOutput; ++i) {
      const double basis[3] = {std::sin(w * i), std::cos(w * i), 1.0};
      for (int r = 0; r < 3; ++r) {
        v[r] += basis[r] * output_[i];
        for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
      }
    }
    for (int p = 0; p < 3; ++p) {
      for (int r = p + 1; r < 3; ++r) {
        const double f = m[r][p] / m[p][p];
        for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
        v[r] -= f * v[p];
      }
    }
    double x[3];
    for (int r = 2; r >= 0; --r) {
      double s = v[r];
      for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
      x[r] = s / m[r][r];
    }
    double rest = 0.0;
    for (uint32_t i = 0; i < kOutput; ++i) {
      const double e = output_[i] - (x[0] * std::sin(w * i) + x[1] * std::cos(w * i) + x[2]);
      rest += e * e;
    }
    // Levels of sines: amplitude over the unit input's amplitude.
    const double restAmplitude = std::sqrt(2.0 * rest / kOutput);
    return {20.0 * std::log10(std::hypot(x[0], x[1])), 20.0 * std::log10(restAmplitude)};
  }

  // Everything that came out, as a sine's amplitude against the input's.
  double levelDb() const {
    double sum = 0.0;
    for (const float value : output_) sum += static_cast<double>(value) * value;
    return 20.0 * std::log10(std::sqrt(2.0 * sum / kOutput));
  }

 private:
  static constexpr uint32_t kOutput = 1 << 13;
  Rates rates_;
  uint64_t step_ = 0;
  double toneCycles_ = 0.0;
  std::vector<float> output_;
};

// The rates of real files into the common output rates, and a few pairs at
// the ends of what a buffer and the primary format allow.
const Rates kRates[] = {
    {8000, 44100},   {11025, 44100}, {22050, 44100}, {24000, 44100},  {48000, 44100},
    {96000, 44100},  {8000, 48000},  {11025, 48000}, {22050, 48000},  {24000, 48000},
    {48000, 48000},  {96000, 48000}, {44100, 48000}, {66150, 44100},  {100, 44100},
    {200000, 48000}, {44100, 22050}, {32000, 8000},  {22050, 200000},
};

TEST(ResamplerResponse, PassBandIsFlatAndCleanUpToItsEdge) {
  for (const Rates rates : kRates) {
    const double edge = PassEdge(rates);
    for (const double at : {0.01, 0.3, 0.6, 0.8, 0.9, 0.97, 1.0}) {
      const ToneResponse r = Resampled(rates, at * edge).response();
      EXPECT_NEAR(r.gainDb, 0.0, kPassRippleDb) << rates << ", tone at " << at * edge << " Hz";
      EXPECT_LE(r.restDb, -kRejectionDb) << rates << ", tone at " << at * edge << " Hz";
    }
  }
}

// A stretched source's images of tones between the pass-band edge and its
// Nyquist frequency fall just above that frequency: the hardest to remove.
TEST(ResamplerResponse, ImagesOfTonesUpToTheSourceNyquistFrequencyAreRejected) {
  for (const Rates rates : kRates) {
    if (rates.source >= rates.output) continue;
    const double nyquist = LowerNyquist(rates);
    for (const double at : {0.92, 0.95, 0.98, 0.995}) {
      const ToneResponse r = Resampled(rates, at * nyquist).response();
      EXPECT_LE(r.restDb, -kRejectionDb) << rates << ", tone at " << at * nyquist << " Hz";
    }
  }
}

// A squeezed source's tones from the output's Nyquist frequency on must
// vanish, not fold back into the audible band.
TEST(ResamplerResponse, TonesFromTheOutputNyquistFrequencyOnAreRejected) {
  for (const Rates rates : kRates) {
    if (rates.source <= rates.output) continue;
    const double nyquist = LowerNyquist(rates);
    const double sourceNyquist = rates.source / 2.0;
    for (const double at : {0.0, 0.002, 0.02, 0.1, 0.4, 0.8, 0.99}) {
      const double tone = nyquist + at * (sourceNyquist - nyquist);
      EXPECT_LE(Resampled(rates, tone).levelDb(), -kRejectionDb)
          << rates << ", tone at " << tone << " Hz";
    }
  }
}

}  // namespace
