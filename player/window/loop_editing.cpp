/*
 * Keeps an edited loop inside its stream and computes what the editor shows and plays of it. Start
 * and end moves pass through LoopInside, so a loop keeps at least one sample and never leaves the
 * stream. The crossing search and the seam clip each exist for samples held in memory and for a
 * source, where the source versions read just the window needed and hand it to the in-memory code.
 * WaveformSummary is filled in order: Add for each decoded block, Finish once at the end, then
 * Range. EditorStream's constructor runs that sequence while it decodes the file.
 */
#include "player/window/loop_editing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// The start is clamped first because the room left for the length depends on it. In 100 frames,
// {120, 50} becomes start 99, length 1. A stream of 0 frames counts as 1, which keeps both clamps'
// bounds in order.
EditedLoop LoopInside(EditedLoop loop, int64_t frames) {
  frames = std::max<int64_t>(1, frames);
  loop.start = std::clamp<int64_t>(loop.start, 0, frames - 1);
  loop.length = std::clamp<int64_t>(loop.length, 1, frames - loop.start);
  return loop;
}

// Moves the start while the end stays, so the length absorbs the change. The start stops one
// sample before the end: {10, 20} ends at 30, and a start of 40 gives {29, 1}.
EditedLoop WithStart(EditedLoop loop, int64_t start, int64_t frames) {
  const int64_t end = loop.End();
  start = std::clamp<int64_t>(start, 0, std::max<int64_t>(0, end - 1));
  return LoopInside({start, end - start}, frames);
}

// An end at or before the start gives a length of zero or less, which LoopInside raises to 1; the
// start does not move to make room.
EditedLoop WithEnd(EditedLoop loop, int64_t end, int64_t frames) {
  return LoopInside({loop.start, end - loop.start}, frames);
}

std::string SampleTimeText(int64_t sample, long rate) {
  if (rate <= 0) return "";
  // Multiplied before dividing so that the milliseconds survive integer division: sample 100000 at
  // 44100 Hz gives 2267, shown as "0:02.267".
  const int64_t milliseconds = sample * 1000 / rate;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld",
                static_cast<long long>(milliseconds / 60000),
                static_cast<long long>(milliseconds / 1000 % 60),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

namespace {

// The sum is not divided by the channel count, since its callers only look at signs and compare
// magnitudes.
float ChannelSum(const Loops::PcmAudio& audio, int64_t frame) {
  const float* first = audio.samples.data() + frame * audio.channels;
  float sum = 0;
  for (int c = 0; c < audio.channels; ++c) sum += first[c];
  return sum;
}

// Zero counts as positive here, so going from -0.1 to 0 is a change and going from 0 to 0.1 is
// not.
bool SignChanges(float a, float b) {
  return (a < 0.0f) != (b < 0.0f);
}

// The sample is the one nearer zero of two neighbours whose sum changes sign.
bool AtCrossing(const Loops::PcmAudio& audio, int64_t frame) {
  if (frame < 0 || frame >= audio.Frames()) return false;
  const float at = ChannelSum(audio, frame);
  if (at == 0.0f) return true;
  if (frame > 0) {
    // On a tie the later sample wins: this test accepts equal magnitudes and the one for the
    // following sample does not. From -0.2 to 0.2 only the second sample is the crossing.
    const float before = ChannelSum(audio, frame - 1);
    if (SignChanges(before, at) && std::fabs(at) <= std::fabs(before)) return true;
  }
  if (frame + 1 < audio.Frames()) {
    const float after = ChannelSum(audio, frame + 1);
    if (SignChanges(at, after) && std::fabs(at) < std::fabs(after)) return true;
  }
  return false;
}

}  // namespace

// Searches outwards one sample at a time, so the first hit is the nearest; at equal distance the
// earlier frame wins. Frames outside the audio never match, so a loop end equal to the frame count
// is a valid starting point.
int64_t NearestZeroCrossing(const Loops::PcmAudio& audio, int64_t frame, int64_t reach) {
  for (int64_t distance = 0; distance <= reach; ++distance) {
    if (AtCrossing(audio, frame - distance)) return frame - distance;
    if (AtCrossing(audio, frame + distance)) return frame + distance;
  }
  return frame;
}

namespace {

// Frames [from, to) of the audio, cut at its edges, as 16-bit samples in
// `channels` channels: its first two, or its one twice.
void AppendClipFrames(const Loops::PcmAudio& audio, int64_t from, int64_t to, int channels,
                      std::vector<int16_t>& clip) {
  const int64_t frames = audio.Frames();
  from = std::clamp<int64_t>(from, 0, frames);
  to = std::clamp<int64_t>(to, from, frames);
  for (int64_t frame = from; frame < to; ++frame) {
    for (int c = 0; c < channels; ++c) {
      const float value = audio.samples[frame * audio.channels + std::min(c, audio.channels - 1)];
      // Clamped before scaling, because a decoded sample beyond full scale would not fit 16 bits.
      // Full scale maps to 32767 and -32767.
      clip.push_back(static_cast<int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767)));
    }
  }
}

}  // namespace

std::vector<int16_t> SeamClip(const Loops::PcmAudio& audio, EditedLoop loop, int64_t lead,
                              int channels) {
  std::vector<int16_t> clip;
  if (audio.channels <= 0) return clip;
  AppendClipFrames(audio, loop.End() - lead, loop.End(), channels, clip);
  AppendClipFrames(audio, loop.start, loop.start + lead, channels, clip);
  return clip;
}

int64_t NearestZeroCrossing(Loops::PcmSource& source, int64_t frame, int64_t reach) {
  // The frames searched and one either side, cut at the stream's edges as
  // the whole stream is.
  const int64_t from = std::clamp<int64_t>(frame - reach - 1, 0, source.Frames());
  // The end is exclusive, hence 2 rather than 1: for frame 1000 and reach 10 the window holds
  // frames 989 to 1011, and 990 to 1010 are tested with both their neighbours.
  const int64_t to = std::clamp<int64_t>(frame + reach + 2, from, source.Frames());
  const Loops::PcmAudio window{.rate = source.Rate(),
                               .channels = source.Channels(),
                               .samples = source.Read(from, to - from)};
  const int64_t found = NearestZeroCrossing(window, frame - from, reach);
  return found == frame - from ? frame : from + found;
}

std::vector<int16_t> SeamClip(Loops::PcmSource& source, EditedLoop loop, int64_t lead,
                              int channels) {
  std::vector<int16_t> clip;
  if (source.Channels() <= 0) return clip;
  for (const auto& [from, to] :
       {std::pair{loop.End() - lead, loop.End()}, std::pair{loop.start, loop.start + lead}}) {
    // The cut is at the stream's edges and not at the loop's: with a loop shorter than the lead,
    // the first part also holds samples from before the loop start.
    const int64_t first = std::clamp<int64_t>(from, 0, source.Frames());
    const int64_t last = std::clamp<int64_t>(to, first, source.Frames());
    const Loops::PcmAudio part{.rate = source.Rate(),
                               .channels = source.Channels(),
                               .samples = source.Read(first, last - first)};
    AppendClipFrames(part, 0, part.Frames(), channels, clip);
  }
  return clip;
}

// ---------------------------------------------------------------------------
// What the editor holds of a stream

namespace {

// Lows round down and highs round up, so storing 16 bits never narrows a range: 0.5 scales to
// 16383.5, kept as 16383 for a low and 16384 for a high.
int16_t Quantised(float value, bool up) {
  const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(up ? std::ceil(scaled) : std::floor(scaled));
}

}  // namespace

// The lows start at the largest float and the highs at the lowest, so the first sample of a bucket
// replaces both.
WaveformSummary::WaveformSummary(int channels)
    : FChannels(std::max(channels, 1)),
      FLevels(1),
      FLow(static_cast<size_t>(FChannels), std::numeric_limits<float>::max()),
      FHigh(static_cast<size_t>(FChannels), std::numeric_limits<float>::lowest()) {}

// Blocks need not match buckets, as FInBucket carries over between calls. After blocks of 200 and
// 100 frames one bucket is closed and 44 frames wait in the next.
void WaveformSummary::Add(const float* const* planar, int64_t frames) {
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < FChannels; ++c) {
      FLow[c] = std::min(FLow[c], planar[c][i]);
      FHigh[c] = std::max(FHigh[c], planar[c][i]);
    }
    if (++FInBucket == kFinestFrames) CloseBucket();
  }
  FFrames += frames;
}

void WaveformSummary::CloseBucket() {
  for (int c = 0; c < FChannels; ++c) {
    FLevels[0].push_back({Quantised(FLow[c], false), Quantised(FHigh[c], true)});
    FLow[c] = std::numeric_limits<float>::max();
    FHigh[c] = std::numeric_limits<float>::lowest();
  }
  FInBucket = 0;
}

// Each pass merges up to four buckets of the last level into one, until a single bucket per
// channel is left: 2560 frames give levels of 10, 3 and 1 buckets.
void WaveformSummary::Finish() {
  if (FInBucket > 0) CloseBucket();
  FLevels[0].shrink_to_fit();
  while (FLevels.back().size() > static_cast<size_t>(FChannels)) {
    const std::vector<Bucket>& finer = FLevels.back();
    const size_t buckets = finer.size() / FChannels;
    std::vector<Bucket> coarser;
    coarser.reserve((buckets + kLevelFactor - 1) / kLevelFactor * FChannels);
    for (size_t b = 0; b < buckets; b += kLevelFactor) {
      for (int c = 0; c < FChannels; ++c) {
        Bucket merged = finer[b * FChannels + c];
        for (size_t k = b + 1; k < std::min(buckets, b + kLevelFactor); ++k) {
          merged.low = std::min(merged.low, finer[k * FChannels + c].low);
          merged.high = std::max(merged.high, finer[k * FChannels + c].high);
        }
        coarser.push_back(merged);
      }
    }
    // Last in the pass, since growing FLevels may move its elements and leave `finer` dangling.
    FLevels.push_back(std::move(coarser));
  }
}

std::pair<float, float> WaveformSummary::Range(int channel, int64_t first, int64_t end) const {
  first = std::clamp<int64_t>(first, 0, FFrames);
  end = std::clamp<int64_t>(end, first, FFrames);
  if (first == end || channel < 0 || channel >= FChannels) return {0.0f, 0.0f};
  size_t level = 0;
  int64_t size = kFinestFrames;
  // Climbs only while the next level's bucket fits the range at least twice. A span of 2048 frames
  // uses buckets of 1024, one of 2000 stays at 256. Whole buckets are read, so samples just
  // outside the range can widen the result.
  while (level + 1 < FLevels.size() && size * kLevelFactor * 2 <= end - first) {
    ++level;
    size *= kLevelFactor;
  }
  const std::vector<Bucket>& buckets = FLevels[level];
  const int64_t last =
      std::min<int64_t>((end + size - 1) / size, static_cast<int64_t>(buckets.size()) / FChannels);
  int16_t low = std::numeric_limits<int16_t>::max();
  int16_t high = std::numeric_limits<int16_t>::min();
  for (int64_t b = first / size; b < last; ++b) {
    low = std::min(low, buckets[b * FChannels + channel].low);
    high = std::max(high, buckets[b * FChannels + channel].high);
  }
  return {low / 32767.0f, high / 32767.0f};
}

// Counts levels the way Finish builds them: 2560 stereo frames take 10 + 3 + 1 buckets per
// channel, at 4 bytes each 112 bytes in all.
int64_t WaveformSummary::BytesFor(int64_t frames, int channels) {
  int64_t buckets = (frames + kFinestFrames - 1) / kFinestFrames;
  int64_t bytes = 0;
  for (;;) {
    bytes += buckets * channels * static_cast<int64_t>(sizeof(Bucket));
    if (buckets <= 1) return bytes;
    buckets = (buckets + kLevelFactor - 1) / kLevelFactor;
  }
}

// FStream is declared before FSummary and so exists when the summary asks for its channels. An
// exception from opening or decoding leaves the constructor, so no editor ever holds a half-built
// summary.
EditorStream::EditorStream(const std::string& path, const Loops::FindControl& control)
    : FStream(Loops::FirstLinkStream::OfFile(path)), FSummary(FStream->Channels()) {
  FStream->DecodeAll(
      [this](const float* const* planar, int64_t frames) { FSummary.Add(planar, frames); },
      control);
  FSummary.Finish();
}
