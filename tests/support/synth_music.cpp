/*
 * Builds seeded test music by adding voices into one float buffer and scaling the sum at the end.
 * synthMusic lays melody, chords and noise bursts over the same time span through a Mix, and one
 * Draw feeds them in turn, so an extra draw in an early voice changes the later ones too.
 * repeatedLayout copies frames of finished material into an intro and a repeating body.
 */
#include "tests/support/synth_music.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace test_support {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Uniform draws from the generator's own output, which the standard fixes,
// so the material is the same with every standard library.
class Draw {
 public:
  explicit Draw(uint32_t seed) : FEngine(seed) {}
  // The engine gives 32-bit values, so dividing by 2^32 keeps the result below 1 and below(n)
  // within 0 to n - 1.
  double unit() { return static_cast<double>(FEngine()) / 4294967296.0; }
  int below(int n) { return static_cast<int>(unit() * n); }

 private:
  std::mt19937 FEngine;
};

class Mix {
 public:
  Mix(const SynthOptions& options, int64_t frames)
      : FOptions(options),
        FFrames(frames),
        FSamples(static_cast<size_t>(frames * options.channels)) {}

  // A note of `harmonics` partials from `at` for `seconds`, decaying.
  void note(double at, double seconds, double hz, double level, int harmonics, double pan) {
    const long rate = FOptions.rate;
    const int64_t first = static_cast<int64_t>(at * rate);
    const int64_t count = static_cast<int64_t>(seconds * rate);
    for (int64_t i = 0; i < count && first + i < FFrames; ++i) {
      const double t = static_cast<double>(i) / rate;
      // The 5 ms ramp from zero avoids a click at the start; the decay reaches exp(-3), about 5%
      // of the level, when the note ends.
      const double envelope = std::min(1.0, t / 0.005) * std::exp(-3.0 * t / seconds);
      double value = 0;
      // Partials stop short of half the sample rate, where they would alias: at 44100 Hz none
      // reaches 19845 Hz.
      for (int h = 1; h <= harmonics && hz * h < 0.45 * rate; ++h) {
        value += std::sin(kTwoPi * hz * h * t) / h;
      }
      add(first + i, value * envelope * level, pan);
    }
  }

  void noiseBurst(double at, double seconds, double level, double pan, Draw& draw) {
    const long rate = FOptions.rate;
    const int64_t first = static_cast<int64_t>(at * rate);
    const int64_t count = static_cast<int64_t>(seconds * rate);
    for (int64_t i = 0; i < count && first + i < FFrames; ++i) {
      const double t = static_cast<double>(i) / rate;
      add(first + i, (2.0 * draw.unit() - 1.0) * std::exp(-8.0 * t / seconds) * level, pan);
    }
  }

  // Scales the loudest sample to 0.8, or leaves a silent mix alone to avoid dividing by zero. The
  // buffer is moved out, so call this once, after the last voice.
  std::vector<float> normalised() {
    float peak = 0;
    for (float x : FSamples) peak = std::max(peak, std::abs(x));
    if (peak > 0) {
      for (float& x : FSamples) x *= 0.8f / peak;
    }
    return std::move(FSamples);
  }

 private:
  // pan 0 is all left, 1 all right; every channel past the second gets the mean.
  void add(int64_t frame, double value, double pan) {
    float* out = FSamples.data() + frame * FOptions.channels;
    for (int c = 0; c < FOptions.channels; ++c) {
      const double gain = FOptions.channels == 1 ? 1.0 : c == 0 ? 1.0 - pan : c == 1 ? pan : 0.5;
      out[c] += static_cast<float>(value * gain);
    }
  }

  // Held by reference: the options must outlive the Mix.
  const SynthOptions& FOptions;
  int64_t FFrames;
  std::vector<float> FSamples;
};

// Degrees count up the major scale from 220 Hz and must not be negative. Degree 9 is octave 1,
// step 2: 12 + 4 = 16 semitones, about 554 Hz.
double scaleHz(int degree) {
  static constexpr int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
  const int octave = degree / 7;
  return 220.0 * std::pow(2.0, (12 * octave + kMajor[degree % 7]) / 12.0);
}

}  // namespace

std::vector<float> synthMusic(const SynthOptions& options, int64_t frames) {
  Mix mix(options, frames);
  Draw draw(options.seed);
  const double seconds = static_cast<double>(frames) / options.rate;
  for (double at = 0; at < seconds;) {
    const double length = 0.125 * (1 + draw.below(4));
    // Each note sounds for 1.5 times its slot, so it overlaps the next one.
    mix.note(at, length * 1.5, scaleHz(7 + draw.below(14)), 0.5, 5, 0.3 + 0.4 * draw.unit());
    at += length;
  }
  for (double at = 0; at < seconds;) {
    const double length = 1.0 + 0.5 * draw.below(3);
    const int root = draw.below(7);
    // Every other scale degree makes a triad, and halving the frequency puts it an octave down:
    // root 0 gives about 110, 139 and 165 Hz.
    for (const int step : {0, 2, 4})
      mix.note(at, length, scaleHz(root + step) / 2, 0.2, 3, 0.2 + 0.2 * step / 2);
    at += length;
  }
  for (double at = 0; at < seconds; at += 0.125) {
    if (draw.unit() < 0.35) mix.noiseBurst(at, 0.06 + 0.1 * draw.unit(), 0.3, draw.unit(), draw);
  }
  return mix.normalised();
}

std::vector<float> repeatedLayout(const std::vector<float>& fresh, int channels,
                                  int64_t introFrames, int64_t bodyFrames, int64_t totalFrames) {
  std::vector<float> out(static_cast<size_t>(totalFrames * channels));
  for (int64_t f = 0; f < totalFrames; ++f) {
    // With an intro of 2 and a body of 3, frames 0 to 7 come from 0, 1, 2, 3, 4, 2, 3, 4. The body
    // must not be empty once the total exceeds the intro.
    const int64_t source = f < introFrames ? f : introFrames + (f - introFrames) % bodyFrames;
    std::copy_n(fresh.begin() + source * channels, channels, out.begin() + f * channels);
  }
  return out;
}

std::vector<float> loopedMusic(const SynthOptions& options, int64_t introFrames, int64_t bodyFrames,
                               int64_t totalFrames) {
  return repeatedLayout(synthMusic(options, introFrames + bodyFrames), options.channels,
                        introFrames, bodyFrames, totalFrames);
}

}  // namespace test_support
