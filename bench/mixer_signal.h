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

// Least-squares fit of value[i] ~ sine * sin(w i) + cosine * cos(w i) + offset,
// and the energy of what the fit leaves.
struct ToneFit {
  double sine = 0.0;
  double cosine = 0.0;
  double offset = 0.0;
  double residual = 0.0;
};

template <class Value>
ToneFit FitTone(size_t count, double w, Value value) {
  // Normal equations of the three basis functions.
  double m[3][3] = {};
  double v[3] = {};
  for (size_t i = 0; i < count; ++i) {
    const double basis[3] = {std::sin(w * i), std::cos(w * i), 1.0};
    const double y = value(i);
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
  ToneFit fit{x[0], x[1], x[2], 0.0};
  for (size_t i = 0; i < count; ++i) {
    const double e = value(i) - (x[0] * std::sin(w * i) + x[1] * std::cos(w * i) + x[2]);
    fit.residual += e * e;
  }
  return fit;
}

template <class Sample>
double ToneSnrDb(std::span<const Sample> interleaved, int channels, int channel, double frequency,
                 double rate) {
  const size_t frames = interleaved.size() / channels;
  const ToneFit fit = FitTone(frames, 2.0 * std::numbers::pi * frequency / rate, [&](size_t i) {
    return static_cast<double>(interleaved[i * channels + channel]);
  });
  const double tone = (fit.sine * fit.sine + fit.cosine * fit.cosine) / 2.0 * frames;
  return 10.0 * std::log10(tone / fit.residual);
}

}  // namespace mixer_bench
