#pragma once
// One secondary buffer as the mixer sees it: the shared bytes, the play
// cursor, the settings and the resampler's state.
//
// A 3D voice also has a spatial source: once per block, before it takes its
// lock, render() asks it for the placement, whose gains multiply the voice's
// own (through the ramp, so a moving source does not click) and whose factor
// scales its frequency for that block (the fraction of a frame carries over).
// A voice without one renders exactly as if there were no 3D at all. A
// voice with one is mono (the device makes no other 3D buffers): its Doppler
// kernels have the compact layout, which only the mono loop takes.
//
// Threads: the control calls may come from any thread and hold the voice's
// lock for O(1) work, but for a retune that resizes the work buffer: it
// allocates the new one before the lock and copies the fetched frames under
// it. render() runs on the mixing thread; it holds the lock
// while it mixes this voice's block, so the control calls wait at most one
// block. The spatial source's locks are never held with the voice's.
//
// No call here copies buffer bytes under the lock for a writer: writers fill
// the ring outside any lock (behind the play cursor, or beyond the write
// cursor) and publish it through the storage.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dsound/mix/doppler_kernels.h"
#include "platform/dsound/mix/gain_law.h"
#include "platform/dsound/mix/gain_ramp.h"
#include "platform/dsound/mix/kernel_bank.h"
#include "platform/dsound/mix/notification_list.h"
#include "platform/dsound/mix/resample_block.h"
#include "platform/dsound/mix/sample_conversion.h"
#include "platform/dsound/mix/sample_storage.h"
#include "platform/dsound/mix/signal_sink.h"
#include "platform/dsound/mix/sinc_kernel.h"
#include "platform/dsound/mix/spatial_source.h"

namespace dsound {

class Voice {
 public:
  Voice(std::shared_ptr<const SampleStorage> storage, PcmLayout layout, DWORD frequency,
        DWORD outputRate, std::shared_ptr<SpatialSource> spatial = nullptr);

  // Control. Positions are bytes.
  void play(bool looping);
  // The stop events to set when the voice was playing (null when there are
  // none or it was not playing). Takes
  // no allocation: the events were gathered when the notifications were set.
  NotificationList::StopEvents stop();
  DWORD status() const;
  // The play cursor trails the mixer's by the frames of the mix that were
  // read but are not yet heard, as `unheardOutputFrames()` counts them (none:
  // the mixer's own position). They are counted with the voice's lock held,
  // after its position is fixed: counted before, they could miss blocks the
  // mixer renders meanwhile, and the cursor would run ahead of what is heard.
  template <class UnheardFrames>
  void currentPosition(DWORD* play, DWORD* write, UnheardFrames unheardOutputFrames) const {
    std::lock_guard lock(mutex_);
    positionsLocked(play, write, play != nullptr ? unheardOutputFrames() : 0);
  }
  void currentPosition(DWORD* play, DWORD* write) const {
    currentPosition(play, write, [] { return uint32_t{0}; });
  }
  void setPosition(DWORD byte);
  void setFrequency(DWORD frequency);
  void setOutputRate(DWORD outputRate);
  // The voice's own gains (volume and pan); a 3D placement multiplies them.
  void setGains(StereoGain gains);
  // Refused (false) while playing.
  bool setNotifications(NotificationList& list);

  using Clock = std::chrono::steady_clock;

  // Mixing thread: adds up to `frames` (at most kMaxBlockFrames) frames to
  // the mix and collects the events it has to set. A device that plays in
  // real time gives the time the block is mixed at (`now`), which paces the
  // voice as blockDueAt() says; without it the voice is never held.
  void render(uint32_t frames, PlanarMix mix, SignalSink& sink,
              std::optional<Clock::time_point> now = std::nullopt);
  // Mixing thread, for a mix of this voice alone: when the block would come
  // out as the voice's own bytes (16-bit samples of the output's channels at
  // the output's rate, at unity gains, with no 3D placement, in one chunk
  // whose look-ahead stays inside a single pass), writes them to `destination` in
  // `format`, moves on as render() would, and returns true; otherwise does
  // nothing and returns false. The bytes are those render() and the
  // encoding would give.
  bool renderVerbatim(uint32_t frames, RenderFormat format, uint8_t* destination, SignalSink& sink,
                      std::optional<Clock::time_point> now = std::nullopt);
  // Mixing thread: when a block of `frames` frames may be mixed, or nothing
  // when at once. Once a notification position has been reached, the voice
  // reads into the frame of its next position (from where on the handler of
  // the first one refills) only when the time that the stretch between the
  // two takes to play, less one block (kMaxBlockFrames), has passed since
  // the block that reached the first one was mixed.
  std::optional<Clock::time_point> blockDueAt(uint32_t frames) const;

  static constexpr uint32_t kMaxBlockFrames = 1024;

 private:
  // The work buffer keeps source frames before the cursor (its history) and
  // fetches as many and one more after it, so that the voice's kernel, and
  // a 3D voice's Doppler kernels, can be used at any moment: a change of
  // frequency never restarts the filter. The history never falls below
  // kCommonKernelReach, so that retuning between common rates keeps the
  // buffer; retune() resizes it for wider kernels. Between history and
  // look-ahead lies room for at least kMinRoom fetched frames, and for twice
  // the history, so that moving the kept frames down stays cheap beside the
  // kernel's work.
  static constexpr uint32_t kMinRoom = 8192;

  struct WorkBuffers {
    std::vector<float> left;
    std::vector<float> right;  // empty for a mono source
    // The same frames as PCM, for a voice whose blocks are copied verbatim.
    std::vector<uint8_t> bytes;
    uint32_t history;
  };

  // How the source is stepped through in one block.
  struct Pitch {
    uint64_t step;  // 32.32 source frames per output frame
    const SincKernel* kernel;
    // The q of the ratio p/q that an ExactPhases kernel plays, 0 for any
    // other: positions are put back on its fractions after each chunk.
    uint32_t exactPhases = 0;
  };

  // Sets whichever of the two rates is given and picks the kernel for both.
  void retune(std::optional<DWORD> frequency, std::optional<DWORD> outputRate);
  static uint32_t HistoryFor(const SincKernel& kernel, const DopplerKernels* doppler);
  // Allocates: never under the lock.
  WorkBuffers makeWork(uint32_t history) const;
  // With the lock held: takes `fresh` as the work buffer, moving the fetched
  // frames over, and leaves the old one in it.
  void adoptWork(WorkBuffers& fresh);
  uint32_t lookahead() const { return history_ + 1; }
  // With the lock held.
  void positionsLocked(DWORD* play, DWORD* write, uint32_t queuedOutputFrames) const;
  uint32_t heardFrame(uint32_t queuedOutputFrames) const;
  // With the lock held: moves the gains towards the own gains times the
  // placement's, in a ramp when `smoothly`.
  void updateGains(bool smoothly);
  // With the lock held: the pitch at the voice's own frequency. The rates'
  // ExactPhases kernel plays while the position lies on its fractions: from
  // every start on, until a Doppler shift moves it off them. A change of
  // frequency while playing leaves the position off the new fractions, so it
  // builds no exact kernel; the next start fetches it.
  Pitch ownPitch() const;
  // With the lock held: takes in a block's placement.
  Pitch place(const SpatialRender& placement, bool starting);
  uint32_t chunkOutputs(uint32_t wanted, uint64_t step) const;
  // With the lock held: whether the block can be copied verbatim.
  bool playsVerbatim(uint32_t frames, const RenderFormat& format) const;
  void fetchUpTo(uint32_t fill);
  // Decodes `count` source frames from frame `position` of the ring's
  // passes (past the end of a single pass: silence) into the work buffer
  // from frame `into`.
  void fetchInto(uint64_t position, uint32_t into, uint32_t count);
  // Copies `count` ring frames from frame `position` of its passes as they
  // are; the frames lie inside a pass.
  void copyFrames(uint64_t position, uint32_t count, uint8_t* destination) const;
  // With the lock held: the work buffer's frames as floats again, after
  // verbatim blocks kept them as PCM.
  void decodeWorkBytes();
  // With the lock held: the work buffer's frames as PCM, for a verbatim block.
  void encodeWorkBytes();
  // Moves the cursor over `frames` frames; false when a single pass ended.
  bool advanceCursor(uint64_t frames);
  void discard(uint32_t frames);
  // Adds `count` outputs from `position` (32.32, in work buffer frames) at
  // the gains, ramping while a ramp runs.
  void addOutputs(uint64_t position, Pitch pitch, uint32_t count, PlanarMix target);
  void finishSinglePass();
  // With the lock held, after a block at `step`: takes in whether it
  // reached a position.
  void followNotifications(uint64_t reachedBefore, uint32_t frames, uint64_t step,
                           std::optional<Clock::time_point> now);

  const std::shared_ptr<const SampleStorage> storage_;
  const PcmLayout layout_;
  const uint32_t frames_;                         // whole frames in the ring
  const std::shared_ptr<SpatialSource> spatial_;  // null for a plain voice

  mutable std::mutex mutex_;
  bool playing_ = false;
  bool looping_ = false;
  bool restart_ = true;  // the work buffer no longer follows the cursor
  uint32_t cursor_ = 0;  // frame
  uint32_t fraction_ = 0;
  uint64_t played_ = 0;  // source frames the cursor moved since Play or a jump
  // The most of played_ that a play cursor has shown as heard so far.
  mutable uint64_t heardProgress_ = 0;
  DWORD frequency_;
  DWORD outputRate_;
  // Owned here, so that they live while the voice plays with them; only
  // retune() lets go of them, never render().
  SharedKernel kernel_;
  SharedKernel exact_;                       // null when the rates have no ExactPhases kernel
  std::shared_ptr<DopplerKernels> doppler_;  // null without spatial_
  StereoGain ownGains_{1.0f, 1.0f};
  StereoGain placedGains_{1.0f, 1.0f};
  GainRamp gains_;
  NotificationList notifications_;
  // When the block that reached the latest position was mixed, in this play
  // and since the latest jump (none before the first position is reached
  // and where no real-time device paces the mix), and the output frames
  // mixed since the cursor reached it.
  std::optional<Clock::time_point> notifiedAt_;
  uint64_t outputsSinceNotified_ = 0;

  // Source frames from cursor_ - history_ on, as floats; touched only by
  // render(), and by retune() when it resizes them.
  uint32_t history_ = 0;
  std::vector<float> workLeft_;
  std::vector<float> workRight_;
  uint32_t workFill_ = 0;
  // Frames [0, workFill_) of the work buffer are held in workBytes_ as PCM,
  // not as floats: the verbatim blocks never convert them, and a block that
  // mixes converts them first, to the floats that fetching them would have
  // given. They are copied where they are fetched: the ring's bytes behind
  // the cursor may be written anew meanwhile.
  bool workInBytes_ = false;
  std::vector<uint8_t> workBytes_;
  // One channel pair of unscaled outputs while a ramp runs.
  std::vector<float> rampLeft_ = std::vector<float>(kMaxBlockFrames);
  std::vector<float> rampRight_ = std::vector<float>(kMaxBlockFrames);
};

}  // namespace dsound
