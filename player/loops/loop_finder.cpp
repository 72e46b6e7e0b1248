#include "player/loops/loop_finder.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>

#include "player/loops/repeat_lags.h"
#include "player/loops/seam_match.h"

namespace Loops {
namespace {

constexpr double kMinLoopSeconds = 1.0;
// A repeat must hold this long to be a loop rather than a passing likeness.
constexpr double kMinRepeatSeconds = 1.5;
constexpr double kSmoothingSeconds = 1.0;
// The mean frame similarity along a repeat, and the share of a repeat's
// frames a lag's diagonal must gather over its neighbours to be looked at.
constexpr double kRepeatSimilarity = 0.75;
constexpr double kMinProminenceShare = 0.3;
constexpr size_t kLagsExamined = 24;
// How far from its frame lag the waveform's lag is looked for: the frames of
// slowly changing music repeat over a broad range of lags.
constexpr int64_t kAlignReach = 16 * kHop;
// A lag is a repeat only where the waveforms line up along most of its
// stretch (the median waveform match over the starts tried), not just by
// chance at one place.
constexpr double kMinMedianWaveform = 0.6;
constexpr size_t kRunsPerLag = 2;
constexpr int kStartsPerRun = 16;
constexpr int kStartsMeasured = 3;
// Below this seam continuity a loop is not offered.
constexpr double kMinScore = 0.5;
// How much a loop as long as the stream, and one ending at its end, weigh
// against the seam when candidates are ranked.
constexpr double kLengthPreference = 0.1;
constexpr double kEndPreference = 0.05;

constexpr double kFramesShare = 0.6;
constexpr double kLagsShare = 0.65;

struct Ranked {
  LoopCandidate loop;
  double rank = 0;
};

void SortBestFirst(std::vector<Ranked>& candidates) {
  std::sort(candidates.begin(), candidates.end(),
            [](const Ranked& a, const Ranked& b) { return a.rank > b.rank; });
}

class Search {
 public:
  Search(const PcmAudio& audio, const FindControl& control)
      : FAudio(audio),
        FControl(control),
        FMono(MonoMix(audio.samples, audio.channels)),
        FFrames(MeasureFrames(FMono, audio.rate, control, 0.0, kFramesShare)),
        FMeter(audio.rate) {}

  std::vector<LoopCandidate> Run() {
    const long rate = FAudio.rate;
    const int64_t minRun = FramesFor(kMinRepeatSeconds, rate);
    const std::vector<int64_t> lags =
        ProminentLags(DiagonalSums(FFrames), FramesFor(kMinLoopSeconds, rate),
                      FFrames.count - minRun, kMinProminenceShare * minRun, kLagsExamined);
    Checkpoint(FControl, kLagsShare);
    std::vector<Ranked> found;
    for (size_t i = 0; i < lags.size(); ++i) {
      for (const RepeatRun& run : LongestRuns(lags[i], minRun)) ExamineRun(run, found);
      Checkpoint(FControl, kLagsShare + (1.0 - kLagsShare) * static_cast<double>(i + 1) /
                                            static_cast<double>(lags.size()));
    }
    return Best(std::move(found));
  }

 private:
  // The runs of the lag, or of a neighbour lag where the frame grid fits the
  // repeat better.
  std::vector<RepeatRun> LongestRuns(int64_t lag, int64_t minRun) const {
    std::vector<RepeatRun> best;
    for (const int64_t nearby : {lag, lag - 1, lag + 1}) {
      std::vector<RepeatRun> runs = RepeatRuns(
          FFrames, nearby, FramesFor(kSmoothingSeconds, FAudio.rate), kRepeatSimilarity, minRun);
      if (!runs.empty() && (best.empty() || runs.front().Frames() > best.front().Frames())) {
        best = std::move(runs);
      }
    }
    if (best.size() > kRunsPerLag) best.resize(kRunsPerLag);
    return best;
  }

  double Rank(const LoopCandidate& loop) const {
    const double frames = static_cast<double>(FAudio.Frames());
    return loop.score + kLengthPreference * static_cast<double>(loop.length) / frames +
           kEndPreference * static_cast<double>(loop.start + loop.length) / frames;
  }

  void ExamineRun(const RepeatRun& run, std::vector<Ranked>& found) {
    const int64_t centre = (run.first + run.end) / 2 * kHop;
    const std::optional<int64_t> lag = AlignLag(FAudio, centre, run.lag * kHop, kAlignReach);
    if (!lag) return;
    const int64_t first = run.first * kHop;
    const int64_t last =
        std::min(run.end * kHop, FAudio.Frames() - SeamReachAfter(FAudio.rate) - *lag);
    if (last < first) return;
    std::vector<Ranked> starts;
    for (int i = 0; i < kStartsPerRun; ++i) {
      const int64_t start = first + (last - first) * i / (kStartsPerRun - 1);
      const std::optional<double> waveform = WaveformMatch(FAudio, start, *lag);
      if (!waveform) continue;
      const LoopCandidate loop{start, *lag, *waveform};
      starts.push_back({loop, Rank(loop)});
    }
    if (!HoldsAlong(starts)) return;
    SortBestFirst(starts);
    if (starts.size() > kStartsMeasured) starts.resize(kStartsMeasured);
    const SeamContext context{FAudio, FMono, FFrames};
    for (Ranked& start : starts) {
      const std::optional<SeamMatch> seam = MeasureSeam(context, FMeter, start.loop.start, *lag);
      if (!seam || seam->Continuity() < kMinScore) continue;
      start.loop.score = seam->Continuity();
      found.push_back({start.loop, Rank(start.loop)});
    }
  }

  // Whether the waveform match (the starts' scores so far) is good at most
  // of the starts.
  static bool HoldsAlong(std::vector<Ranked> starts) {
    if (starts.empty()) return false;
    const auto middle = starts.begin() + static_cast<ptrdiff_t>(starts.size() / 2);
    std::nth_element(starts.begin(), middle, starts.end(),
                     [](const Ranked& a, const Ranked& b) { return a.loop.score < b.loop.score; });
    return middle->loop.score >= kMinMedianWaveform;
  }

  // Best first, one candidate per lag.
  static std::vector<LoopCandidate> Best(std::vector<Ranked> found) {
    SortBestFirst(found);
    std::vector<LoopCandidate> best;
    for (const Ranked& candidate : found) {
      const bool known = std::any_of(best.begin(), best.end(), [&](const LoopCandidate& loop) {
        return std::abs(loop.length - candidate.loop.length) < kHop;
      });
      if (known) continue;
      best.push_back(candidate.loop);
      if (best.size() == kMaxCandidates) break;
    }
    return best;
  }

  const PcmAudio& FAudio;
  const FindControl& FControl;
  std::vector<float> FMono;
  SpectralFrames FFrames;
  BandMeter FMeter;
};

}  // namespace

std::vector<LoopCandidate> FindLoops(const PcmAudio& audio, const FindControl& control) {
  Checkpoint(control, 0.0);
  std::vector<LoopCandidate> loops = Search(audio, control).Run();
  Checkpoint(control, 1.0);
  return loops;
}

std::string FormatCandidate(const LoopCandidate& candidate) {
  // Thousandths by integer arithmetic, so that no locale's decimal comma
  // gets into the line.
  const int64_t thousandths = std::llround(std::clamp(candidate.score, 0.0, 1.0) * 1000.0);
  char line[96];
  std::snprintf(line, sizeof line, "LOOPSTART=%" PRId64 " LOOPLENGTH=%" PRId64 " score=%d.%03d",
                candidate.start, candidate.length, static_cast<int>(thousandths / 1000),
                static_cast<int>(thousandths % 1000));
  return line;
}

}  // namespace Loops
