// BM_RenderToWav: Project1 --render of a 3-minute stereo file with --loops 2
// (6 minutes of audio) in this process, against the bare ov_read loop over
// the same audio (the whole stream twice), measured in alternating rounds:
// render_s, raw_s, ratio (render / raw) and realtime_x (audio seconds per
// second of rendering).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/stream.h"
#include "player/render/render.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/temp_file.h"

namespace player_bench {
namespace {

using Clock = std::chrono::steady_clock;

// 48000 Hz leaves room for 180 distinct tones, one a second.
constexpr long kRate = 48000;
constexpr int kSeconds = 180;

const std::vector<uint8_t>& ThreeMinutes() {
  static const std::vector<uint8_t> ogg = [] {
    test_support::ensureDecoderLibraries();
    return test_support::makeOgg({.channels = 2, .rate = kRate, .frames = kRate * kSeconds});
  }();
  return ogg;
}

// The whole stream `passes` times through ov_read into a half-sized buffer.
double BareDecodeSeconds(const std::vector<uint8_t>& ogg, int passes) {
  auto* stream = new rtl::TMemoryStream;
  stream->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
  rtl::TStream* source = stream;
  OggVorbis_File vf{};
  const auto start = Clock::now();
  if (OggVorbisUnit::ov_open_callbacks(&source, &vf, nullptr, 0,
                                       OggVorbisUnit::OggVorbisCallbacks) < 0) {
    delete stream;
    return 0.0;
  }
  std::vector<char> buffer(88200);
  int link = 0;
  for (int pass = 0; pass < passes; ++pass) {
    OggVorbisUnit::ov_pcm_seek(&vf, 0);
    while (OggVorbisUnit::ov_read(&vf, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1,
                                  &link) > 0) {
    }
  }
  OggVorbisUnit::ov_clear(&vf);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RenderToWav(benchmark::State& state) {
  const std::vector<uint8_t>& ogg = ThreeMinutes();
  const test_support::TempFile input(ogg);
  const std::string output = input.path() + ".wav";
  double render = 0.0;
  double raw = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    RenderToWav({output, input.path(), 2, 0.0}, [](double) {});
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    render += seconds;
    raw += BareDecodeSeconds(ogg, 2);
    state.SetIterationTime(seconds);
  }
  std::remove(output.c_str());
  // What the other benchmarks of the program expect.
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  const double rounds = static_cast<double>(state.iterations());
  state.counters["render_s"] = render / rounds;
  state.counters["raw_s"] = raw / rounds;
  state.counters["ratio"] = render / raw;
  state.counters["realtime_x"] = 2.0 * kSeconds / (render / rounds);
}
BENCHMARK(BM_RenderToWav)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace player_bench
