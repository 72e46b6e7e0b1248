#include "platform/dsound/mix/voice.h"

#include <algorithm>
#include <cstring>

namespace dsound {
namespace {

uint64_t StepFor(DWORD frequency, DWORD outputRate) {
  return (uint64_t{frequency} << 32) / outputRate;
}

const SincKernel* KernelFor(DWORD frequency, DWORD outputRate) {
  return &KernelForRates(frequency, outputRate);
}

}  // namespace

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
  if (!playing_) restart_ = true;
  playing_ = true;
  looping_ = looping;
}

NotificationList::StopEvents Voice::stop() {
  std::lock_guard lock(mutex_);
  if (!playing_) return nullptr;
  playing_ = false;
  restart_ = true;
  return notifications_.stopEvents();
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
  if (write != nullptr) {
    // Everything the mixer has fetched is already heard as far as writers
    // are concerned: the first byte it has not read is the write cursor.
    uint32_t ahead = (playing_ && !restart_) ? workFill_ - kHistory : 0;
    *write = static_cast<DWORD>((uint64_t{cursor_} + ahead) % frames_) * blockAlign;
  }
}

void Voice::setPosition(DWORD byte) {
  std::lock_guard lock(mutex_);
  cursor_ = std::min<uint32_t>(byte / layout_.blockAlign(), frames_ - 1);
  fraction_ = 0;
  restart_ = true;
}

void Voice::setFrequency(DWORD frequency) {
  retune(frequency, std::nullopt);
}

void Voice::setOutputRate(DWORD outputRate) {
  retune(std::nullopt, outputRate);
}

void Voice::retune(std::optional<DWORD> frequency, std::optional<DWORD> outputRate) {
  // Building a kernel allocates, so it happens outside the lock; when the
  // rate this call keeps changed meanwhile, the kernel is picked again.
  for (;;) {
    DWORD newFrequency;
    DWORD newOutputRate;
    {
      std::lock_guard lock(mutex_);
      newFrequency = frequency.value_or(frequency_);
      newOutputRate = outputRate.value_or(outputRate_);
    }
    const SincKernel* kernel = KernelFor(newFrequency, newOutputRate);
    std::lock_guard lock(mutex_);
    if (frequency.value_or(frequency_) != newFrequency ||
        outputRate.value_or(outputRate_) != newOutputRate) {
      continue;
    }
    frequency_ = newFrequency;
    outputRate_ = newOutputRate;
    kernel_ = kernel;
    return;
  }
}

void Voice::setGains(StereoGain gains) {
  std::lock_guard lock(mutex_);
  const StereoGain target = gains_.target();
  if (gains.left == target.left && gains.right == target.right) return;
  // A stopped voice is silent: nothing to smooth.
  if (playing_) {
    gains_.rampTo(gains, GainRampFrames(outputRate_));
  } else {
    gains_.jumpTo(gains);
  }
}

bool Voice::setNotifications(NotificationList& list) {
  std::lock_guard lock(mutex_);
  if (playing_) return false;
  std::swap(notifications_, list);
  return true;
}

uint32_t Voice::chunkOutputs(uint32_t wanted, uint64_t step) const {
  // The fetched frames must fit the work buffer.
  const uint64_t room = uint64_t{kWorkFrames - kHistory - kLookahead} << 32;
  const uint64_t fit = (room - fraction_) / step;
  uint64_t outputs = std::min<uint64_t>(wanted, fit);
  if (!looping_) {
    // A single pass ends when the position reaches the end of the ring.
    const uint64_t toEnd = (uint64_t{frames_ - cursor_} << 32) - fraction_;
    outputs = std::min<uint64_t>(outputs, (toEnd + step - 1) / step);
  }
  return static_cast<uint32_t>(std::max<uint64_t>(outputs, 1));
}

void Voice::decodeInto(uint32_t firstFrame, uint32_t count) {
  const uint8_t* bytes = storage_->bytes() + size_t{firstFrame} * layout_.blockAlign();
  float* right = workRight_.empty() ? nullptr : workRight_.data() + workFill_;
  DecodeFrames(bytes, layout_, count, workLeft_.data() + workFill_, right);
  workFill_ += count;
}

void Voice::fetchUpTo(uint32_t fill) {
  while (workFill_ < fill) {
    const uint64_t position = uint64_t{cursor_} + (workFill_ - kHistory);
    const uint32_t wanted = fill - workFill_;
    if (looping_) {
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
  std::memmove(workLeft_.data(), workLeft_.data() + frames, kept * sizeof(float));
  if (!workRight_.empty()) {
    std::memmove(workRight_.data(), workRight_.data() + frames, kept * sizeof(float));
  }
  workFill_ = kept;
}

void Voice::finishSinglePass() {
  playing_ = false;
  restart_ = true;
  cursor_ = 0;
  fraction_ = 0;
  notifications_.markStop();
}

void Voice::addOutputs(uint64_t position, uint64_t step, uint32_t count, PlanarMix target) {
  const PlanarInput input{workLeft_.data(), workRight_.empty() ? nullptr : workRight_.data()};
  auto add = [&](uint64_t from, uint32_t outputs, StereoGain gain, PlanarMix into) {
    if (step == (uint64_t{1} << 32) && static_cast<uint32_t>(from) == 0) {
      CopyAdd(input, static_cast<uint32_t>(from >> 32), outputs, gain, into);
    } else {
      ResampleAdd(*kernel_, input, from, step, outputs, gain, into);
    }
  };
  const uint32_t ramped = std::min(count, gains_.remaining());
  if (ramped > 0) {
    // The inner loops take one gain per call: the ramp scales their
    // unscaled outputs.
    std::fill_n(rampLeft_.data(), ramped, 0.0f);
    std::fill_n(rampRight_.data(), ramped, 0.0f);
    add(position, ramped, StereoGain{1.0f, 1.0f}, PlanarMix{rampLeft_.data(), rampRight_.data()});
    gains_.addRamped(PlanarInput{rampLeft_.data(), rampRight_.data()}, ramped, target);
  }
  if (ramped < count) {
    add(position + ramped * step, count - ramped, gains_.target(),
        PlanarMix{target.left + ramped, target.right + ramped});
  }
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
    uint32_t done = 0;
    while (done < frames && playing_) {
      const uint32_t count = chunkOutputs(frames - done, step);
      const uint64_t end = fraction_ + count * step;
      const auto consumed = static_cast<uint32_t>(end >> 32);
      const auto lastCentre = static_cast<uint32_t>((fraction_ + (count - 1) * step) >> 32);
      fetchUpTo(kHistory + std::max(lastCentre + kLookahead, consumed));

      addOutputs((uint64_t{kHistory} << 32) + fraction_, step, count,
                 PlanarMix{mix.left + done, mix.right + done});
      fraction_ = static_cast<uint32_t>(end);
      done += count;
      if (!advanceCursor(consumed)) {
        finishSinglePass();
        break;
      }
      discard(consumed);
    }
  }
  notifications_.drainInto(sink);
}

}  // namespace dsound
