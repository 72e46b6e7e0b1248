// The player's costs, as user counters:
// - BM_FeederPass: one refill of an 88200-byte half by the feeder, against
//   the bare ov_read loop over the same bytes of the same file
//   (feeder_ms, raw_ms, overhead_pct) and the slowest of the passes as a
//   share of the half's 0.5 s (slowest_pct_of_budget).
// - BM_ShortStreamPass/<frames>: the pass of a stream of that many frames
//   against the pass of a normal file, measured in alternating rounds
//   (short_ms, normal_ms, ratio), and the UI thread's time for the display
//   updates a short pass queued (short_ui_ms).
// - BM_OpenLargeFile: File > Open of a 50 MB file: read into memory, opened
//   by the decoder, facts shown (ms per open, manual time).
// - BM_PacedPlayback/<seconds>: the window playing through the sound device
//   (SDL's disk driver into /dev/null unless SDL_AUDIODRIVER says
//   otherwise), the whole process's CPU time per minute of audio, start-up
//   excluded (cpu_s_per_audio_min).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dsound/output/output_selection.h"
#include "platform/forms/application.h"
#include "platform/forms/message_box.h"
#include "platform/forms/open_dialog.h"
#include "platform/rtl/main_thread.h"
#include "player/window/Unit1.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/temp_file.h"

struct TForm1Probe {
  static void Pass(TForm1& f, uint32_t offset, uint32_t size) {
    f.WaveNotify(f.FWaveData.get(), nullptr, offset, size);
  }
  static TZELKWaveData* WaveData(TForm1& f) { return f.FWaveData.get(); }
};

namespace player_bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kHalf = TForm1::kBufferBytes / 2;

std::string chosenFile;

void OpenThroughMenu(TForm1& form, const std::string& path) {
  chosenFile = path;
  form.OggVorbis1.Click();
}

std::vector<uint8_t> Fixture(const test_support::FixtureOptions& options) {
  test_support::ensureDecoderLibraries();
  return test_support::makeOgg(options);
}

// A long single-link stream made quickly: the audio pages of a short
// encoded stream repeated with shifted granule positions and new page
// numbers, each page's checksum set again.
std::vector<uint8_t> Lengthened(const std::vector<uint8_t>& ogg, size_t targetBytes) {
  struct Page {
    size_t start, headerBytes, bodyBytes;
  };
  std::vector<Page> pages;
  for (size_t at = 0; at + 27 <= ogg.size();) {
    const size_t segments = ogg[at + 26];
    size_t body = 0;
    for (size_t s = 0; s < segments; ++s) body += ogg[at + 27 + s];
    pages.push_back({at, 27 + segments, body});
    at += 27 + segments + body;
  }
  const auto granuleOf = [&](const Page& p) {
    int64_t g = 0;
    for (int b = 7; b >= 0; --b) g = (g << 8) | ogg[p.start + 6 + static_cast<size_t>(b)];
    return g;
  };
  size_t firstAudio = 0;
  while (firstAudio < pages.size() && granuleOf(pages[firstAudio]) == 0) ++firstAudio;
  const int64_t copyFrames = granuleOf(pages.back());

  std::vector<uint8_t> out(ogg.begin(),
                           ogg.begin() + static_cast<ptrdiff_t>(pages[firstAudio].start));
  uint32_t sequence = static_cast<uint32_t>(firstAudio);
  for (int64_t copy = 0; out.size() < targetBytes; ++copy) {
    for (size_t i = firstAudio; i < pages.size(); ++i) {
      const Page& p = pages[i];
      const size_t at = out.size();
      out.insert(out.end(), ogg.begin() + static_cast<ptrdiff_t>(p.start),
                 ogg.begin() + static_cast<ptrdiff_t>(p.start + p.headerBytes + p.bodyBytes));
      out[at + 5] &= static_cast<uint8_t>(~0x04);  // end of stream only on the very last page
      const int64_t granule = granuleOf(p) + copy * copyFrames;
      for (int b = 0; b < 8; ++b)
        out[at + 6 + static_cast<size_t>(b)] = static_cast<uint8_t>(granule >> (8 * b));
      for (int b = 0; b < 4; ++b)
        out[at + 18 + static_cast<size_t>(b)] = static_cast<uint8_t>(sequence >> (8 * b));
      ++sequence;
    }
  }
  // Mark the end, then set every page's checksum.
  size_t last = 0;
  for (size_t at = 0; at + 27 <= out.size();) {
    last = at;
    size_t body = 0;
    for (size_t s = 0; s < out[at + 26]; ++s) body += out[at + 27 + s];
    at += 27 + out[at + 26] + body;
  }
  out[last + 5] |= 0x04;
  for (size_t at = 0; at + 27 <= out.size();) {
    const size_t header = 27 + out[at + 26];
    size_t body = 0;
    for (size_t s = 0; s < out[at + 26]; ++s) body += out[at + 27 + s];
    ogg_page page{out.data() + at, static_cast<long>(header), out.data() + at + header,
                  static_cast<long>(body)};
    OggVorbisUnit::ogg_page_checksum_set(&page);
    at += header + body;
  }
  return out;
}

// The bare decoder over the same bytes, read as the feeder reads: whole
// halves, back to the start at the end of the stream.
class BareDecoder {
 public:
  explicit BareDecoder(const std::vector<uint8_t>& ogg) : FStream(new rtl::TMemoryStream) {
    static_cast<rtl::TMemoryStream*>(FStream)->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
    OggVorbisUnit::ov_open_callbacks(&FStream, &FFile, nullptr, 0,
                                     OggVorbisUnit::OggVorbisCallbacks);
  }
  ~BareDecoder() { OggVorbisUnit::ov_clear(&FFile); }
  BareDecoder(const BareDecoder&) = delete;
  BareDecoder& operator=(const BareDecoder&) = delete;

  void ReadHalf() {
    uint32_t got = 0;
    int link = 0;
    while (got < kHalf) {
      const long r = OggVorbisUnit::ov_read(&FFile, FBuffer.data() + got,
                                            static_cast<int>(kHalf - got), 0, 2, 1, &link);
      if (r > 0) {
        got += static_cast<uint32_t>(r);
      } else {
        OggVorbisUnit::ov_time_seek(&FFile, 0.0);
      }
    }
    benchmark::DoNotOptimize(FBuffer.data());
  }

 private:
  rtl::TStream* FStream;  // the decoder state owns it once opened
  OggVorbis_File FFile{};
  std::vector<char> FBuffer = std::vector<char>(kHalf);
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_FeederPass(benchmark::State& state) {
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  const std::vector<uint8_t> ogg = Fixture({.channels = 2, .rate = 44100, .frames = 44100 * 30});
  test_support::TempFile file(ogg);
  forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
  OpenThroughMenu(*form, file.path());
  BareDecoder bare(ogg);
  Clock::duration feeder{}, raw{}, slowest{};
  uint32_t offset = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    TForm1Probe::Pass(*form, offset, kHalf);
    const auto t1 = Clock::now();
    bare.ReadHalf();
    const auto t2 = Clock::now();
    feeder += t1 - t0;
    raw += t2 - t1;
    slowest = std::max(slowest, t1 - t0);
    offset = kHalf - offset;
    rtl::RunQueuedCalls();
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["feeder_ms"] = Ms(feeder) / passes;
  state.counters["raw_ms"] = Ms(raw) / passes;
  state.counters["overhead_pct"] = 100.0 * (Ms(feeder) - Ms(raw)) / Ms(raw);
  state.counters["slowest_pct_of_budget"] = 100.0 * Ms(slowest) / 500.0;
}
BENCHMARK(BM_FeederPass)->Iterations(1000)->Unit(benchmark::kMillisecond);

void BM_ShortStreamPass(benchmark::State& state) {
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  const test_support::TempFile normal(
      Fixture({.channels = 2, .rate = 44100, .frames = 44100 * 30}));
  const test_support::TempFile shortStream(
      Fixture({.channels = 2, .rate = 44100, .frames = state.range(0)}));
  forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
  constexpr int kPassesPerRound = 10;
  Clock::duration normalTime{}, shortTime{}, uiTime{}, slowest{};
  const auto passes = [&](Clock::duration& total, Clock::duration* ui) {
    uint32_t offset = 0;
    for (int i = 0; i < kPassesPerRound; ++i) {
      const auto t0 = Clock::now();
      TForm1Probe::Pass(*form, offset, kHalf);
      const auto t1 = Clock::now();
      rtl::RunQueuedCalls();
      total += t1 - t0;
      if (ui != nullptr) {
        *ui += Clock::now() - t1;
        slowest = std::max(slowest, t1 - t0);
      }
      offset = kHalf - offset;
    }
  };
  for (auto _ : state) {
    OpenThroughMenu(*form, normal.path());
    passes(normalTime, nullptr);
    OpenThroughMenu(*form, shortStream.path());
    passes(shortTime, &uiTime);
  }
  const double count = static_cast<double>(state.iterations()) * kPassesPerRound;
  state.counters["normal_ms"] = Ms(normalTime) / count;
  state.counters["short_ms"] = Ms(shortTime) / count;
  state.counters["ratio"] = Ms(shortTime) / Ms(normalTime);
  state.counters["short_ui_ms"] = Ms(uiTime) / count;
  state.counters["slowest_pct_of_budget"] = 100.0 * Ms(slowest) / 500.0;
}
BENCHMARK(BM_ShortStreamPass)->Arg(1)->Arg(6)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OpenLargeFile(benchmark::State& state) {
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  const std::vector<uint8_t> big =
      Lengthened(Fixture({.channels = 2, .rate = 44100, .frames = 44100 * 20, .quality = 1.0f}),
                 50 * 1000 * 1000);
  test_support::TempFile file(big);
  forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
  for (auto _ : state) {
    const auto start = Clock::now();
    OpenThroughMenu(*form, file.path());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (form->Label7.Caption() != "Opened") state.SkipWithError("the file did not open");
    form->Close1.Click();
  }
  state.counters["file_MB"] = static_cast<double>(big.size()) / 1e6;
}
BENCHMARK(BM_OpenLargeFile)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PacedPlayback(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 0);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
  dsound::SelectOutput(dsound::OutputKind::Device);
  const std::vector<uint8_t> ogg = Fixture({.channels = 2, .rate = 44100, .frames = 44100 * 20});
  test_support::TempFile file(ogg);
  const auto seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
    OpenThroughMenu(*form, file.path());
    form->Show();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    form->N2.Click();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["cpu_s_per_audio_min"] = cpu / (seconds / 60.0);
    state.counters["play_time_label_moved"] = form->Label2.Caption() != "再生時間の表示" ? 1 : 0;
    form->N4.Click();
  }
  dsound::SelectOutput(dsound::OutputKind::Virtual);
}
BENCHMARK(BM_PacedPlayback)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace player_bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  forms::TApplication application(argc, argv);
  application.Initialize();
  forms::SetMessageBoxPresenter([](const forms::MessageBoxRequest& request) {
    std::fprintf(stderr, "message: %s\n", request.text.c_str());
  });
  forms::SetOpenDialogPresenter([](const forms::OpenDialogRequest&) -> std::optional<std::string> {
    return player_bench::chosenFile;
  });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
