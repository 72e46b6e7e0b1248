// The resampler's frequency response at the rates games and players use:
// flat pass band up to 0.9 of the lower Nyquist frequency (at most 18 kHz),
// and images and aliases 90 dB down from that Nyquist frequency on.
//
// Measured on the float path (the kernel alone, float tone in and out), where
// the resampler's own error lies far below the 16-bit floor that the mixer's
// output would impose; for every pair through the kernel that interpolates
// between phases and through the compact one of 3D voices, and for those that
// have one, through the kernel with their exact phases.

#include <gtest/gtest.h>

#include "bench/mixer_response.h"

namespace {

using mixer_bench::HasPath;
using mixer_bench::KernelPath;
using mixer_bench::LowerNyquist;
using mixer_bench::PassEdge;
using mixer_bench::Rates;
using mixer_bench::Resampled;
using mixer_bench::ToneResponse;

constexpr double kPassRippleDb = 0.1;
constexpr double kRejectionDb = 90.0;

// The rates of real files into the common output rates, and a few pairs at
// the ends of what a buffer and the primary format allow, squeezing by up to
// 2000.
const Rates kRates[] = {
    {8000, 44100},   {11025, 44100}, {22050, 44100}, {24000, 44100},  {48000, 44100},
    {96000, 44100},  {8000, 48000},  {11025, 48000}, {22050, 48000},  {24000, 48000},
    {48000, 48000},  {96000, 48000}, {44100, 48000}, {66150, 44100},  {100, 44100},
    {200000, 48000}, {44100, 22050}, {32000, 8000},  {22050, 200000}, {96000, 11025},
    {200000, 22050}, {200000, 8000}, {44100, 1000},  {48000, 100},    {200000, 100},
};

constexpr KernelPath kPaths[] = {KernelPath::Interpolated, KernelPath::Exact, KernelPath::Compact};

TEST(ResamplerResponse, PassBandIsFlatAndCleanUpToItsEdge) {
  for (const KernelPath path : kPaths) {
    for (const Rates rates : kRates) {
      if (!HasPath(rates, path)) continue;
      const double edge = PassEdge(rates);
      for (const double at : {0.01, 0.3, 0.6, 0.8, 0.9, 0.97, 1.0}) {
        const ToneResponse r = Resampled(rates, at * edge, path).response();
        EXPECT_NEAR(r.gainDb, 0.0, kPassRippleDb)
            << rates << ", " << path << ", tone at " << at * edge << " Hz";
        EXPECT_LE(r.restDb, -kRejectionDb)
            << rates << ", " << path << ", tone at " << at * edge << " Hz";
      }
    }
  }
}

// A stretched source's images of tones between the pass-band edge and its
// Nyquist frequency fall just above that frequency: the hardest to remove.
TEST(ResamplerResponse, ImagesOfTonesUpToTheSourceNyquistFrequencyAreRejected) {
  for (const KernelPath path : kPaths) {
    for (const Rates rates : kRates) {
      if (rates.source >= rates.output || !HasPath(rates, path)) continue;
      const double nyquist = LowerNyquist(rates);
      for (const double at : {0.92, 0.95, 0.98, 0.995}) {
        const ToneResponse r = Resampled(rates, at * nyquist, path).response();
        EXPECT_LE(r.restDb, -kRejectionDb)
            << rates << ", " << path << ", tone at " << at * nyquist << " Hz";
      }
    }
  }
}

// A squeezed source's tones from the output's Nyquist frequency on must
// vanish, not fold back into the audible band.
TEST(ResamplerResponse, TonesFromTheOutputNyquistFrequencyOnAreRejected) {
  for (const KernelPath path : kPaths) {
    for (const Rates rates : kRates) {
      if (rates.source <= rates.output || !HasPath(rates, path)) continue;
      const double nyquist = LowerNyquist(rates);
      const double sourceNyquist = rates.source / 2.0;
      for (const double at : {0.0, 0.002, 0.02, 0.1, 0.4, 0.8, 0.99}) {
        const double tone = nyquist + at * (sourceNyquist - nyquist);
        EXPECT_LE(Resampled(rates, tone, path).levelDb(), -kRejectionDb)
            << rates << ", " << path << ", tone at " << tone << " Hz";
      }
    }
  }
}

}  // namespace
