#pragma once
// What the loop editor computes from a decoded stream, without Qt: the loop
// kept inside the stream, times as the editor shows them, the nearest zero
// crossing, and the clip that lets the seam be heard.

#include <cstdint>
#include <string>
#include <vector>

#include "player/loops/first_link_pcm.h"

struct EditedLoop {
  int64_t start = 0;   // first sample of the loop
  int64_t length = 0;  // samples in it
  int64_t End() const { return start + length; }
  friend bool operator==(const EditedLoop&, const EditedLoop&) = default;
};

// The loop moved into a stream of `frames` samples (at least 1): the start
// inside the stream, the length at least 1 and not past its end.
EditedLoop LoopInside(EditedLoop loop, int64_t frames);

// The loop with its start at `start` and its end where it was, inside the stream.
EditedLoop WithStart(EditedLoop loop, int64_t start, int64_t frames);
// The loop with its end (first sample after it) at `end`, inside the stream.
EditedLoop WithEnd(EditedLoop loop, int64_t end, int64_t frames);

// "m:ss.mmm" of a sample, the milliseconds cut rather than rounded so that
// the text never runs ahead of the sample.
std::string SampleTimeText(int64_t sample, long rate);

// The sample nearest to `frame` at which the channels' sum changes sign (of
// the two samples around the change, the one nearer zero), searched up to
// `reach` samples either way; `frame` itself when there is none.
int64_t NearestZeroCrossing(const Loops::PcmAudio& audio, int64_t frame, int64_t reach);

// The seam as it plays: `lead` samples before the loop end, then `lead` from
// the loop start, each cut at the stream's edges; 16-bit, interleaved, in
// `channels` (1 or 2) channels: the stream's first two, or its one twice.
std::vector<int16_t> SeamClip(const Loops::PcmAudio& audio, EditedLoop loop, int64_t lead,
                              int channels);
