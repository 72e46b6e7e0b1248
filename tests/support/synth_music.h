#pragma once
// Music-like test material that never repeats by itself: a melody of random
// notes with harmonics, random chords under it and bursts of noise for
// percussion, each voice panned so that the channels differ. Made from a
// seed, so a test gets the same material on every run.

#include <cstdint>
#include <vector>

namespace test_support {

struct SynthOptions {
  long rate = 44100;
  int channels = 2;
  uint32_t seed = 1;
};

// `frames` frames of interleaved samples within +-1.
std::vector<float> synthMusic(const SynthOptions& options, int64_t frames);

// The layout a loop finder should see through: intro + body + body + ...
// cut at `totalFrames` frames, from `fresh` material of introFrames +
// bodyFrames frames or more, of `channels` interleaved samples.
std::vector<float> repeatedLayout(const std::vector<float>& fresh, int channels,
                                  int64_t introFrames, int64_t bodyFrames, int64_t totalFrames);

// That layout of synthMusic.
std::vector<float> loopedMusic(const SynthOptions& options, int64_t introFrames, int64_t bodyFrames,
                               int64_t totalFrames);

}  // namespace test_support
