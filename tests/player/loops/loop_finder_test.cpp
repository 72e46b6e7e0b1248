#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/synth_music.h"

namespace {

using Loops::LoopCandidate;
using Loops::PcmAudio;

struct LoopedStream {
  long rate;
  int channels;
  int64_t intro;
  int64_t body;
  int64_t tail;  // frames of the body after its second pass
};

PcmAudio Decoded(const std::vector<float>& pcm, long rate, int channels) {
  return Loops::DecodeFirstLink(
      test_support::makeOggFromPcm({.channels = channels, .rate = rate, .quality = 0.3f}, pcm));
}

TEST(LoopFinderExperiment, Prints) {
  const LoopedStream s{44100, 2, 5 * 44100 + 123, 12 * 44100 + 337, 5 * 44100};
  const std::vector<float> pcm =
      test_support::loopedMusic({.rate = s.rate, .channels = s.channels, .seed = 7}, s.intro,
                                s.body, s.intro + 2 * s.body + s.tail);
  const PcmAudio audio = Decoded(pcm, s.rate, s.channels);
  for (const LoopCandidate& c : Loops::FindLoops(audio))
    std::printf("%s\n", Loops::FormatCandidate(c).c_str());
  std::printf("fresh:\n");
  const PcmAudio fresh = Decoded(test_support::synthMusic({.seed = 9}, 34 * 44100), 44100, 2);
  for (const LoopCandidate& c : Loops::FindLoops(fresh))
    std::printf("%s\n", Loops::FormatCandidate(c).c_str());
}

}  // namespace
