// The setup-header check against the open of the same 50 MB file, as user
// counters measured in the same iterations, in the order the player runs
// them (read, first link's check, open, every link's check):
// - open_ms: the whole file read into a memory stream, plus its open by the
//   decoder through the product's callbacks (then cleared again, untimed);
// - check_ms: the checks the player makes: where the stream ends, the first
//   link's headers before the open, every link's headers the open found after
//   it;
// - check_pct_of_open: that check as a share of the open;
// - deep_open_ms: the same open on the thread with a stack for the deepest
//   link search (deep_open.h), and deep_open_extra_pct: what it adds to the
//   open, as a share of the open;
// - walk_ms: the same check walking the whole file without the decoder's
//   link table, for comparison.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "decoder/deep_open.h"
#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "platform/rtl/stream.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/temp_file.h"

namespace {

namespace ov = OggVorbisUnit;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_SetupCheckAgainstOpen(benchmark::State& state) {
  test_support::ensureDecoderLibraries();
  const std::vector<uint8_t> big = test_support::lengthenedOgg(
      test_support::makeOgg({.channels = 2, .frames = 44100 * 20, .quality = 1.0f}),
      50 * 1000 * 1000);
  const test_support::TempFile file(big);
  size_t pages = 0;
  for (size_t at = 0;; ++pages) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(big, at);
    if (!page) break;
    at += page->size();
  }
  double openMs = 0;
  double checkMs = 0;
  double walkMs = 0;
  double plainOpenMs = 0;
  double deepOpenMs = 0;
  for (auto _ : state) {
    // In the player's order: read, the first link's check, open, every
    // link's check; and the whole-file walk, which the player does not make,
    // for comparison.
    const auto readStart = Clock::now();
    auto stream = std::make_unique<rtl::TMemoryStream>();
    stream->LoadFromFile(file.path());
    openMs += msSince(readStart);

    const auto walkStart = Clock::now();
    const bool walked =
        ov::decoderCanSurvive(stream->Memory(), static_cast<size_t>(stream->Size()));
    walkMs += msSince(walkStart);
    benchmark::DoNotOptimize(walked);

    const auto firstLinkStart = Clock::now();
    const std::span<const uint8_t> whole(stream->Memory(), static_cast<size_t>(stream->Size()));
    const bool firstLinkSurvivable =
        !ov::findUnsurvivableFirstLink(whole.first(ov::oggStreamEnd(whole)));
    checkMs += msSince(firstLinkStart);
    benchmark::DoNotOptimize(firstLinkSurvivable);

    const auto openStart = Clock::now();
    rtl::TStream* source = stream.get();
    OggVorbis_File vf{};
    if (ov::ov_open_callbacks(&source, &vf, nullptr, 0, ov::OggVorbisCallbacks) != 0) {
      state.SkipWithError("the decoder did not open the file");
      return;
    }
    openMs += msSince(openStart);
    plainOpenMs += msSince(openStart);

    const auto checkStart = Clock::now();
    const bool survivable = !ov::findUnsurvivableLinkFrom(
        {stream->Memory(), static_cast<size_t>(stream->Size())}, vf, 1);
    checkMs += msSince(checkStart);
    benchmark::DoNotOptimize(survivable);
    if (!survivable || !firstLinkSurvivable || !walked)
      state.SkipWithError("the check refused a good file");
    // ov_clear frees the stream through the close callback.
    static_cast<void>(stream.release());
    ov::ov_clear(&vf);

    auto again = std::make_unique<rtl::TMemoryStream>();
    again->Assign(big.data(), static_cast<int64_t>(big.size()));
    rtl::TStream* deepSource = again.get();
    OggVorbis_File deep{};
    const auto deepStart = Clock::now();
    if (ov::openWithDeepStack(&deepSource, &deep, ov::OggVorbisCallbacks, big.size()) != 0) {
      state.SkipWithError("the deep open did not open the file");
      return;
    }
    deepOpenMs += msSince(deepStart);
    static_cast<void>(again.release());
    ov::ov_clear(&deep);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["file_MB"] = static_cast<double>(big.size()) / 1e6;
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["open_ms"] = openMs / n;
  state.counters["check_ms"] = checkMs / n;
  state.counters["check_pct_of_open"] = 100.0 * checkMs / openMs;
  state.counters["walk_ms"] = walkMs / n;
  state.counters["deep_open_ms"] = deepOpenMs / n;
  state.counters["deep_open_extra_pct"] = 100.0 * (deepOpenMs - plainOpenMs) / openMs;
}
BENCHMARK(BM_SetupCheckAgainstOpen)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
