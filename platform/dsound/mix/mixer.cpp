/*
 * Sums the voices into a planar float block, applies the master gain and encodes the result in the
 * output format, in blocks of at most Voice::kMaxBlockFrames. render() produces everything asked
 * for, while renderPaced() stops before a block that is not due yet. editMutex_ serializes changes
 * to the voice list and format and is taken before listMutex_, which guards what a block reads.
 * sink_ is passed to the voices and fired after each block, once listMutex_ is free.
 */
#include "platform/dsound/mix/mixer.h"

#include <algorithm>

namespace dsound {

Mixer::Mixer(RenderFormat format) : format_(format) {}

template <class Edit>
void Mixer::editVoices(Edit edit) {
  std::lock_guard editing(editMutex_);
  // Only editors change the list, and they hold editMutex_: reading it here
  // needs no other lock.
  VoiceList next = voices_;
  edit(next);
  {
    std::lock_guard lock(listMutex_);
    // Rendering waits only for this swap, not for the copy or the edit. The old list is destroyed
    // after listMutex_ is released, along with a removed voice that has no other owner.
    voices_.swap(next);
  }
}

void Mixer::addVoice(std::shared_ptr<Voice> voice) {
  // editMutex_ is held for the whole edit, so a concurrent setFormat() either ran before and its
  // rate is read here, or runs later and finds the voice in the list.
  editVoices([&](VoiceList& list) {
    // The voice may have been made for a rate that has changed since.
    voice->setOutputRate(format_.rate);
    list.push_back(std::move(voice));
  });
}

void Mixer::removeVoice(const Voice* voice) {
  editVoices([&](VoiceList& list) {
    std::erase_if(list, [&](const auto& entry) { return entry.get() == voice; });
  });
}

RenderFormat Mixer::format() const {
  std::lock_guard lock(listMutex_);
  return format_;
}

void Mixer::setFormat(RenderFormat format) {
  std::lock_guard editing(editMutex_);
  {
    std::lock_guard lock(listMutex_);
    format_ = format;
  }
  // Still under editMutex_, so the list cannot change during the loop although listMutex_ is free.
  for (const auto& voice : voices_) voice->setOutputRate(format.rate);
}

void Mixer::setMasterGain(StereoGain gain) {
  // Asked before the lock: anyPlaying() takes it too.
  const bool audible = anyPlaying();
  std::lock_guard lock(listMutex_);
  const StereoGain target = master_.target();
  // Compared with the ramp's end, not the present gain, so that setting the same value again does
  // not restart a running ramp.
  if (gain.left == target.left && gain.right == target.right) return;
  if (audible) {
    master_.rampTo(gain, GainRampFrames(format_.rate));
  } else {
    master_.jumpTo(gain);
  }
}

bool Mixer::anyPlaying() const {
  std::lock_guard lock(listMutex_);
  return std::any_of(voices_.begin(), voices_.end(),
                     [](const auto& voice) { return voice->status() != 0; });
}

void Mixer::applyMasterGain(uint32_t frames) {
  // With 100 frames of ramp left and a block of 256, the ramp scales frames 0 to 99 and the loop
  // below scales 100 to 255 by the target gain.
  const uint32_t ramped = std::min(frames, master_.remaining());
  if (ramped > 0) master_.scaleRamped(ramped, PlanarMix{mixLeft_.data(), mixRight_.data()});
  const StereoGain gain = master_.target();
  if (gain.left == 1.0f && gain.right == 1.0f) return;
  for (uint32_t i = ramped; i < frames; ++i) {
    mixLeft_[i] *= gain.left;
    mixRight_[i] *= gain.right;
  }
}

bool Mixer::renderVerbatim(uint32_t frames, const RenderFormat& format, uint8_t* destination,
                           std::optional<Voice::Clock::time_point> now) {
  // Needs listMutex_ held. Skips the float mix only for a single voice under a steady master gain
  // of 1; on false the caller mixes the block in full.
  if (voices_.size() != 1 || master_.remaining() != 0) return false;
  const StereoGain master = master_.target();
  return master.left == 1.0f && master.right == 1.0f &&
         voices_.front()->renderVerbatim(frames, format, destination, sink_, now);
}

void Mixer::renderBlock(uint32_t frames, const RenderFormat& format, uint8_t* destination,
                        std::optional<Voice::Clock::time_point> now) {
  {
    std::lock_guard lock(listMutex_);
    if (!renderVerbatim(frames, format, destination, now)) {
      std::fill_n(mixLeft_.begin(), frames, 0.0f);
      std::fill_n(mixRight_.begin(), frames, 0.0f);
      const PlanarMix mix{mixLeft_.data(), mixRight_.data()};
      for (const auto& voice : voices_) voice->render(frames, mix, sink_, now);
      applyMasterGain(frames);
      EncodeFrames(mixLeft_.data(), mixRight_.data(), frames, format, destination);
    }
  }
  // Outside the lock, so that code reacting to it can call methods that take listMutex_.
  sink_.fire();
}

void Mixer::render(uint32_t frames, void* destination) {
  auto* out = static_cast<uint8_t*>(destination);
  // The caller sized the destination for the format of this moment; a
  // format change during the call must not make a later block wider.
  const RenderFormat format = this->format();
  while (frames > 0) {
    const uint32_t block = std::min(frames, Voice::kMaxBlockFrames);
    renderBlock(block, format, out, std::nullopt);
    out += size_t{block} * format.bytesPerFrame();
    frames -= block;
  }
}

std::optional<Voice::Clock::time_point> Mixer::blockDueAt(uint32_t frames) const {
  std::lock_guard lock(listMutex_);
  std::optional<Voice::Clock::time_point> due;
  for (const auto& voice : voices_) {
    const auto voiceDue = voice->blockDueAt(frames);
    // Keeps the latest time, as a block needs all its voices: with voices due at 10 and 14 ms, the
    // block is due at 14. A voice that reports no time does not delay it.
    if (voiceDue && (!due || *voiceDue > *due)) due = voiceDue;
  }
  return due;
}

uint32_t Mixer::renderPaced(uint32_t frames, void* destination, Voice::Clock::time_point now,
                            Voice::Clock::time_point* resumeAt) {
  auto* out = static_cast<uint8_t*>(destination);
  const RenderFormat format = this->format();
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t block = std::min(frames - done, Voice::kMaxBlockFrames);
    // Asked anew for each block, since rendering one can move the next due time. A block due
    // exactly at `now` is rendered; *resumeAt is written only when stopping early, and the return
    // value then counts the frames already in the destination.
    if (const auto due = blockDueAt(block); due && *due > now) {
      *resumeAt = *due;
      return done;
    }
    renderBlock(block, format, out, now);
    out += size_t{block} * format.bytesPerFrame();
    done += block;
  }
  return done;
}

}  // namespace dsound
