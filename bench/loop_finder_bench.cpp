// What a loop search of a three-minute stereo file at 44.1 kHz costs, as
// user counters measured in the same iterations:
// - decode_ms: link 0 decoded to float, nothing kept, which any search needs first;
// - file_ms: the search of the file as --find-loop runs it (its frames built
//   while decoding, the seams decoded again by seeking);
// - file_per_decode: that as a multiple of the decode;
// - memory_find_ms: the search of the whole stream held in memory, after its decode;
// - found_body: 1 when the best candidate of both searches is the body's
//   length or twice it.
// The file is music-like material laid out as intro (10 s) + body (62.5 s)
// repeated up to three minutes, encoded at quality 0.3.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/synth_music.h"
#include "tests/support/temp_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr long kRate = 44100;
constexpr int64_t kIntroFrames = 10 * kRate;
constexpr int64_t kBodyFrames = 62 * kRate + kRate / 2;
constexpr int64_t kTotalFrames = 180 * kRate;

const std::vector<uint8_t>& threeMinuteFile() {
  static const std::vector<uint8_t> file = test_support::makeOggFromPcm(
      {.channels = 2, .rate = kRate, .quality = 0.3f},
      test_support::loopedMusic({.rate = kRate, .channels = 2, .seed = 11}, kIntroFrames,
                                kBodyFrames, kTotalFrames));
  return file;
}

bool isBody(const std::vector<Loops::LoopCandidate>& loops) {
  return !loops.empty() && (loops[0].length == kBodyFrames || loops[0].length == 2 * kBodyFrames);
}

void BM_FindLoopAgainstDecode(benchmark::State& state) {
  const test_support::TempFile file(threeMinuteFile());
  double decodeMs = 0;
  double fileMs = 0;
  double memoryFindMs = 0;
  bool foundBody = true;
  for (auto _ : state) {
    const auto decodeStart = Clock::now();
    Loops::FirstLinkStream::OfFile(file.path())->DecodeAll([](const float* const*, int64_t) {});
    decodeMs += msSince(decodeStart);

    const auto fileStart = Clock::now();
    foundBody = foundBody && isBody(Loops::FindLoopsInFile(file.path()));
    fileMs += msSince(fileStart);

    const Loops::PcmAudio audio = Loops::DecodeFirstLink(threeMinuteFile());
    const auto findStart = Clock::now();
    foundBody = foundBody && isBody(Loops::FindLoops(audio));
    memoryFindMs += msSince(findStart);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["decode_ms"] = decodeMs / n;
  state.counters["file_ms"] = fileMs / n;
  state.counters["file_per_decode"] = fileMs / decodeMs;
  state.counters["memory_find_ms"] = memoryFindMs / n;
  state.counters["found_body"] = foundBody ? 1 : 0;
}
BENCHMARK(BM_FindLoopAgainstDecode)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
