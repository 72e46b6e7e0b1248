#pragma once
// The loop a stream's comments describe, for players of game music: a start
// sample and either a length or an end sample (exclusive), by the names the
// usual tools write, in any letter case:
//   LOOPSTART / LOOP_START    first sample of the loop
//   LOOPLENGTH                samples in the loop
//   LOOPEND / LOOP_END        first sample after the loop
// A start without a length or an end loops to the end of the stream. A value
// that is not a whole decimal number, is negative, lies beyond the stream, or
// gives an end not after the start makes the whole loop void, so the stream
// plays as one without tags. When a name occurs more than once its first
// value counts; a length wins over an end.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct vorbis_comment;

struct SampleLoop {
  int64_t start = 0;  // first sample of the loop
  int64_t end = 0;    // first sample after it
  friend bool operator==(const SampleLoop&, const SampleLoop&) = default;
};

// From comments of the form NAME=value, for a stream of `streamSamples`
// samples per channel.
std::optional<SampleLoop> LoopFromComments(std::span<const std::string_view> comments,
                                           int64_t streamSamples);

// The same over the decoder's comment record; nullptr gives no loop.
std::optional<SampleLoop> LoopFromComments(const vorbis_comment* comments, int64_t streamSamples);
