// The SDL audio device as the output of a device.
//
// The device is opened in the primary format but SDL may change its rate and
// sample format: the mixer then renders at the device's own rate and format,
// so that SDL converts nothing and never resamples. The mixing thread mixes
// ahead of the device; SDL's callback only copies from its queue. A
// supervisor thread pauses the device while no buffer plays and closes it
// when nothing has played for a while, opens it again when a buffer plays,
// notices when the device is lost, and renders on a clock while a buffer
// plays and no device can be opened, so that cursors and notifications go
// on.

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/dsound/output/mixing_thread.h"
#include "platform/dsound/output/output.h"
#include "platform/dsound/output/realtime_priority.h"
#include "platform/dsound/output/sdl_library.h"

namespace dsound {
namespace {

using Clock = std::chrono::steady_clock;

// Play and Stop pause or resume the device and wake the supervisor at once, so while a device
// runs its tick only notices a lost device or a buffer that ended by itself; without a device the
// tick paces the clock's rendering.
constexpr auto kSupervisorTick = std::chrono::milliseconds(250);
constexpr auto kClockTick = std::chrono::milliseconds(10);
constexpr auto kReopenInterval = std::chrono::milliseconds(250);
constexpr auto kIdleClose = std::chrono::milliseconds(kIdleCloseMilliseconds);

Uint16 PeriodFrames(uint32_t rate) {
  return static_cast<Uint16>(
      std::clamp<uint32_t>(rate * kDevicePeriodMilliseconds / 1000, 64, 32768));
}

bool SampleTypeOf(SDL_AudioFormat format, SampleType* type) {
  switch (format) {
    case AUDIO_U8:
      *type = SampleType::U8;
      return true;
    case AUDIO_S16SYS:
      *type = SampleType::S16;
      return true;
    case AUDIO_S32SYS:
      *type = SampleType::S32;
      return true;
    case AUDIO_F32SYS:
      *type = SampleType::F32;
      return true;
    default:
      return false;
  }
}

// SDL's audio subsystem, for as long as an output uses it.
class SdlAudioSubsystem {
 public:
  explicit SdlAudioSubsystem(const SdlLibrary& sdl) : sdl_(sdl), ok_(initialise(sdl)) {}
  ~SdlAudioSubsystem() {
    if (ok_) sdl_.QuitSubSystem(SDL_INIT_AUDIO);
  }
  SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
  SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;
  bool ok() const { return ok_; }

 private:
  static bool initialise(const SdlLibrary& sdl) {
    // SDL would otherwise turn SIGINT and SIGTERM into quit events that no
    // one reads, and the program could no longer be interrupted.
    sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL's own audio thread feeds the server: on a desktop SDL asks the
    // system's real-time broker for it (the callback asks directly too).
    sdl.SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
    const std::string name = ApplicationName();
    if (!name.empty()) {
      sdl.SetHint(SDL_HINT_APP_NAME, name.c_str());
      sdl.SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, name.c_str());
    }
    return sdl.InitSubSystem(SDL_INIT_AUDIO) == 0;
  }

  const SdlLibrary& sdl_;
  bool ok_;
};

class SdlDeviceOutput final : public Output {
 public:
  SdlDeviceOutput(const SdlLibrary& sdl, Mixer& mixer, const WAVEFORMATEX& format)
      : sdl_(sdl), subsystem_(sdl), mixer_(mixer), mixing_(mixer), wanted_(format) {}

  ~SdlDeviceOutput() override {
    supervisor_.request_stop();
    wakeup_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
    std::lock_guard lock(mutex_);
    closeDevice(Clock::now());
  }

  HRESULT start() {
    if (!subsystem_.ok()) return DSERR_NODRIVER;
    {
      std::lock_guard lock(mutex_);
      if (!openDevice(Clock::now())) return DSERR_NODRIVER;
    }
    supervisor_ = std::jthread([this](std::stop_token stop) { supervise(stop); });
    return DS_OK;
  }

  HRESULT applyPrimaryFormat(const WAVEFORMATEX& format) override {
    HRESULT result = DS_OK;
    {
      std::lock_guard lock(mutex_);
      const WAVEFORMATEX previous = wanted_;
      if (SameFormat(previous, format)) return DS_OK;
      const auto now = Clock::now();
      closeDevice(now);
      wanted_ = format;
      if (!openDevice(now)) {
        // The new format cannot be opened: keep the old one (the clock takes
        // over if even that is gone now).
        wanted_ = previous;
        openDevice(now);
        result = DSERR_BADFORMAT;
      }
      // The reopened device starts paused; buffers that were playing go on
      // at once, not at the supervisor's next tick.
      followPlayingState(now);
      wakeRequested_ = true;
    }
    wakeup_.notify_all();
    return result;
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      // SDL names the stream only when it opens: one that carries no sound
      // opens again, under the name of what plays now.
      if (device_ != 0 && (paused_ || draining_) && StreamName() != streamName_) closeDevice(now);
      followPlayingState(now);
      wakeRequested_ = true;
    }
    wakeup_.notify_all();
  }

  uint32_t queuedFrames() const override { return mixing_.unheardFrames(); }

 private:
  static bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.nSamplesPerSec == b.nSamplesPerSec && a.nChannels == b.nChannels &&
           a.wBitsPerSample == b.wBitsPerSample;
  }

  static void Callback(void* userdata, Uint8* stream, int length) {
    auto* self = static_cast<SdlDeviceOutput*>(userdata);
    // SDL starts a thread of its own for each device it opens; it feeds the
    // server, so it needs the priority as much as the mixing thread.
    if (!self->callbackRaised_.exchange(true, std::memory_order_relaxed)) {
      RaiseAudioThreadPriority();
    }
    const uint32_t bytesPerFrame = self->bytesPerFrame_.load(std::memory_order_relaxed);
    self->mixing_.deliver(stream, static_cast<uint32_t>(length) / bytesPerFrame,
                          self->silence_.load(std::memory_order_relaxed));
  }

  // With mutex_ held. Runs the device while a buffer plays and pauses it
  // once nothing has played for long enough that what was mixed before the
  // last buffer stopped has gone from our queue to SDL (the end of a sound
  // is heard to its end); true when a buffer plays. Running starts with a
  // queue already full, so the first period the device takes holds the
  // sound; pausing drops what was queued since, which is silence.
  bool followPlayingState(Clock::time_point now) {
    const bool playing = mixer_.anyPlaying();
    if (playing) draining_ = false;
    if (device_ == 0) return playing;
    if (playing && paused_) {
      mixing_.run();
      sdl_.PauseAudioDevice(device_, 0);
      paused_ = false;
    } else if (!playing && !paused_) {
      if (!draining_) {
        draining_ = true;
        drainedAt_ = now + drainTime();
      } else if (now >= drainedAt_) {
        sdl_.PauseAudioDevice(device_, 1);
        mixing_.halt();
        paused_ = true;
        draining_ = false;
        idleSince_ = now;
      }
    }
    return playing;
  }

  // Our queue and SDL's period.
  Clock::duration drainTime() const {
    const double frames = static_cast<double>(periodFrames_) * (kMixAheadPeriods + 1);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frames / clockRate_));
  }

  // With mutex_ held. Opens the default device, paused, under the stream
  // name of the moment; on success the
  // mixer renders in the format SDL gave.
  bool openDevice(Clock::time_point now) {
    SDL_AudioSpec desired{};
    desired.freq = static_cast<int>(wanted_.nSamplesPerSec);
    desired.format = wanted_.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    desired.channels = static_cast<Uint8>(wanted_.nChannels);
    desired.samples = PeriodFrames(wanted_.nSamplesPerSec);
    desired.callback = &SdlDeviceOutput::Callback;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    SampleType type{};
    streamName_ = StreamName();
    sdl_.SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME,
                 streamName_.empty() ? nullptr : streamName_.c_str());
    device_ =
        sdl_.OpenAudioDevice(nullptr, 0, &desired, &obtained,
                             SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE);
    if (device_ != 0 && !SampleTypeOf(obtained.format, &type)) {
      // A sample format the mixer does not write: let SDL convert the
      // samples, which it does without resampling.
      sdl_.CloseAudioDevice(device_);
      device_ =
          sdl_.OpenAudioDevice(nullptr, 0, &desired, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
      type = desired.format == AUDIO_U8 ? SampleType::U8 : SampleType::S16;
      obtained.silence = desired.format == AUDIO_U8 ? 0x80 : 0;
    }
    if (device_ == 0) return false;
    const RenderFormat render{static_cast<uint32_t>(obtained.freq), wanted_.nChannels, type};
    mixer_.setFormat(render);
    periodFrames_ = obtained.samples;
    mixing_.reshape(periodFrames_, render.bytesPerFrame());
    bytesPerFrame_.store(render.bytesPerFrame(), std::memory_order_relaxed);
    silence_.store(obtained.silence, std::memory_order_relaxed);
    callbackRaised_.store(false, std::memory_order_relaxed);
    clockRate_ = render.rate;
    paused_ = true;
    idleSince_ = now;
    return true;
  }

  // With mutex_ held. Waits for a running callback to end. The clock takes
  // over from now on, counting from zero, until a device opens again.
  void closeDevice(Clock::time_point now) {
    if (device_ != 0) sdl_.CloseAudioDevice(device_);
    device_ = 0;
    draining_ = false;
    mixing_.halt();
    clockStart_ = now;
    clockFrames_ = 0;
    clockCounting_ = true;
  }

  // With mutex_ held: follows the buffers' state and the device's health.
  void tend(Clock::time_point now) {
    if (device_ != 0 && sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) closeDevice(now);
    // A device is needed only while a buffer plays: one that is asked for
    // opens at once, a lost one is looked for again now and then.
    const bool wanted = mixer_.anyPlaying();
    if (device_ == 0 && wanted && (wakeRequested_ || now - lastReopen_ >= kReopenInterval)) {
      lastReopen_ = now;
      openDevice(now);
    }
    const bool playing = followPlayingState(now);
    if (device_ != 0 && paused_ && now - idleSince_ >= kIdleClose) closeDevice(now);
    wakeRequested_ = false;
    if (device_ == 0) renderOnClock(now, playing);
  }

  // Without a device, the mix goes nowhere but at the device's pace. The
  // clock counts only while a buffer plays.
  void renderOnClock(Clock::time_point now, bool playing) {
    if (!playing) {
      clockCounting_ = false;
      return;
    }
    if (!clockCounting_) {
      clockStart_ = now;
      clockFrames_ = 0;
      clockCounting_ = true;
    }
    const auto elapsed = std::max(0.0, std::chrono::duration<double>(now - clockStart_).count());
    const auto due = static_cast<uint64_t>(elapsed * clockRate_);
    std::lock_guard rendering(mixing_.renderLock());
    const uint32_t bytesPerFrame = mixer_.format().bytesPerFrame();
    const uint32_t capacity = static_cast<uint32_t>(clockScratch_.size()) / bytesPerFrame;
    while (clockFrames_ < due) {
      const auto frames = static_cast<uint32_t>(std::min<uint64_t>(due - clockFrames_, capacity));
      mixer_.render(frames, clockScratch_.data());
      clockFrames_ += frames;
    }
  }

  // With mutex_ held: how long the supervisor may sleep. While the device
  // plays it only looks for a lost device or a buffer that ended by itself;
  // a device that has stopped playing waits for its pausing, a paused one
  // for its closing time; with neither a device nor a
  // playing buffer there is nothing to do until a call wakes it.
  std::optional<Clock::time_point> nextLook(Clock::time_point now) const {
    if (device_ != 0) {
      if (draining_) return drainedAt_;
      return paused_ ? idleSince_ + kIdleClose : now + kSupervisorTick;
    }
    if (!mixer_.anyPlaying()) return std::nullopt;
    return now + kClockTick;
  }

  void supervise(std::stop_token stop) {
    pthread_setname_np(pthread_self(), "zelk-supervise");
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      tend(now);
      const auto woken = [this] { return wakeRequested_; };
      if (const auto next = nextLook(now)) {
        wakeup_.wait_until(lock, stop, *next, woken);
      } else {
        wakeup_.wait(lock, stop, woken);
      }
    }
    // SDL keeps per-thread state (its error text) for threads it did not
    // start until they hand it back.
    sdl_.TLSCleanup();
  }

  const SdlLibrary& sdl_;
  SdlAudioSubsystem subsystem_;
  Mixer& mixer_;
  MixingThread mixing_;  // outlives the device, whose callback reads it
  std::atomic<uint32_t> bytesPerFrame_{4};
  std::atomic<uint8_t> silence_{0};
  std::atomic<bool> callbackRaised_{false};

  std::mutex mutex_;  // the device and everything below
  std::condition_variable_any wakeup_;
  WAVEFORMATEX wanted_;
  SDL_AudioDeviceID device_ = 0;
  uint32_t periodFrames_ = 0;
  bool paused_ = true;
  bool draining_ = false;  // nothing plays; the device pauses at drainedAt_
  bool wakeRequested_ = false;
  Clock::time_point drainedAt_{};
  Clock::time_point idleSince_{};
  std::string streamName_;  // the one the open device was given
  Clock::time_point lastReopen_{};
  Clock::time_point clockStart_{};
  uint64_t clockFrames_ = 0;
  bool clockCounting_ = false;  // clockStart_ is when a buffer last started playing
  uint32_t clockRate_ = 44100;
  std::array<uint8_t, 8 * 1024> clockScratch_{};

  std::jthread supervisor_;  // last: stopped before the rest goes
};

}  // namespace

HRESULT OpenDeviceOutput(Mixer& mixer, const WAVEFORMATEX& format,
                         std::unique_ptr<Output>* output) {
  const SdlLibrary* sdl = LoadSdlLibrary();
  if (sdl == nullptr) return DSERR_NODRIVER;
  auto device = std::make_unique<SdlDeviceOutput>(*sdl, mixer, format);
  if (HRESULT result = device->start(); result != DS_OK) return result;
  *output = std::move(device);
  return DS_OK;
}

}  // namespace dsound
