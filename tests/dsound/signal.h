#pragma once
// Test signals and the measures the mixer tests compare.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

// Interleaved 16-bit sine, the same on every channel.
inline std::vector<int16_t> Sine16(double frequency, double rate, double amplitude, size_t frames,
                                   int channels) {
  std::vector<int16_t> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate);
    for (int c = 0; c < channels; ++c) {
      samples[i * channels + c] = static_cast<int16_t>(std::lrint(value * 32767.0));
    }
  }
  return samples;
}

template <class Sample>
std::vector<Sample> RandomSamples(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<Sample> samples(count);
  for (auto& sample : samples) sample = static_cast<Sample>(value(generator));
  return samples;
}

// RMS of one channel of interleaved samples, from frame `first` on.
inline double ChannelRms(const std::vector<int16_t>& samples, int channels, int channel,
                         size_t first = 0) {
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = first * channels + channel; i < samples.size(); i += channels, ++count) {
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  return count == 0 ? 0.0 : std::sqrt(sum / count);
}

inline double Decibels(double ratio) {
  return 20.0 * std::log10(ratio);
}

// The frequency of a tone in one channel of interleaved samples, from frame
// `first` on, in cycles per second at `rate`: whole periods between the first
// and the last upward zero crossing, each placed between its two samples.
inline double ToneFrequency(const std::vector<int16_t>& samples, int channels, int channel,
                            double rate, size_t first = 0) {
  double firstCrossing = -1.0;
  double lastCrossing = -1.0;
  int periods = -1;
  const size_t frames = samples.size() / channels;
  for (size_t i = first + 1; i < frames; ++i) {
    const double before = samples[(i - 1) * channels + channel];
    const double here = samples[i * channels + channel];
    if (before < 0.0 && here >= 0.0) {
      const double at = static_cast<double>(i - 1) + before / (before - here);
      if (firstCrossing < 0.0) firstCrossing = at;
      lastCrossing = at;
      ++periods;
    }
  }
  return periods > 0 ? periods * rate / (lastCrossing - firstCrossing) : 0.0;
}
