#pragma once
// How well a loop's seam continues the music. A loop of `lag` samples from
// `start` jumps from end = start + lag back to start: up to the jump both
// play x[end - 1], x[end - 2], ... alike, and after it x[start + k] plays
// where the stream itself goes on with x[end + k]. So a seam is judged on
// what follows it, k >= 0. Its "seam continuity" is the product of three
// matches, each 1 for a seam that cannot be told from the stream and 0 for
// no match:
//
// - waveform: 1 - the normalised RMS difference of x[end + k] and
//   x[start + k], every channel, over the first 50 ms (0 from a difference
//   as large as the signal on);
// - spectrum: 1 - the mean difference in dB of the band spectra of the two
//   over the first 250 ms, as a share of 20 dB;
// - rhythm: the correlation of their onset strength (the rise of the band
//   spectra from one frame to the next) over the first 1.5 s where there
//   are onsets to compare; 1 where neither has any.

#include <cstdint>
#include <optional>
#include <vector>

#include "player/loops/pcm_source.h"
#include "player/loops/spectral_frames.h"

namespace Loops {

struct SeamMatch {
  double waveform = 0;
  double spectrum = 0;
  double rhythm = 0;
  double Continuity() const { return waveform * spectrum * rhythm; }
};

// The stream and its frames, which a seam is measured on.
struct SeamContext {
  PcmSource& source;
  const SpectralFrames& frames;
};

// The lag within `reach` samples of `roughLag` at which the samples from
// `at` on line up best with those `lag` later (the largest normalised
// cross-correlation over every channel of a window of about 0.37 s);
// nullopt when the window does not fit into the stream.
std::optional<int64_t> AlignLag(PcmSource& source, int64_t at, int64_t roughLag, int64_t reach);

// The waveform match alone, cheap; nullopt when the seam's neighbourhood
// does not fit into the stream or is too quiet to judge.
std::optional<double> WaveformMatch(PcmSource& source, int64_t start, int64_t lag);

// A seam measured in two steps, so that one not worth its rhythm is read
// for a quarter of a second only: first the waveform and spectrum matches,
// whose product bounds the continuity from above (the rhythm match is at
// most 1), then, on demand, the rhythm over the 1.5 s after the jump.
class SeamMeasure {
 public:
  // Reads the first quarter second after both sides of the jump.
  SeamMeasure(const SeamContext& context, BandMeter& meter, int64_t start, int64_t lag);
  // waveform * spectrum, at least the continuity; nullopt as for
  // WaveformMatch, and when the 1.5 s after the end do not fit into the
  // stream.
  std::optional<double> Bound() const { return FBound; }
  // All three; only for a seam with a bound.
  SeamMatch Complete();

 private:
  // The band spectra of the mono mixes' frames from `first` to `end`.
  void MeasureFrames(int64_t first, int64_t end);

  const SeamContext& FContext;
  BandMeter& FMeter;
  int64_t FStart;
  int64_t FLag;
  // The mono mixes after both sides of the jump, and their band spectra.
  std::vector<float> FPlayedMono;
  std::vector<float> FOriginalMono;
  std::vector<float> FPlayedBands;
  std::vector<float> FOriginalBands;
  SeamMatch FMatch;
  std::optional<double> FBound;
};

// All three at once; nullopt as SeamMeasure::Bound.
std::optional<SeamMatch> MeasureSeam(const SeamContext& context, BandMeter& meter, int64_t start,
                                     int64_t lag);

// The samples after a loop's end that MeasureSeam reads.
int64_t SeamReachAfter(long rate);

}  // namespace Loops
