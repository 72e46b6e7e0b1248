#pragma once
// The stream feeder: keeps a streaming wave buffer full from the open Ogg
// Vorbis stream. It owns the stream's decoder state, the staging buffer the
// decoder writes into, the channel adapter for streams whose layout differs
// from the buffer's, and the lock that keeps the decoder to one thread at a
// time. It knows nothing of the window: what the display shows after a pass
// goes to a FeederDisplaySink.
//
// Threads: Refill runs on the wave buffer's notification thread; everything
// else on the controlling thread (the UI thread in the player). Refill,
// Stop, RawSeek, PcmSeek, SilenceBuffer, WithDecoder and Close exclude each other.
// Close marks the stream as closing before it waits for a running pass, and
// a pass that has not yet begun then gives up instead of waiting, so a close
// made while the controlling thread holds the lock never waits for a pass
// that waits for it.
//
// At each end of the stream the decoder goes back to the loop start (loop
// play) or to 0 and the same half goes on filling, so the sound never stops.
// A decoder that reports a bad link while it reads or seeks is not used again
// until the next open: the passes stage silence and the seeks do nothing.
// (libvorbis, when setting up decoding for a link fails part way through its
// codebooks, keeps the books it had not reached zeroed, and its next attempt
// takes them as they are and divides by their dimension.)
//
// Once a pass has decoded one whole repetition of a stream shorter than the
// rest of the half, it copies that repetition instead of decoding it again.
//
// A stream whose comments carry a loop (loop_tags.h) ends at the loop's end
// in loop play, and a loop start given as a sample is found by sample, so
// that the loop's last sample is followed by its first, nothing missing or
// repeated. Without such comments every pass is as described above.
//
// The buffer's format is link 0's. The later links of a chained stream are
// fitted to its channels (channel_adapter.h) and to its rate
// (link_resampler.h).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "decoder/OggVorbisUnit.h"
#include "engine/zelk.h"
#include "platform/rtl/stream.h"
#include "player/feeder/channel_adapter.h"
#include "player/feeder/fair_lock.h"
#include "player/feeder/feeder_display.h"
#include "player/feeder/link_resampler.h"
#include "player/feeder/loop_tags.h"

// Receives what the display shows after each pass: at most one call per
// pass, on the thread that runs it. It must not wait for the controlling
// thread, which may be waiting for the pass.
class FeederDisplaySink {
 public:
  virtual void ShowFeederPosition(const FeederDisplay& display) = 0;

 protected:
  ~FeederDisplaySink() = default;
};

class StreamFeeder : private LinkPcmSource {
 public:
  // The largest buffer the feeder fills: one second of 44100 Hz 16-bit stereo.
  static constexpr uint32_t kBufferBytes = 176400;

  enum class OpenResult {
    Opened,
    // The decoder refused the stream: not Ogg Vorbis, or damaged headers.
    NotOggVorbis,
    // A rate that no wave buffer of the sound platform can play.
    RateOutOfRange,
    // A setup header the decoder library would die decoding; it is never
    // handed to the library.
    UnsurvivableSetup,
    // More links than the decoder library opens in bounded memory and time
    // (OggVorbisUnit::kMostLinks).
    TooManyLinks,
  };

  explicit StreamFeeder(FeederDisplaySink& display);
  // Closes the stream if it is still open.
  ~StreamFeeder();
  StreamFeeder(const StreamFeeder&) = delete;
  StreamFeeder& operator=(const StreamFeeder&) = delete;

  // Opens the stream with the decoder, positioned at its start. On success
  // the decoder state owns the stream until Close; on refusal the stream has
  // been released. Closes a stream that is still open first.
  OpenResult Open(std::unique_ptr<rtl::TMemoryStream> stream);
  bool IsOpen() const { return FOpen; }

  // Link 0's facts, while open.
  long Rate() const { return FStreamRate; }
  bool Stereo() const { return FBufferChannels == 2; }
  int64_t StreamBytes() const;
  // The loop the stream's comments describe, while open.
  const std::optional<SampleLoop>& TaggedLoop() const { return FTaggedLoop; }
  // The loop newly written to the open stream's tags, which from now on
  // counts as if the stream had been opened with it. Only while open.
  void SetTaggedLoop(const SampleLoop& loop);

  // The buffer the passes write into; its size is at most kBufferBytes.
  // Raises std::invalid_argument for a larger one. nullptr detaches.
  void Attach(TZELKGenWave* wave);
  // Zeros over the whole attached buffer.
  void SilenceBuffer();

  // One pass: decodes `size` bytes into the staging buffer, reports the
  // position, and writes them to the buffer at `offset`. Size 0 does nothing.
  // Raises std::out_of_range when size exceeds kBufferBytes.
  void Refill(uint32_t offset, uint32_t size);

  // Where the next end of the stream sends the decoder: the loop start in
  // seconds with loop play, else 0. Any thread; read at each end of the stream.
  void SetLoopPlay(bool loopPlay) { FLoopPlay.store(loopPlay); }
  void SetLoopStart(double seconds);
  // The loop start as a sample of the open stream, found by sample rather
  // than by time. Forgotten at the next open.
  void SetLoopStartSample(int64_t sample);

  // The stop command: with no pass running, halts the channel, rewinds the
  // decoder to 0, silences the buffer and sets the channel's cursor to 0.
  void Stop(TZELKChannel& channel);
  // Repositions the decoder to a position in compressed bytes.
  void RawSeek(int64_t position);
  // Repositions the decoder to a sample of link 0's rate, exactly.
  void PcmSeek(int64_t sample);

  // Clears the decoder state, which releases the stream, and detaches the
  // buffer. Does nothing when no stream is open.
  void Close();

  // Runs f with the decoder state, no pass running; for callers that need
  // facts the feeder does not keep (tests, tools). Only while open.
  template <class F>
  auto WithDecoder(F&& f) {
    std::lock_guard lock(FLock);
    return f(FVorbisFile);
  }
  // The decoder's time at its position in seconds, 0 where it cannot tell
  // one; for use inside WithDecoder.
  static double DecoderSeconds(OggVorbis_File& vf);
  // The bytes the last pass staged, from its first byte; the controlling
  // thread reads them only while no pass runs.
  std::span<const uint8_t> Staged() const { return {FDecodeBuffer->data(), kBufferBytes}; }

 private:
  // Where an end of the stream sends the decoder, and where the stream ends
  // from there.
  struct Target {
    double seconds = 0.0;
    std::optional<int64_t> sample;  // preferred to the seconds when set
    std::optional<int64_t> end;     // the loop end, in loop play of a tagged loop
    bool AtStreamStart() const { return sample ? *sample == 0 : seconds == 0.0; }
    friend bool operator==(const Target&, const Target&) = default;
  };
  // One repetition of the stream decoded in this pass, which the rest of the
  // pass can copy instead of decoding it again.
  struct Repetition {
    Target target;       // where the end of the stream sent the decoder
    uint32_t start = 0;  // its first byte in the staging buffer
    uint32_t length = 0;
  };
  enum class Outcome { Filled, EndOfStream, Failed };

  // Link 0's facts and the buffer's layout; false for a rate out of range.
  bool ReadStreamFormat();
  void ReadLoopTags();
  int LinkChannels(int link) const;
  void FillStaging(uint32_t size);
  // Decodes from `at` towards `size`, advancing `at`.
  Outcome DecodeUntilEnd(uint32_t& at, uint32_t size);
  // One decoder read into the staging buffer at `at`, in the buffer's
  // layout; the decoder's result: bytes, 0 at the end, or negative.
  long ReadPcm(uint32_t at, uint32_t size);
  // The PCM of one link in the buffer's layout, at the link's own rate.
  long ReadLinkPcm(uint8_t* destination, uint32_t bytes, int& link) override;
  long LinkRate(int link) const override;
  // Drops what the adapter and the resampler hold, after a reposition.
  void ForgetPending();
  // One ov_read that ends at the loop end when loop play has one.
  long ReadDecoder(char* destination, int bytes, int* bitstream);
  std::optional<int64_t> LoopEnd() const;
  Target EndOfStreamTarget() const;
  // Copies whole repetitions while more than one fits and the target stays
  // that of the repetition; the copies end where the decoder would be at
  // the end of the stream.
  void CopyRepetitions(const Repetition& repetition, uint32_t& at, uint32_t size);
  void PostDisplay();
  // Every reposition of the decoder, so that nothing decoded before it plays after it.
  void TimeSeek(double seconds);
  void SeekTo(const Target& target);
  // Notes a decoder result; false once the decoder has reported a bad link.
  bool DecoderUsable(long result);
  void Silence(uint32_t from, uint32_t to);

  FeederDisplaySink& FDisplay;
  // The running pass reached an end of the stream; reported with its display.
  bool FPassWentRound = false;
  FairLock FLock;
  // The stream in memory; the decoder state owns it while open. Its address
  // is the decoder's data source.
  rtl::TStream* FStream = nullptr;
  // The whole file's size: the decoder may be handed fewer of its bytes.
  int64_t FFileBytes = 0;
  OggVorbis_File FVorbisFile{};
  bool FOpen = false;
  bool FDecoderBroken = false;
  std::unique_ptr<std::array<uint8_t, kBufferBytes>> FDecodeBuffer =
      std::make_unique<std::array<uint8_t, kBufferBytes>>();
  TZELKGenWave* FWave = nullptr;
  std::atomic<bool> FLoopPlay{false};
  // Read at each end of the stream as one value.
  mutable std::mutex FLoopStartLock;
  double FLoopStartSeconds = 0.0;
  std::optional<int64_t> FLoopStartSample;
  std::optional<SampleLoop> FTaggedLoop;
  // Link 0's facts and the buffer's layout, fixed at open.
  long FStreamRate = 0;
  int FBufferChannels = 0;
  // Only for streams whose channels differ from the buffer's.
  std::unique_ptr<PcmChannelAdapter> FAdapter;
  int FAdapterLink = 0;  // the link of the frames the adapter holds
  // Only for chained streams with a link at another rate than link 0.
  std::unique_ptr<LinkResampler> FResampler;
};
