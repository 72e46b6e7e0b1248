/*
 * Plays one ring of PCM frames into the mix, resampled from its own frequency to the output rate.
 * Each render decodes frames from storage into a float work buffer, mixes a chunk from there,
 * moves the cursor and drops what was consumed. In the work buffer, index kHistory is the frame at
 * cursor_, and the frames before it are history for the kernel. One mutex guards the state shared
 * by the control calls and render; restart_ tells the next render to throw the buffered frames
 * away.
 */
#include "platform/dsound/voice.h"

#include <algorithm>
#include <cstring>

namespace dsound {
namespace {

// The step is input frames per output frame in 32.32 fixed point. 22050 Hz into 44100 Hz gives
// 0x80000000, half a frame; equal rates give exactly 1 << 32, which render tests for.
uint64_t StepFor(DWORD frequency, DWORD outputRate) {
  return (uint64_t{frequency} << 32) / outputRate;
}

const SincKernel* KernelFor(DWORD frequency, DWORD outputRate) {
  return &KernelForRates(frequency, outputRate);
}

}  // namespace

// The parameter is moved from first, so frames_ is computed from the member storage_. An
// incomplete last frame is not counted. An empty workRight_ marks a mono voice from here on.
Voice::Voice(std::shared_ptr<const SampleStorage> storage, PcmLayout layout, DWORD frequency,
             DWORD outputRate)
    : storage_(std::move(storage)),
      layout_(layout),
      frames_(storage_->size() / layout.blockAlign()),
      frequency_(frequency),
      outputRate_(outputRate),
      kernel_(KernelFor(frequency, outputRate)),
      workLeft_(kWorkFrames),
      workRight_(layout.channels == 2 ? kWorkFrames : 0) {}

void Voice::play(bool looping) {
  std::lock_guard lock(mutex_);
  // A voice that is already playing keeps its position and buffered frames; only the looping flag
  // changes.
  if (!playing_) restart_ = true;
  playing_ = true;
  looping_ = looping;
}

// The cursor stays where it is, so a later play goes on from there. The stop events go back to the
// caller, who gets them after the lock is released; an idle voice yields none.
std::vector<HANDLE> Voice::stop() {
  std::vector<HANDLE> events;
  std::lock_guard lock(mutex_);
  if (!playing_) return events;
  playing_ = false;
  restart_ = true;
  events = notifications_.stopEvents();
  return events;
}

DWORD Voice::status() const {
  std::lock_guard lock(mutex_);
  if (!playing_) return 0;
  return DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0);
}

void Voice::currentPosition(DWORD* play, DWORD* write) const {
  std::lock_guard lock(mutex_);
  const DWORD blockAlign = layout_.blockAlign();
  if (play != nullptr) *play = cursor_ * blockAlign;
  // With 1000 frames of 4 bytes, the cursor at 990 and 20 frames fetched ahead, the write cursor
  // wraps to frame 10, byte 40.
  if (write != nullptr) {
    // Everything the mixer has fetched is already heard as far as writers
    // are concerned: the first byte it has not read is the write cursor.
    uint32_t ahead = (playing_ && !restart_) ? workFill_ - kHistory : 0;
    *write = static_cast<DWORD>((uint64_t{cursor_} + ahead) % frames_) * blockAlign;
  }
}

void Voice::setPosition(DWORD byte) {
  std::lock_guard lock(mutex_);
  // Rounds down to a whole frame and clamps to the last one: byte 10 with 4-byte frames is frame
  // 2. The ring must hold at least one frame.
  cursor_ = std::min<uint32_t>(byte / layout_.blockAlign(), frames_ - 1);
  fraction_ = 0;
  restart_ = true;
}

void Voice::setFrequency(DWORD frequency) {
  // Building a kernel allocates, so it happens outside the lock; when the
  // output rate changed meanwhile, the kernel is picked again.
  for (;;) {
    DWORD outputRate;
    {
      std::lock_guard lock(mutex_);
      outputRate = outputRate_;
    }
    const SincKernel* kernel = KernelFor(frequency, outputRate);
    std::lock_guard lock(mutex_);
    if (outputRate_ != outputRate) continue;
    frequency_ = frequency;
    kernel_ = kernel;
    return;
  }
}

void Voice::setOutputRate(DWORD outputRate) {
  // Mirrors setFrequency: here the frequency is what may change while the kernel is built, and
  // then the choice is repeated.
  for (;;) {
    DWORD frequency;
    {
      std::lock_guard lock(mutex_);
      frequency = frequency_;
    }
    const SincKernel* kernel = KernelFor(frequency, outputRate);
    std::lock_guard lock(mutex_);
    if (frequency_ != frequency) continue;
    outputRate_ = outputRate;
    kernel_ = kernel;
    return;
  }
}

void Voice::setGains(StereoGain gains) {
  std::lock_guard lock(mutex_);
  gains_ = gains;
}

// Refused while playing. On success the list comes back holding the previous notifications.
bool Voice::setNotifications(NotificationList& list) {
  std::lock_guard lock(mutex_);
  if (playing_) return false;
  std::swap(notifications_, list);
  return true;
}

uint32_t Voice::chunkOutputs(uint32_t wanted, uint64_t step) const {
  // The fetched frames must fit the work buffer.
  const uint64_t room = uint64_t{kWorkFrames - kHistory - kLookahead} << 32;
  // The step must not be zero. The result is how many steps fit before the consumed frames exceed
  // the room.
  const uint64_t fit = (room - fraction_) / step;
  uint64_t outputs = std::min<uint64_t>(wanted, fit);
  if (!looping_) {
    // A single pass ends when the position reaches the end of the ring.
    const uint64_t toEnd = (uint64_t{frames_ - cursor_} << 32) - fraction_;
    // Rounded up so that the last output's step reaches the end. With 10 frames left and a step of
    // 1.5, 7 outputs are made, the last at 9.0, and the position ends at 10.5.
    outputs = std::min<uint64_t>(outputs, (toEnd + step - 1) / step);
  }
  return static_cast<uint32_t>(std::max<uint64_t>(outputs, 1));
}

// Appends at workFill_, keeping both channels level. The run must not cross the end of the ring.
void Voice::decodeInto(uint32_t firstFrame, uint32_t count) {
  const uint8_t* bytes = storage_->bytes() + size_t{firstFrame} * layout_.blockAlign();
  float* right = workRight_.empty() ? nullptr : workRight_.data() + workFill_;
  DecodeFrames(bytes, layout_, count, workLeft_.data() + workFill_, right);
  workFill_ += count;
}

void Voice::fetchUpTo(uint32_t fill) {
  while (workFill_ < fill) {
    // The next ring frame to fetch is the cursor plus what is already buffered ahead of it.
    const uint64_t position = uint64_t{cursor_} + (workFill_ - kHistory);
    const uint32_t wanted = fill - workFill_;
    if (looping_) {
      // A fetch across the end takes two rounds: in a ring of 100 frames, 10 frames from 95 are
      // decoded as 95 to 99, then 0 to 4.
      const auto frame = static_cast<uint32_t>(position % frames_);
      decodeInto(frame, std::min(wanted, frames_ - frame));
    } else if (position < frames_) {
      decodeInto(static_cast<uint32_t>(position),
                 std::min<uint32_t>(wanted, static_cast<uint32_t>(frames_ - position)));
    } else {
      // After the end of a single pass comes silence.
      std::fill_n(workLeft_.data() + workFill_, wanted, 0.0f);
      if (!workRight_.empty()) std::fill_n(workRight_.data() + workFill_, wanted, 0.0f);
      workFill_ = fill;
    }
  }
}

// Returns false when a single pass has ended. In a looping ring of 100 frames, moving 25 from 90
// marks 90 to 100, then the wrap, then 0 to 15. Landing exactly on the end also wraps, so cursor_
// stays below frames_.
bool Voice::advanceCursor(uint64_t frames) {
  const DWORD blockAlign = layout_.blockAlign();
  while (frames > 0) {
    const uint32_t toEnd = frames_ - cursor_;
    if (frames < toEnd) {
      const auto next = static_cast<uint32_t>(cursor_ + frames);
      notifications_.markCrossed(cursor_ * blockAlign, next * blockAlign);
      cursor_ = next;
      return true;
    }
    notifications_.markCrossed(cursor_ * blockAlign, frames_ * blockAlign);
    frames -= toEnd;
    cursor_ = 0;
    if (!looping_) return false;
    notifications_.markWrap();
  }
  return true;
}

void Voice::discard(uint32_t frames) {
  const uint32_t kept = workFill_ - frames;
  // The ranges can overlap, hence memmove. Afterwards the frame at the new cursor is at kHistory
  // again.
  std::memmove(workLeft_.data(), workLeft_.data() + frames, kept * sizeof(float));
  if (!workRight_.empty()) {
    std::memmove(workRight_.data(), workRight_.data() + frames, kept * sizeof(float));
  }
  workFill_ = kept;
}

// Unlike stop, this rewinds to the start, and its stop notification goes out through the sink at
// the end of render.
void Voice::finishSinglePass() {
  playing_ = false;
  restart_ = true;
  cursor_ = 0;
  fraction_ = 0;
  notifications_.markStop();
}

void Voice::render(uint32_t frames, PlanarMix mix, SignalSink& sink) {
  std::lock_guard lock(mutex_);
  if (playing_) {
    storage_->acquire();
    if (restart_) {
      // Playing starts from silence, not from whatever preceded the cursor.
      std::fill_n(workLeft_.data(), kHistory, 0.0f);
      if (!workRight_.empty()) std::fill_n(workRight_.data(), kHistory, 0.0f);
      workFill_ = kHistory;
      restart_ = false;
    }
    const uint64_t step = StepFor(frequency_, outputRate_);
    const PlanarInput input{workLeft_.data(), workRight_.empty() ? nullptr : workRight_.data()};
    uint32_t done = 0;
    while (done < frames && playing_) {
      const uint32_t count = chunkOutputs(frames - done, step);
      // From fraction 0.5, 3 outputs at step 0.75 end at 2.75: 2 frames are consumed and 0.75
      // stays as the fraction. The last output is centred on frame 2.
      const uint64_t end = fraction_ + count * step;
      const auto consumed = static_cast<uint32_t>(end >> 32);
      const auto lastCentre = static_cast<uint32_t>((fraction_ + (count - 1) * step) >> 32);
      // The last output needs its lookahead, but a large step can consume more than that. Fetching
      // at least the consumed frames leaves discard a full history.
      fetchUpTo(kHistory + std::max(lastCentre + kLookahead, consumed));

      const PlanarMix target{mix.left + done, mix.right + done};
      if (step == (uint64_t{1} << 32) && fraction_ == 0) {
        CopyAdd(input, kHistory, count, gains_, target);
      } else {
        ResampleAdd(*kernel_, input, (uint64_t{kHistory} << 32) + fraction_, step, count, gains_,
                    target);
      }
      // Stored before the cursor moves, because finishSinglePass resets the fraction to zero.
      fraction_ = static_cast<uint32_t>(end);
      done += count;
      if (!advanceCursor(consumed)) {
        finishSinglePass();
        break;
      }
      discard(consumed);
    }
  }
  // Also runs when the voice is idle, with the mutex still held.
  notifications_.drainInto(sink);
}

}  // namespace dsound
