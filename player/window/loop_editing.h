#pragma once
// What the loop editor computes from a decoded stream, without Qt: the loop
// kept inside the stream, times as the editor shows them, the nearest zero
// crossing, the clip that lets the seam be heard, and what it holds of a
// stream (EditorStream): never the whole of its samples, but a summary of
// its waveform built while decoding it and the samples of any place read
// again on demand.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "player/loops/find_control.h"
#include "player/loops/first_link_pcm.h"
#include "player/loops/pcm_source.h"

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
// The same reading only the samples within reach.
int64_t NearestZeroCrossing(Loops::PcmSource& source, int64_t frame, int64_t reach);

// The seam as it plays: `lead` samples before the loop end, then `lead` from
// the loop start, each cut at the stream's edges; 16-bit, interleaved, in
// `channels` (1 or 2) channels: the stream's first two, or its one twice.
std::vector<int16_t> SeamClip(const Loops::PcmAudio& audio, EditedLoop loop, int64_t lead,
                              int channels);
// The same reading only the clip's samples.
std::vector<int16_t> SeamClip(Loops::PcmSource& source, EditedLoop loop, int64_t lead,
                              int channels);

// The lowest and the highest sample of each channel over every
// kFinestFrames frames, and over kLevelFactor, kLevelFactor^2, ... times as
// many: what a waveform draws where a pixel spans that many frames or more.
// Built a block at a time while the stream is decoded; about 1/128 of the
// stream's float samples.
class WaveformSummary {
 public:
  static constexpr int64_t kFinestFrames = 256;
  static constexpr int64_t kLevelFactor = 4;

  explicit WaveformSummary(int channels);
  // `frames` frames of each channel, `planar[c][i]`.
  void Add(const float* const* planar, int64_t frames);
  // Ends the stream: the last frames count and the coarser levels are built.
  void Finish();

  int64_t Frames() const { return FFrames; }
  // The lowest and highest sample of `channel` over frames [first, end),
  // from the buckets that overlap it at the coarsest level that still has
  // two of them or more there; {0, 0} for an empty range.
  std::pair<float, float> Range(int channel, int64_t first, int64_t end) const;
  // The bytes the summary of `frames` frames of `channels` channels takes.
  static int64_t BytesFor(int64_t frames, int channels);

 private:
  struct Bucket {
    int16_t low = 0;
    int16_t high = 0;
  };
  void CloseBucket();

  int FChannels;
  int64_t FFrames = 0;
  // Level 0 is the finest; bucket b of channel c at [b * FChannels + c].
  std::vector<std::vector<Bucket>> FLevels;
  std::vector<float> FLow;
  std::vector<float> FHigh;
  int64_t FInBucket = 0;
};

// What the editor holds of link 0 of a file: the decoder, to read any few
// seconds again, and the waveform's summary. Not thread-safe.
class EditorStream {
 public:
  // Decodes the file once for its summary; the control hears the share
  // decoded. Throws std::runtime_error for a file that cannot be read or
  // decoded, Loops::LoopSearchCancelled once the control's flag is set.
  EditorStream(const std::string& path, const Loops::FindControl& control);

  long Rate() const { return FStream->Rate(); }
  int Channels() const { return FStream->Channels(); }
  int64_t Frames() const { return FStream->Frames(); }
  Loops::PcmSource& Samples() { return *FStream; }
  const WaveformSummary& Summary() const { return FSummary; }

 private:
  std::unique_ptr<Loops::FirstLinkStream> FStream;
  WaveformSummary FSummary;
};
