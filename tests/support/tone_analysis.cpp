/*
 * Finds which of the fixture's tones dominates one channel of PCM. toneSecondOfBytes joins bytes
 * into samples for toneSecondOf, which picks out the channel, measures its energy and compares the
 * power of every candidate tone with it.
 */
#include "tests/support/tone_analysis.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/ogg_fixture.h"

namespace test_support {
namespace {

// Power of one frequency in the signal (Goertzel), scaled so that a pure sine
// of that frequency scores its whole energy.
double tonePower(const std::vector<double>& signal, double frequency, long rate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double previous = 0.0;
  double beforePrevious = 0.0;
  for (const double x : signal) {
    const double current = x + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power = previous * previous + beforePrevious * beforePrevious -
                       coefficient * previous * beforePrevious;
  // A sine of amplitude 1 over 1000 samples has a power of about 250000 here, which scales to 500,
  // the same as its sum of squares. That makes the result comparable with the energy in
  // toneSecondOf.
  return 2.0 * power / static_cast<double>(signal.size());
}

}  // namespace

int toneSecondOf(std::span<const int16_t> interleaved, int channels, long rate, int channel) {
  if (channels < 1 || channel < 0 || channel >= channels || rate < 1) return -1;
  std::vector<double> signal;
  for (size_t i = static_cast<size_t>(channel); i < interleaved.size();
       i += static_cast<size_t>(channels)) {
    signal.push_back(interleaved[i] / 32768.0);
  }
  double energy = 0.0;
  for (const double x : signal) energy += x * x;
  // A mean square under 1e-6, an RMS of about 33 steps of 16-bit, counts as silence.
  if (signal.empty() || energy < 1e-6 * static_cast<double>(signal.size())) return -1;

  int best = -1;
  double bestPower = 0.0;
  for (int tone = 0; tone <= maxToneFor(rate); ++tone) {
    const double power = tonePower(signal, toneFrequency(tone), rate);
    // The strict comparison keeps the lower tone on a tie.
    if (power > bestPower) {
      bestPower = power;
      best = tone;
    }
  }
  return bestPower >= 0.5 * energy ? best : -1;
}

int toneSecondOfBytes(std::span<const uint8_t> pcm, int channels, long rate, int channel) {
  std::vector<int16_t> samples;
  samples.reserve(pcm.size() / 2);
  // An odd last byte is dropped.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(pcm[i] | (pcm[i + 1] << 8))));
  }
  return toneSecondOf(samples, channels, rate, channel);
}

}  // namespace test_support
