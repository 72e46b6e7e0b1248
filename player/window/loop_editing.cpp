/*
 * Keeps a loop's start and length valid for a stream and computes what the editor shows and plays
 * of it. WithStart and WithEnd work out the moved loop and leave the final limits to LoopInside.
 * The zero-crossing search and the seam clip read the interleaved float samples directly. The
 * functions keep no state between calls.
 */
#include "player/window/loop_editing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

EditedLoop LoopInside(EditedLoop loop, int64_t frames) {
  frames = std::max<int64_t>(1, frames);
  // The start is settled first because the length limit depends on it: with 100 frames, {120, 50}
  // becomes start 99, length 1.
  loop.start = std::clamp<int64_t>(loop.start, 0, frames - 1);
  loop.length = std::clamp<int64_t>(loop.length, 1, frames - loop.start);
  return loop;
}

EditedLoop WithStart(EditedLoop loop, int64_t start, int64_t frames) {
  const int64_t end = loop.End();
  // Stopping at end - 1 keeps the old end: {10, 20} ends at 30, so a start of 50 becomes 29 with
  // length 1.
  start = std::clamp<int64_t>(start, 0, std::max<int64_t>(0, end - 1));
  return LoopInside({start, end - start}, frames);
}

EditedLoop WithEnd(EditedLoop loop, int64_t end, int64_t frames) {
  // An end at or before the start gives a length below 1, which LoopInside raises to 1.
  return LoopInside({loop.start, end - loop.start}, frames);
}

std::string SampleTimeText(int64_t sample, long rate) {
  if (rate <= 0) return "";
  // Integer division cuts the fraction: sample 100000 at 44100 gives 2267 ms, shown as 0:02.267.
  const int64_t milliseconds = sample * 1000 / rate;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld",
                static_cast<long long>(milliseconds / 60000),
                static_cast<long long>(milliseconds / 1000 % 60),
                static_cast<long long>(milliseconds % 1000));
  return text;
}

namespace {

float ChannelSum(const Loops::PcmAudio& audio, int64_t frame) {
  const float* first = audio.samples.data() + frame * audio.channels;
  float sum = 0;
  for (int c = 0; c < audio.channels; ++c) sum += first[c];
  return sum;
}

bool SignChanges(float a, float b) {
  return (a < 0.0f) != (b < 0.0f);
}

// The sample is the one nearer zero of two neighbours whose sum changes sign.
bool AtCrossing(const Loops::PcmAudio& audio, int64_t frame) {
  if (frame < 0 || frame >= audio.Frames()) return false;
  const float at = ChannelSum(audio, frame);
  if (at == 0.0f) return true;
  if (frame > 0) {
    const float before = ChannelSum(audio, frame - 1);
    // Equal distances from zero go to the later sample, through <= here and < below, so one sign
    // change does not yield two crossings.
    if (SignChanges(before, at) && std::fabs(at) <= std::fabs(before)) return true;
  }
  if (frame + 1 < audio.Frames()) {
    const float after = ChannelSum(audio, frame + 1);
    if (SignChanges(at, after) && std::fabs(at) < std::fabs(after)) return true;
  }
  return false;
}

}  // namespace

int64_t NearestZeroCrossing(const Loops::PcmAudio& audio, int64_t frame, int64_t reach) {
  for (int64_t distance = 0; distance <= reach; ++distance) {
    // The earlier sample wins at equal distance. Positions outside the stream are no crossing, so
    // the search may run over either edge.
    if (AtCrossing(audio, frame - distance)) return frame - distance;
    if (AtCrossing(audio, frame + distance)) return frame + distance;
  }
  return frame;
}

std::vector<int16_t> SeamClip(const Loops::PcmAudio& audio, EditedLoop loop, int64_t lead,
                              int channels) {
  std::vector<int16_t> clip;
  if (audio.channels <= 0) return clip;
  const int64_t frames = audio.Frames();
  const auto append = [&](int64_t from, int64_t to) {
    from = std::clamp<int64_t>(from, 0, frames);
    to = std::clamp<int64_t>(to, from, frames);
    for (int64_t frame = from; frame < to; ++frame) {
      for (int c = 0; c < channels; ++c) {
        // The min repeats the last source channel when more are asked for, which doubles mono into
        // stereo.
        const float value = audio.samples[frame * audio.channels + std::min(c, audio.channels - 1)];
        clip.push_back(static_cast<int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767)));
      }
    }
  };
  append(loop.End() - lead, loop.End());
  append(loop.start, loop.start + lead);
  return clip;
}
