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
// Besides the whole stream's lags, those of each half and of the last third:
// a repeat heard only in one part of a long stream (after a long intro, say)
// stands out there, where the rest of the stream's likenesses at other lags
// do not drown it.
constexpr struct {
  double from;
  double to;
} kParts[] = {{0.0, 0.5}, {0.5, 1.0}, {2.0 / 3.0, 1.0}};
constexpr size_t kLagsExaminedPerPart = 8;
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
// How much a loop after whose start the stream goes on repeating to its end,
// a loop as long as the stream, and one ending at its end weigh against the
// seam when candidates are ranked. A near repeat inside an intro can have a
// seam as good as the loop's, but the stream repeats at its length for a
// few bars only.
constexpr double kCoveragePreference = 0.25;
constexpr double kLengthPreference = 0.1;
constexpr double kEndPreference = 0.05;

constexpr double kFramesShare = 0.6;
constexpr double kDecodeShare = 0.8;
constexpr double kLagsShare = 0.05;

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
  Search(PcmSource& source, const SpectralFrames& frames, const FindControl& control)
      : FSource(source), FControl(control), FFrames(frames), FMeter(source.Rate()) {}

  // Progress runs from `from` to `to`.
  std::vector<LoopCandidate> Run(double from, double to) {
    const std::vector<int64_t> lags = LagsToExamine();
    Checkpoint(FControl, from + kLagsShare * (to - from));
    std::vector<Ranked> found;
    for (size_t i = 0; i < lags.size(); ++i) {
      const std::optional<LagRepeats> repeats = BestFitting(lags[i]);
      if (repeats) {
        std::vector<RepeatRun> runs = repeats->Runs(MinRun());
        if (runs.size() > kRunsPerLag) runs.resize(kRunsPerLag);
        for (const RepeatRun& run : runs) ExamineRun(run, *repeats, found);
      }
      const double done = kLagsShare + (1.0 - kLagsShare) * static_cast<double>(i + 1) /
                                           static_cast<double>(lags.size());
      Checkpoint(FControl, from + done * (to - from));
    }
    return Best(std::move(found));
  }

 private:
  int64_t MinRun() const { return FramesFor(kMinRepeatSeconds, FSource.Rate()); }

  // The prominent lags of the whole stream and of each of its parts, each once.
  std::vector<int64_t> LagsToExamine() const {
    const int64_t count = FFrames.count;
    const int64_t minLag = FramesFor(kMinLoopSeconds, FSource.Rate());
    const double minProminence = kMinProminenceShare * static_cast<double>(MinRun());
    std::vector<int64_t> lags = ProminentLags(DiagonalSums(FFrames, 0, count), minLag,
                                              count - MinRun(), minProminence, kLagsExamined);
    for (const auto& part : kParts) {
      const auto first = static_cast<int64_t>(part.from * static_cast<double>(count));
      const auto end = static_cast<int64_t>(part.to * static_cast<double>(count));
      for (const int64_t lag :
           ProminentLags(DiagonalSums(FFrames, first, end), minLag, end - first - MinRun(),
                         minProminence, kLagsExaminedPerPart)) {
        const bool known = std::any_of(lags.begin(), lags.end(),
                                       [&](int64_t seen) { return std::abs(seen - lag) <= 1; });
        if (!known) lags.push_back(lag);
      }
    }
    return lags;
  }

  // The repeats of the lag, or of a neighbour lag where the frame grid fits
  // the repeat better (the longest run).
  std::optional<LagRepeats> BestFitting(int64_t lag) const {
    std::optional<LagRepeats> best;
    int64_t bestFrames = 0;
    for (const int64_t nearby : {lag, lag - 1, lag + 1}) {
      LagRepeats repeats(FFrames, nearby, FramesFor(kSmoothingSeconds, FSource.Rate()),
                         kRepeatSimilarity);
      const std::vector<RepeatRun> runs = repeats.Runs(MinRun());
      if (!runs.empty() && runs.front().Frames() > bestFrames) {
        bestFrames = runs.front().Frames();
        best.emplace(std::move(repeats));
      }
    }
    return best;
  }

  double Rank(const LoopCandidate& loop, double coverage) const {
    const double frames = static_cast<double>(FSource.Frames());
    return loop.score + kCoveragePreference * coverage +
           kLengthPreference * static_cast<double>(loop.length) / frames +
           kEndPreference * static_cast<double>(loop.start + loop.length) / frames;
  }

  // The run's lag to the sample, from the waveform at its centre, or where
  // there is sound to align if the centre is silent (sparse music).
  std::optional<int64_t> AlignedLag(const RepeatRun& run) {
    for (const int64_t quarters : {2, 1, 3}) {
      const int64_t at = (run.first + run.Frames() * quarters / 4) * kHop;
      const std::optional<int64_t> lag = AlignLag(FSource, at, run.lag * kHop, kAlignReach);
      if (lag) return lag;
    }
    return std::nullopt;
  }

  void ExamineRun(const RepeatRun& run, const LagRepeats& repeats, std::vector<Ranked>& found) {
    const std::optional<int64_t> lag = AlignedLag(run);
    if (!lag) return;
    const int64_t first = run.first * kHop;
    const int64_t last =
        std::min(run.end * kHop, FSource.Frames() - SeamReachAfter(FSource.Rate()) - *lag);
    if (last < first) return;
    const auto coverage = [&](int64_t start) { return repeats.CoverageFrom(start / kHop); };
    std::vector<Ranked> starts;
    for (int i = 0; i < kStartsPerRun; ++i) {
      const int64_t start = first + (last - first) * i / (kStartsPerRun - 1);
      const std::optional<double> waveform = WaveformMatch(FSource, start, *lag);
      if (!waveform) continue;
      const LoopCandidate loop{start, *lag, *waveform};
      starts.push_back({loop, Rank(loop, coverage(start))});
    }
    if (!HoldsAlong(starts)) return;
    SortBestFirst(starts);
    if (starts.size() > kStartsMeasured) starts.resize(kStartsMeasured);
    const SeamContext context{FSource, FFrames};
    for (Ranked& start : starts) {
      // The seam's continuity is at most its waveform match: a start that
      // could not beat what this length has already, or the last of the
      // best candidates so far, is not worth its reads.
      if (start.loop.score < kMinScore || start.rank <= RankToBeat(found, *lag)) continue;
      SeamMeasure seam(context, FMeter, start.loop.start, *lag);
      const std::optional<double> bound = seam.Bound();
      if (!bound || *bound < kMinScore) continue;
      // Below a loop of its length found already even at its bound, a start
      // can never be chosen over that loop, nor raise what later ones must
      // beat: its rhythm is not worth reading.
      const LoopCandidate bounded{start.loop.start, *lag, *bound};
      if (Rank(bounded, coverage(bounded.start)) < BestOfLength(found, *lag)) continue;
      const double continuity = seam.Complete().Continuity();
      if (continuity < kMinScore) continue;
      start.loop.score = continuity;
      found.push_back({start.loop, Rank(start.loop, coverage(start.loop.start))});
    }
  }

  // The best rank of the loops of `length` found, -1 for none.
  static double BestOfLength(const std::vector<Ranked>& found, int64_t length) {
    double best = -1;
    for (const Ranked& candidate : found) {
      if (candidate.loop.length == length) best = std::max(best, candidate.rank);
    }
    return best;
  }

  static double RankToBeat(const std::vector<Ranked>& found, int64_t length) {
    double best = BestOfLength(found, length);
    const std::vector<Ranked> chosen = BestRanked(found);
    if (chosen.size() == kMaxCandidates) best = std::max(best, chosen.back().rank);
    return best;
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
  static std::vector<Ranked> BestRanked(std::vector<Ranked> found) {
    SortBestFirst(found);
    std::vector<Ranked> best;
    for (const Ranked& candidate : found) {
      const bool known = std::any_of(best.begin(), best.end(), [&](const Ranked& chosen) {
        return std::abs(chosen.loop.length - candidate.loop.length) < kHop;
      });
      if (known) continue;
      best.push_back(candidate);
      if (best.size() == kMaxCandidates) break;
    }
    return best;
  }

  static std::vector<LoopCandidate> Best(std::vector<Ranked> found) {
    std::vector<LoopCandidate> best;
    for (const Ranked& candidate : BestRanked(std::move(found))) best.push_back(candidate.loop);
    return best;
  }

  PcmSource& FSource;
  const FindControl& FControl;
  const SpectralFrames& FFrames;
  BandMeter FMeter;
};

}  // namespace

std::vector<LoopCandidate> FindLoops(PcmSource& source, const SpectralFrames& frames,
                                     const FindControl& control) {
  Checkpoint(control, 0.0);
  std::vector<LoopCandidate> loops = Search(source, frames, control).Run(0.0, 1.0);
  Checkpoint(control, 1.0);
  return loops;
}

std::vector<LoopCandidate> FindLoops(const PcmAudio& audio, const FindControl& control) {
  Checkpoint(control, 0.0);
  const SpectralFrames frames =
      MeasureFrames(audio.samples, audio.channels, audio.rate, control, 0.0, kFramesShare);
  MemoryPcm source(audio);
  std::vector<LoopCandidate> loops = Search(source, frames, control).Run(kFramesShare, 1.0);
  Checkpoint(control, 1.0);
  return loops;
}

std::vector<LoopCandidate> FindLoopsInFile(const std::string& path, const FindControl& control) {
  Checkpoint(control, 0.0);
  const std::unique_ptr<FirstLinkStream> stream = FirstLinkStream::OfFile(path);
  FrameBuilder builder(stream->Rate(), stream->Channels());
  builder.Expect(stream->ClaimedFrames());
  const FindControl decoding{[&](double share) {
                               if (control.progress) control.progress(kDecodeShare * share);
                             },
                             control.cancel};
  stream->DecodeAll(
      [&](const float* const* planar, int64_t frames) { builder.Add(planar, frames); }, decoding);
  const SpectralFrames frames = builder.Finish();
  std::vector<LoopCandidate> loops = Search(*stream, frames, control).Run(kDecodeShare, 1.0);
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
