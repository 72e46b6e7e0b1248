#pragma once
// THD+N of a rendered tone: everything that is not the tone, against the
// tone. The tone is the least-squares sine at the known frequency (its
// amplitude and phase are fitted, so the resampler's delay does not count as
// error), plus any DC offset.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>

namespace mixer_bench {

template <class Sample>
double ToneSnrDb(std::span<const Sample> interleaved, int channels, int channel, double frequency,
                 double rate) {
  // Normal equations for value ~ a sin + b cos + c.
  double m[3][3] = {};
  double v[3] = {};
  const size_t frames = interleaved.size() / channels;
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  for (size_t i = 0; i < frames; ++i) {
    const double basis[3] = {std::sin(w * i), std::cos(w * i), 1.0};
    const double y = static_cast<double>(interleaved[i * channels + channel]);
    for (int r = 0; r < 3; ++r) {
      v[r] += basis[r] * y;
      for (int c = 0; c < 3; ++c) m[r][c] += basis[r] * basis[c];
    }
  }
  // Gaussian elimination; the basis is well conditioned over many periods.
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
  double residual = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    const double fit = x[0] * std::sin(w * i) + x[1] * std::cos(w * i) + x[2];
    const double e = static_cast<double>(interleaved[i * channels + channel]) - fit;
    residual += e * e;
  }
  const double tone = (x[0] * x[0] + x[1] * x[1]) / 2.0 * frames;
  return 10.0 * std::log10(tone / residual);
}

}  // namespace mixer_bench
