#pragma once
// Finds loops in a decoded stream: a loop plays [start, start + length) and
// then goes back to start, and it is good when what plays after the jump
// continues the music as the stream itself would have (see seam_match.h for
// the measure).
//
// The search: spectral frames every 512 samples; the lags at which they
// repeat, from the autocorrelation of their shapes over the whole stream
// and over each of its parts; for each lag the stretches over which the
// repeat holds; the lag brought to the sample by cross-correlating the
// waveform of every channel; the loop start placed inside the stretch where
// the seam matches best. Candidates rank by their seam and by how much of
// the stream after their start goes on repeating at their length, with a
// small preference for long loops that end late in the stream.
//
// Contract: any thread; reentrant (FFTW's planner is serialised inside);
// one call of a three-minute stereo stream at 44.1 kHz takes well under a
// second after the decode.

#include <cstdint>
#include <string>
#include <vector>

#include "player/loops/find_control.h"
#include "player/loops/first_link_pcm.h"
#include "player/loops/pcm_source.h"
#include "player/loops/spectral_frames.h"

namespace Loops {

struct LoopCandidate {
  int64_t start = 0;   // first sample of the loop
  int64_t length = 0;  // samples in the loop
  double score = 0;    // seam continuity, 0 to 1
};

// At most this many candidates come back.
inline constexpr size_t kMaxCandidates = 5;

// Up to kMaxCandidates loops, best first; empty when nothing in the stream
// repeats well enough to loop. Throws LoopSearchCancelled once the control's
// flag is set.
//
// Of a stream and its frames (spectral_frames.h), reading the few seconds
// each seam needs from the source.
std::vector<LoopCandidate> FindLoops(PcmSource& source, const SpectralFrames& frames,
                                     const FindControl& control = {});
// Of a whole stream in memory.
std::vector<LoopCandidate> FindLoops(const PcmAudio& audio, const FindControl& control = {});
// Of link 0 of a file on disk, read as a command reads its input: decoded
// once into its frames, its seams decoded again by seeking, so that what it
// holds besides the file is about a fiftieth of the stream's samples. Throws
// std::runtime_error as FirstLinkStream does.
std::vector<LoopCandidate> FindLoopsInFile(const std::string& path,
                                           const FindControl& control = {});

// "LOOPSTART=<start> LOOPLENGTH=<length> score=<score to three decimals>",
// with a point for the decimals whatever the locale.
std::string FormatCandidate(const LoopCandidate& candidate);

}  // namespace Loops
