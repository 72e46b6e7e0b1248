/*
 * Drives playback from the calling thread: Render advances the virtual output, while the buffer's
 * notification callback refills through the feeder and counts finished passes. Render turns the
 * distance the cursor has moved into the number of passes that should be done by then, and can
 * wait for them. Both figures are measured from the last restart, so Open, Play, LoopPlay and Stop
 * reset them together; a command that restarts the cursor without that would make Render wait for
 * the wrong count.
 */
#include "tests/player/feeder/feeder_session.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/main_thread.h"
#include "tests/support/decoder_libraries.h"

namespace feeder_session {

void LastDisplay::ShowFeederPosition(const FeederDisplay& display) {
  std::lock_guard lock(FLock);
  FLast = display;
}

FeederDisplay LastDisplay::Last() {
  std::lock_guard lock(FLock);
  return FLast;
}

FeederSession::FeederSession(TZELKDebugOption options) {
  test_support::ensureDecoderLibraries();
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  FForm = std::make_unique<SessionForm>();
  FZelk = new TZELK(FForm.get());  // owned by the form
  FZelk->BeginLoading();
  FZelk->SetDebugOption(options);
  FZelk->EndLoading();
  FZelk->SetPrimaryFormat(44100, 16, true);
}

FeederSession::~FeederSession() {
  Close();
  FForm.reset();
}

StreamFeeder::OpenResult FeederSession::Open(const std::vector<uint8_t>& bytes) {
  Close();
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  const StreamFeeder::OpenResult result = FFeeder.Open(std::move(stream));
  if (result != StreamFeeder::OpenResult::Opened) return result;
  try {
    FWave = std::make_unique<TZELKWaveData>(FZelk, static_cast<uint32_t>(FFeeder.Rate()), 16,
                                            FFeeder.Stereo(), StreamFeeder::kBufferBytes);
    FWave->OnNotify = [this](TZELKGenWave*, TZELKChannel*, uint32_t offset, uint32_t size) {
      const uint64_t before = FCalls != nullptr ? FCalls->load() : 0;
      FPassBegan.store(std::chrono::steady_clock::now().time_since_epoch().count());
      // A pass that raises (a platform call reported as an exception) still
      // counts, so that rendering does not wait for it.
      struct PassEnd {
        FeederSession& session;
        uint64_t before;
        ~PassEnd() { session.EndPass(before); }
      } end{*this, before};
      FFeeder.Refill(offset, size);
    };
    FFeeder.Attach(FWave.get());
    Channel().setWaveData(FWave.get());
    FFeeder.SilenceBuffer();
  } catch (...) {
    // Drops the opened feeder and any buffer already made before rethrowing, so that FOpened stays
    // false and a later Open starts from nothing.
    DiscardHalfOpenFile();
    throw;
  }
  std::tie(FRawLength, FLength) = FFeeder.WithDecoder([](OggVorbis_File& vf) {
    return std::pair(static_cast<int64_t>(OggVorbisUnit::ov_raw_total(&vf, -1)),
                     OggVorbisUnit::ov_time_total(&vf, -1));
  });
  FPasses.store(0);
  FMostCallsInAPass.store(0);
  FPlayingFrequency = 0;
  RestartCursorCount();
  // Set last, so that the commands guarded by it stay without effect if a step above throws.
  FOpened = true;
  return result;
}

void FeederSession::DiscardHalfOpenFile() {
  FFeeder.Close();
  FWave.reset();
}

void FeederSession::Close() {
  // Looks at the buffer and the feeder rather than FOpened, which is still false while a file is
  // only partly open.
  if (FWave == nullptr && !FFeeder.IsOpen()) return;
  Channel().Stop();
  FFeeder.Close();
  FOpened = false;
  FWave.reset();
  rtl::RunQueuedCalls();
}

void FeederSession::Play() {
  if (!FOpened) return;
  FFeeder.SetLoopPlay(false);
  Channel().Play();
  RestartCursorCount();
}

void FeederSession::LoopPlay(double loopStart) {
  if (!FOpened) return;
  FFeeder.SetLoopPlay(true);
  FFeeder.SetLoopStart(loopStart);
  Channel().Play();
  RestartCursorCount();
}

void FeederSession::Stop() {
  if (!FOpened || Channel().GetStatus() == 0) return;
  FFeeder.Stop(Channel());
  RestartCursorCount();
}

void FeederSession::RestartCursorCount() {
  FPassesAtRestart = FPasses.load();
  FCursorBytes = 0.0;
}

void FeederSession::Pause() {
  if (!FOpened || Channel().GetStatus() == 0) return;
  Channel().Stop();
}

void FeederSession::RawSeek(int64_t position) {
  if (!FOpened) return;
  FFeeder.RawSeek(position);
}

void FeederSession::SetLoopStart(double seconds) {
  FFeeder.SetLoopStart(seconds);
}

void FeederSession::SetFrequencyPosition(int position) {
  // Position 12 gives a scale of 1.2, and 10 gives the stream's own rate.
  Channel().SetFrequencyScale(position / 10.0);
  // The platform keeps the frequency it had when it refuses one out of its
  // range, though the channel reports the one asked for.
  const uint32_t asked = Channel().Frequency();
  if (asked == DSBFREQUENCY_ORIGINAL || (asked >= DSBFREQUENCY_MIN && asked <= DSBFREQUENCY_MAX)) {
    FPlayingFrequency = asked;
  }
}

void FeederSession::SetVolume(int volume) {
  Channel().SetVolume(volume);
}

void FeederSession::SetPan(int pan) {
  Channel().SetPan(pan);
}

void FeederSession::EndPass(uint64_t callsBefore) {
  FPassBegan.store(0);
  if (FCalls != nullptr) {
    // Stored before the pass is counted, so a thread that sees the new count also sees a maximum
    // that includes this pass.
    FMostCallsInAPass.store(std::max(FMostCallsInAPass.load(), FCalls->load() - callsBefore));
  }
  CountPass();
}

void FeederSession::CountPass() {
  {
    // The mutex keeps the increment from falling between a waiter's check of the count and its
    // wait, where the notification would be missed.
    std::lock_guard lock(FPassLock);
    FPasses.fetch_add(1);
  }
  FPassDone.notify_all();
}

// Alternates between running queued calls and sleeping for at most 5 ms, so those calls keep
// flowing during a long wait. The mutex is released while they run, since a finishing pass needs
// it to be counted; that is why the count is read again after relocking.
bool FeederSession::WaitForPasses(uint64_t passes, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(FPassLock);
  while (FPasses.load() < passes) {
    lock.unlock();
    rtl::RunQueuedCalls();
    lock.lock();
    if (FPasses.load() >= passes) break;
    if (FPassDone.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(5))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // A pass can finish just as the deadline expires, so the count decides the result and not
      // the timeout.
      return FPasses.load() >= passes;
    }
  }
  return true;
}

bool FeederSession::Render(uint64_t frames, bool waitForFeeder, int timeoutMs) {
  dsound::VirtualOutput* output = dsound::ActiveVirtualOutput();
  if (output == nullptr) return true;
  const uint32_t outputRate = output->format().nSamplesPerSec;
  std::vector<uint8_t> mix;
  uint64_t step = 1024;
  double bytesPerFrame = 0.0;
  double half = 0.0;
  if (FWave != nullptr) {
    const WAVEFORMATEX& format = FWave->Format();
    // The cursor moves at the channel's frequency, not the stream's rate.
    const double frequency = FPlayingFrequency != 0 ? FPlayingFrequency : format.nSamplesPerSec;
    // With 4-byte frames, a channel at 22050 Hz on a 44100 Hz output moves 2 bytes per output
    // frame.
    bytesPerFrame = format.nBlockAlign * frequency / outputRate;
    half = FWave->HalfSize();
    // A half of 65536 bytes at 4 bytes per frame gives steps of 2048 frames. The minimum of 1
    // keeps the loop advancing when the division rounds down to 0.
    step = std::max<uint64_t>(1, static_cast<uint64_t>(half / bytesPerFrame / 8));
  }
  // Read once before the loop, so a channel that stops partway is still treated as playing for the
  // rest of this call.
  const bool playing = FWave != nullptr && Channel().GetStatus() != 0;
  for (uint64_t done = 0; done < frames;) {
    const auto now = static_cast<uint32_t>(std::min(step, frames - done));
    mix.resize(static_cast<size_t>(now) * output->format().nBlockAlign);
    output->advanceInto(now, mix.data());
    done += now;
    if (!playing) {
      rtl::RunQueuedCalls();
      continue;
    }
    FCursorBytes += now * bytesPerFrame;
    if (!waitForFeeder) {
      rtl::RunQueuedCalls();
      continue;
    }
    // Every half the cursor left a quarter of a half ago has been refilled.
    const auto due = static_cast<uint64_t>(std::max(0.0, (FCursorBytes - half / 4) / half));
    // The quarter-half margin gives the feeder time to finish: at 1.2 halves no pass is due yet,
    // at 1.3 halves one is. Adding the baseline leaves out passes from before the restart.
    if (!WaitForPasses(FPassesAtRestart + due, timeoutMs)) return false;
  }
  return true;
}

}  // namespace feeder_session
