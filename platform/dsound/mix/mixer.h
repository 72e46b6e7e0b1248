#pragma once
// The software mixer: sums every playing voice, block by block, into the
// render format.
//
// Threads: render() and renderPaced() run on one mixing thread at a time
// (the device output's mixing thread, or the thread that resumes the device,
// the fallback clock or a test's advance). It holds the voice list's lock
// while it mixes a block; the other calls hold it only to swap in a list or
// a format they prepared outside it. Events are set after each block, with
// no lock held.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dsound/mix/gain_ramp.h"
#include "platform/dsound/mix/sample_conversion.h"
#include "platform/dsound/mix/signal_sink.h"
#include "platform/dsound/mix/voice.h"

namespace dsound {

class Mixer {
 public:
  explicit Mixer(RenderFormat format);

  void addVoice(std::shared_ptr<Voice> voice);
  void removeVoice(const Voice* voice);

  RenderFormat format() const;
  // Voices are retuned to the new rate on the caller's thread.
  void setFormat(RenderFormat format);

  // The primary buffer's volume and pan, applied to the whole mix.
  void setMasterGain(StereoGain gain);

  // Whether any voice is playing. Not on the mixing thread's hot path: it
  // asks every voice.
  bool anyPlaying() const;

  // Renders `frames` frames of format() into destination. Allocates nothing.
  void render(uint32_t frames, void* destination);
  // The same for a device that plays in real time, the time being `now`:
  // renders block by block until a block is not due yet (Voice::blockDueAt)
  // and returns the frames rendered; when fewer than `frames`, *resumeAt is
  // when the next block is due.
  uint32_t renderPaced(uint32_t frames, void* destination, Voice::Clock::time_point now,
                       Voice::Clock::time_point* resumeAt);

 private:
  using VoiceList = std::vector<std::shared_ptr<Voice>>;
  // The list is replaced whole, so that the mixing thread never waits for an
  // edit and never frees a voice.
  template <class Edit>
  void editVoices(Edit edit);
  void renderBlock(uint32_t frames, const RenderFormat& format, uint8_t* destination,
                   std::optional<Voice::Clock::time_point> now);
  // With listMutex_ held: a voice that plays alone at unity gains and at
  // the output's rate and sample format is copied, not mixed: the mix of
  // its samples would give them back unchanged.
  bool renderVerbatim(uint32_t frames, const RenderFormat& format, uint8_t* destination,
                      std::optional<Voice::Clock::time_point> now);
  std::optional<Voice::Clock::time_point> blockDueAt(uint32_t frames) const;
  // With listMutex_ held.
  void applyMasterGain(uint32_t frames);

  std::mutex editMutex_;  // one editor at a time
  mutable std::mutex listMutex_;
  VoiceList voices_;
  RenderFormat format_;
  GainRamp master_;

  // Mixing thread only.
  std::array<float, Voice::kMaxBlockFrames> mixLeft_{};
  std::array<float, Voice::kMaxBlockFrames> mixRight_{};
  SignalSink sink_;
};

}  // namespace dsound
