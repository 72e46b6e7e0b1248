#include "platform/dsound/mix/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace dsound {
namespace {

// A ring's bytes are shared with their writers by the buffer API's contract,
// not by a lock: a writer keeps out of what the mixer reads, as a real
// device's pacing and the render's order see to. The tests' virtual output
// renders as far ahead as a test asks, and some tests (and the soaks of
// random commands) let it read a half the notification thread is refilling:
// the mix then plays a glitch, which is what they accept. ThreadSanitizer
// never sees the mix's own reads of those bytes (the compiler expands the
// conversion's bounded copy after instrumenting it); the verbatim copy's
// reads are left out of its view in the same way, on purpose.
class RingReads {
 public:
#if defined(__SANITIZE_THREAD__)
  RingReads() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  }
  ~RingReads() {
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#else
  RingReads() {}
#endif
  RingReads(const RingReads&) = delete;
  RingReads& operator=(const RingReads&) = delete;
};

uint64_t StepFor(DWORD frequency, DWORD outputRate) {
  return (uint64_t{frequency} << 32) / outputRate;
}

// On the exact path, the step and the fractions k/q are rounded up: a chunk
// (at most kMaxBlockFrames outputs) then overshoots the exact position by
// fewer units of 2^-32 than it has outputs, far less than 1/q, so that the
// frame it ends in is the exact one and the nearest fraction k/q is its own.
uint64_t ExactStepFor(DWORD frequency, DWORD outputRate) {
  return ((uint64_t{frequency} << 32) + outputRate - 1) / outputRate;
}

// The fraction k/q nearest to `fraction`, rounded up; k = q (the next frame)
// counts as k = 0.
uint32_t OnExactPhase(uint32_t fraction, uint32_t q) {
  const uint64_t phase = ((uint64_t{fraction} * q + 0x80000000u) >> 32) % q;
  return static_cast<uint32_t>(((phase << 32) + q - 1) / q);
}

constexpr uint64_t kUnitStep = uint64_t{1} << 32;

StereoGain Times(StereoGain a, StereoGain b) {
  return {a.left * b.left, a.right * b.right};
}

bool Same(StereoGain a, StereoGain b) {
  return a.left == b.left && a.right == b.right;
}

}  // namespace

Voice::Voice(std::shared_ptr<const SampleStorage> storage, PcmLayout layout, DWORD frequency,
             DWORD outputRate, std::shared_ptr<SpatialSource> spatial)
    : storage_(std::move(storage)),
      layout_(layout),
      frames_(storage_->size() / layout.blockAlign()),
      spatial_(std::move(spatial)),
      frequency_(frequency),
      outputRate_(outputRate),
      kernel_(KernelForRates(frequency, outputRate)),
      exact_(ExactKernelForRates(frequency, outputRate)),
      doppler_(spatial_ ? DopplerKernels::For(frequency, outputRate) : nullptr) {
  WorkBuffers work = makeWork(HistoryFor(*kernel_, doppler_.get()));
  history_ = work.history;
  workLeft_ = std::move(work.left);
  workRight_ = std::move(work.right);
  workBytes_ = std::move(work.bytes);
}

uint32_t Voice::HistoryFor(const SincKernel& kernel, const DopplerKernels* doppler) {
  const int widest = std::max(kernel.reach(), doppler != nullptr ? doppler->widestReach() : 0);
  return static_cast<uint32_t>(std::max(kCommonKernelReach, widest));
}

Voice::WorkBuffers Voice::makeWork(uint32_t history) const {
  const uint32_t frames = history + std::max(kMinRoom, 2 * history) + history + 1;
  return {std::vector<float>(frames), std::vector<float>(layout_.channels == 2 ? frames : 0),
          std::vector<uint8_t>(size_t{frames} * layout_.blockAlign()), history};
}

void Voice::adoptWork(WorkBuffers& fresh) {
  if (workInBytes_) decodeWorkBytes();
  if (!restart_) {
    // The fetched frames keep their place relative to the cursor: a longer
    // history starts with silence, and what no longer fits is fetched again.
    const uint32_t from = history_ > fresh.history ? history_ - fresh.history : 0;
    const uint32_t to = fresh.history > history_ ? fresh.history - history_ : 0;
    const auto count = std::min<uint32_t>(workFill_ - from, fresh.left.size() - to);
    auto move = [&](const std::vector<float>& old, std::vector<float>& into) {
      std::fill_n(into.data(), to, 0.0f);
      std::copy_n(old.data() + from, count, into.data() + to);
    };
    move(workLeft_, fresh.left);
    if (!workRight_.empty()) move(workRight_, fresh.right);
    workFill_ = to + count;
  }
  std::swap(workLeft_, fresh.left);
  std::swap(workRight_, fresh.right);
  std::swap(workBytes_, fresh.bytes);
  std::swap(history_, fresh.history);
}

void Voice::play(bool looping) {
  // A retune while playing leaves the exact kernel out (the position is off
  // its fractions until the voice starts again); a start fetches it, outside
  // the lock, and the kernel it displaces goes after the lock.
  SharedKernel exact;
  DWORD frequency;
  DWORD outputRate;
  bool fetch;
  {
    std::lock_guard lock(mutex_);
    fetch = !playing_ && !exact_;
    frequency = frequency_;
    outputRate = outputRate_;
  }
  if (fetch) exact = ExactKernelForRates(frequency, outputRate);
  std::lock_guard lock(mutex_);
  if (!playing_) {
    restart_ = true;
    played_ = 0;
    heardProgress_ = 0;
    notifiedAt_.reset();
    if (!exact_ && frequency == frequency_ && outputRate == outputRate_) exact_.swap(exact);
  }
  playing_ = true;
  looping_ = looping;
}

NotificationList::StopEvents Voice::stop() {
  std::lock_guard lock(mutex_);
  if (!playing_) return nullptr;
  playing_ = false;
  restart_ = true;
  notifiedAt_.reset();
  return notifications_.stopEvents();
}

DWORD Voice::status() const {
  std::lock_guard lock(mutex_);
  if (!playing_) return 0;
  return DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0);
}

void Voice::positionsLocked(DWORD* play, DWORD* write, uint32_t queuedOutputFrames) const {
  const DWORD blockAlign = layout_.blockAlign();
  if (play != nullptr) *play = heardFrame(queuedOutputFrames) * blockAlign;
  if (write != nullptr) {
    // Everything the mixer has fetched is already heard as far as writers
    // are concerned: the first byte it has not read is the write cursor.
    uint32_t ahead = (playing_ && !restart_) ? workFill_ - history_ : 0;
    *write = static_cast<DWORD>((uint64_t{cursor_} + ahead) % frames_) * blockAlign;
  }
}

uint32_t Voice::heardFrame(uint32_t queuedOutputFrames) const {
  if (!playing_) return cursor_;
  // What is queued was read at the voice's own pace; it never reaches back
  // before the frame that playing or the last jump started from.
  const uint64_t step = (uint64_t{frequency_} << 32) / outputRate_;
  const uint64_t behind = std::min((uint64_t{queuedOutputFrames} * step) >> 32, played_);
  // The count of what is queued can lag the voice by the block being mixed,
  // and after a rise of the frequency it is converted at the new one: the
  // cursor then waits where it was read last rather than going back.
  heardProgress_ = std::max(heardProgress_, played_ - behind);
  const uint64_t trailing = played_ - heardProgress_;
  return static_cast<uint32_t>((uint64_t{cursor_} + frames_ - trailing % frames_) % frames_);
}

void Voice::setPosition(DWORD byte) {
  std::lock_guard lock(mutex_);
  played_ = 0;
  heardProgress_ = 0;
  cursor_ = std::min<uint32_t>(byte / layout_.blockAlign(), frames_ - 1);
  fraction_ = 0;
  restart_ = true;
  notifiedAt_.reset();
}

void Voice::setFrequency(DWORD frequency) {
  retune(frequency, std::nullopt);
}

void Voice::setOutputRate(DWORD outputRate) {
  retune(std::nullopt, outputRate);
}

void Voice::retune(std::optional<DWORD> frequency, std::optional<DWORD> outputRate) {
  // Building a kernel and resizing the work buffer allocate, so both happen
  // outside the lock; when the rate this call keeps changed meanwhile, or
  // another call resized the buffer, it starts again. The old buffer and
  // kernels are swapped out under the lock and let go after it, here: the
  // audio thread never holds the last owner of a kernel.
  for (;;) {
    DWORD newFrequency;
    DWORD newOutputRate;
    uint32_t history;
    bool playing;
    {
      std::lock_guard lock(mutex_);
      newFrequency = frequency.value_or(frequency_);
      newOutputRate = outputRate.value_or(outputRate_);
      history = history_;
      playing = playing_;
    }
    SharedKernel kernel = KernelForRates(newFrequency, newOutputRate);
    SharedKernel exact = playing ? nullptr : ExactKernelForRates(newFrequency, newOutputRate);
    std::shared_ptr<DopplerKernels> doppler =
        spatial_ ? DopplerKernels::For(newFrequency, newOutputRate) : nullptr;
    const uint32_t wanted = HistoryFor(*kernel, doppler.get());
    std::optional<WorkBuffers> work;
    if (wanted != history) work = makeWork(wanted);
    std::lock_guard lock(mutex_);
    if (frequency.value_or(frequency_) != newFrequency ||
        outputRate.value_or(outputRate_) != newOutputRate || history_ != history) {
      continue;
    }
    frequency_ = newFrequency;
    outputRate_ = newOutputRate;
    kernel_.swap(kernel);
    exact_.swap(exact);
    doppler_.swap(doppler);
    if (work) adoptWork(*work);
    return;
  }
}

void Voice::setGains(StereoGain gains) {
  std::lock_guard lock(mutex_);
  ownGains_ = gains;
  // A stopped voice is silent: nothing to smooth.
  updateGains(playing_);
}

void Voice::updateGains(bool smoothly) {
  // Times {1, 1} is exact: a voice without a placement keeps its own gains.
  const StereoGain gains = Times(ownGains_, placedGains_);
  if (Same(gains, gains_.target())) return;
  if (smoothly) {
    gains_.rampTo(gains, GainRampFrames(outputRate_));
  } else {
    gains_.jumpTo(gains);
  }
}

Voice::Pitch Voice::ownPitch() const {
  if (exact_ && OnExactPhase(fraction_, exact_->exactPhases) == fraction_) {
    return {ExactStepFor(frequency_, outputRate_), exact_.get(), exact_->exactPhases};
  }
  return {StepFor(frequency_, outputRate_), kernel_.get()};
}

Voice::Pitch Voice::place(const SpatialRender& placement, bool starting) {
  placedGains_ = placement.gain;
  // A voice that starts comes from silence: it starts at its placed level.
  updateGains(!starting);
  if (placement.frequencyRatio == 1.0) return ownPitch();
  // The shifted frequency stays within what a buffer may be set to.
  const double shifted =
      std::clamp(frequency_ * placement.frequencyRatio, static_cast<double>(DSBFREQUENCY_MIN),
                 static_cast<double>(DSBFREQUENCY_MAX));
  const auto step = static_cast<uint64_t>(std::llround(shifted / outputRate_ * 0x1p32));
  return {step, &doppler_->kernelFor(shifted / frequency_)};
}

bool Voice::setNotifications(NotificationList& list) {
  std::lock_guard lock(mutex_);
  if (playing_) return false;
  std::swap(notifications_, list);
  return true;
}

uint32_t Voice::chunkOutputs(uint32_t wanted, uint64_t step) const {
  // The fetched frames must fit the work buffer.
  const auto workFrames = static_cast<uint32_t>(workLeft_.size());
  const uint64_t room = uint64_t{workFrames - history_ - lookahead()} << 32;
  const uint64_t fit = (room - fraction_) / step;
  uint64_t outputs = std::min<uint64_t>(wanted, fit);
  if (!looping_) {
    // A single pass ends when the position reaches the end of the ring.
    const uint64_t toEnd = (uint64_t{frames_ - cursor_} << 32) - fraction_;
    outputs = std::min<uint64_t>(outputs, (toEnd + step - 1) / step);
  }
  return static_cast<uint32_t>(std::max<uint64_t>(outputs, 1));
}

void Voice::fetchInto(uint64_t position, uint32_t into, uint32_t count) {
  float* right = workRight_.empty() ? nullptr : workRight_.data();
  while (count > 0) {
    uint32_t piece = count;
    if (looping_ || position < frames_) {
      const auto frame = static_cast<uint32_t>(position % frames_);
      piece = std::min(count, frames_ - frame);
      DecodeFrames(storage_->bytes() + size_t{frame} * layout_.blockAlign(), layout_, piece,
                   workLeft_.data() + into, right != nullptr ? right + into : nullptr);
    } else {
      // After the end of a single pass comes silence.
      std::fill_n(workLeft_.data() + into, piece, 0.0f);
      if (right != nullptr) std::fill_n(right + into, piece, 0.0f);
    }
    position += piece;
    into += piece;
    count -= piece;
  }
}

void Voice::fetchUpTo(uint32_t fill) {
  if (workFill_ >= fill) return;
  fetchInto(uint64_t{cursor_} + (workFill_ - history_), workFill_, fill - workFill_);
  workFill_ = fill;
}

void Voice::copyFrames(uint64_t position, uint32_t count, uint8_t* destination) const {
  const RingReads reads;
  const size_t blockAlign = layout_.blockAlign();
  while (count > 0) {
    const auto frame = static_cast<uint32_t>(position % frames_);
    const uint32_t piece = std::min(count, frames_ - frame);
    std::memcpy(destination, storage_->bytes() + frame * blockAlign, piece * blockAlign);
    destination += piece * blockAlign;
    position += piece;
    count -= piece;
  }
}

void Voice::decodeWorkBytes() {
  DecodeFrames(workBytes_.data(), layout_, workFill_, workLeft_.data(),
               workRight_.empty() ? nullptr : workRight_.data());
  workInBytes_ = false;
}

void Voice::encodeWorkBytes() {
  // Every float in the work buffer is a 16-bit sample or silence, which the
  // encoding gives back exactly.
  const float* left = workLeft_.data();
  EncodeFrames(left, workRight_.empty() ? left : workRight_.data(), workFill_,
               RenderFormat{outputRate_, layout_.channels, SampleType::S16}, workBytes_.data());
  workInBytes_ = true;
}

bool Voice::advanceCursor(uint64_t frames) {
  const DWORD blockAlign = layout_.blockAlign();
  played_ += frames;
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
  notifiedAt_.reset();
  cursor_ = 0;
  fraction_ = 0;
  notifications_.markStop();
}

void Voice::addOutputs(uint64_t position, Pitch pitch, uint32_t count, PlanarMix target) {
  const PlanarInput input{workLeft_.data(), workRight_.empty() ? nullptr : workRight_.data()};
  const uint64_t step = pitch.step;
  auto add = [&](uint64_t from, uint32_t outputs, StereoGain gain, PlanarMix into) {
    if (step == (uint64_t{1} << 32) && static_cast<uint32_t>(from) == 0) {
      CopyAdd(input, static_cast<uint32_t>(from >> 32), outputs, gain, into);
    } else {
      ResampleAdd(*pitch.kernel, input, from, step, outputs, gain, into);
    }
  };
  const uint32_t ramped = std::min(count, gains_.remaining());
  if (ramped > 0) {
    // The inner loops take one gain per call: the ramp scales their
    // unscaled outputs, a mono source's once for both sides.
    float* rampRight = input.right != nullptr ? rampRight_.data() : nullptr;
    std::fill_n(rampLeft_.data(), ramped, 0.0f);
    if (rampRight != nullptr) std::fill_n(rampRight, ramped, 0.0f);
    add(position, ramped, StereoGain{1.0f, 1.0f}, PlanarMix{rampLeft_.data(), rampRight});
    gains_.addRamped(PlanarInput{rampLeft_.data(), rampRight}, ramped, target);
  }
  if (ramped < count) {
    add(position + ramped * step, count - ramped, gains_.target(),
        PlanarMix{target.left + ramped, target.right + ramped});
  }
}

void Voice::render(uint32_t frames, PlanarMix mix, SignalSink& sink,
                   std::optional<Clock::time_point> now) {
  // Asked before the voice's lock, so that the two sets of locks never nest.
  std::optional<SpatialRender> placement;
  if (spatial_) placement = spatial_->placement();
  std::lock_guard lock(mutex_);
  if (playing_) {
    const uint64_t reachedBefore = notifications_.positionsReached();
    storage_->acquire();
    if (workInBytes_) decodeWorkBytes();
    const bool starting = restart_;
    if (restart_) {
      // Playing starts from silence, not from whatever preceded the cursor.
      std::fill_n(workLeft_.data(), history_, 0.0f);
      if (!workRight_.empty()) std::fill_n(workRight_.data(), history_, 0.0f);
      workFill_ = history_;
      restart_ = false;
      if (exact_) fraction_ = OnExactPhase(fraction_, exact_->exactPhases);
    }
    const Pitch pitch = placement ? place(*placement, starting) : ownPitch();
    const uint64_t step = pitch.step;
    uint32_t done = 0;
    while (done < frames && playing_) {
      const uint32_t count = chunkOutputs(frames - done, step);
      const uint64_t end = fraction_ + count * step;
      const auto consumed = static_cast<uint32_t>(end >> 32);
      const auto lastCentre = static_cast<uint32_t>((fraction_ + (count - 1) * step) >> 32);
      fetchUpTo(history_ + std::max(lastCentre + lookahead(), consumed));

      addOutputs((uint64_t{history_} << 32) + fraction_, pitch, count,
                 PlanarMix{mix.left + done, mix.right + done});
      fraction_ = pitch.exactPhases != 0
                      ? OnExactPhase(static_cast<uint32_t>(end), pitch.exactPhases)
                      : static_cast<uint32_t>(end);
      done += count;
      if (!advanceCursor(consumed)) {
        finishSinglePass();
        break;
      }
      discard(consumed);
    }
    if (playing_) followNotifications(reachedBefore, frames, step, now);
  }
  notifications_.drainInto(sink);
}

bool Voice::playsVerbatim(uint32_t frames, const RenderFormat& format) const {
  const StereoGain gains = gains_.target();
  return playing_ && !restart_ && !spatial_ && layout_.bits == 16 &&
         format.type == SampleType::S16 && format.channels == layout_.channels &&
         gains_.remaining() == 0 && gains.left == 1.0f && gains.right == 1.0f && fraction_ == 0 &&
         ownPitch().step == kUnitStep && chunkOutputs(frames, kUnitStep) == frames &&
         (looping_ || uint64_t{cursor_} + frames + lookahead() <= frames_);
}

bool Voice::renderVerbatim(uint32_t frames, RenderFormat format, uint8_t* destination,
                           SignalSink& sink, std::optional<Clock::time_point> now) {
  std::lock_guard lock(mutex_);
  if (!playsVerbatim(frames, format)) return false;
  const uint64_t reachedBefore = notifications_.positionsReached();
  storage_->acquire();
  if (!workInBytes_) encodeWorkBytes();
  // The frames fetched before keep the bytes they were fetched with; the
  // rest are read now, as render() would fetch them.
  const size_t blockAlign = layout_.blockAlign();
  const uint32_t fetched = std::min(workFill_ - history_, frames);
  std::memcpy(destination, workBytes_.data() + history_ * blockAlign, fetched * blockAlign);
  copyFrames(uint64_t{cursor_} + fetched, frames - fetched, destination + fetched * blockAlign);
  // The work buffer as render() leaves it: fetched up to the block's last
  // frame and the kernel's look-ahead, less the block.
  const uint32_t fill = history_ + std::max(frames - 1 + lookahead(), frames);
  const uint32_t kept = workFill_ > frames ? workFill_ - frames : 0;
  std::memmove(workBytes_.data(), workBytes_.data() + size_t{frames} * blockAlign,
               kept * blockAlign);
  const uint32_t from = std::max(workFill_, frames);
  const uint32_t newFill = std::max(workFill_, fill) - frames;
  copyFrames(uint64_t{cursor_} + (from - history_), newFill - kept,
             workBytes_.data() + kept * blockAlign);
  workFill_ = newFill;
  advanceCursor(frames);
  followNotifications(reachedBefore, frames, kUnitStep, now);
  notifications_.drainInto(sink);
  return true;
}

void Voice::followNotifications(uint64_t reachedBefore, uint32_t frames, uint64_t step,
                                std::optional<Clock::time_point> now) {
  if (notifications_.positionsReached() == reachedBefore) {
    outputsSinceNotified_ += frames;
    return;
  }
  notifiedAt_ = now;
  // The outputs of this block since the cursor reached the position.
  const DWORD blockAlign = layout_.blockAlign();
  const uint32_t reached = (notifications_.latestReached() + blockAlign - 1) / blockAlign % frames_;
  const uint64_t past = (uint64_t{cursor_} + frames_ - reached) % frames_;
  outputsSinceNotified_ = std::min<uint64_t>(((past << 32) + fraction_) / step, frames);
}

std::optional<Voice::Clock::time_point> Voice::blockDueAt(uint32_t frames) const {
  std::lock_guard lock(mutex_);
  if (!playing_ || !notifiedAt_) return std::nullopt;
  // The most the block can fetch: a 3D voice's Doppler shift may take it up
  // to the highest frequency.
  const uint64_t ownStep = ExactStepFor(frequency_, outputRate_);
  const uint64_t fastest = spatial_ ? StepFor(DSBFREQUENCY_MAX, outputRate_) : ownStep;
  const uint64_t fetched = restart_ ? 0 : workFill_ - history_;
  const uint64_t reach = ((fraction_ + frames * fastest) >> 32) + lookahead() + 1;
  if (reach <= fetched) return std::nullopt;
  const auto first = static_cast<uint32_t>((uint64_t{cursor_} + fetched) % frames_);
  const std::optional<uint32_t> next =
      notifications_.nearestPositionWithin(first, reach - fetched, frames_, layout_.blockAlign());
  if (!next) return std::nullopt;
  // The outputs from the cursor to the next position, at the voice's own
  // frequency.
  const uint64_t ahead = std::max<uint64_t>((fetched + *next) << 32, fraction_) - fraction_;
  const uint64_t stretch = outputsSinceNotified_ + ahead / ownStep;
  const std::chrono::duration<double> wait((static_cast<double>(stretch) - kMaxBlockFrames) /
                                           outputRate_);
  return *notifiedAt_ + std::chrono::duration_cast<Clock::duration>(wait);
}

}  // namespace dsound
