#pragma once
// The player's commands without its window: an engine on the virtual output,
// the stream feeder, and the wave buffer the player's open makes, driven as
// the window's handlers drive them. Rendering advances the virtual output on
// the calling thread while the buffer's notification thread refills through
// the feeder. Shared by the damaged-file suite, the soak and the fuzz target,
// so it uses no test framework.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/zelk.h"
#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"
#include "platform/rtl/windowless_owner.h"
#include "player/feeder/stream_feeder.h"

namespace feeder_session {

// What the display would show; the last report only.
class LastDisplay : public FeederDisplaySink {
 public:
  void ShowFeederPosition(const FeederDisplay& display) override;
  FeederDisplay Last();

 private:
  std::mutex FLock;
  FeederDisplay FLast{};
};

// The form the engine belongs to; it offers the window handle the
// cooperative level is set on.
using SessionForm = rtl::TWindowlessOwner;

class FeederSession {
 public:
  // Selects the virtual output and loads the decoder libraries; the engine
  // starts with the given switches. Errors of the start-up propagate.
  explicit FeederSession(TZELKDebugOption options = {dsoExceptOnError});
  // Closes the file and shuts the engine down, as the window's end does.
  ~FeederSession();
  FeederSession(const FeederSession&) = delete;
  FeederSession& operator=(const FeederSession&) = delete;

  // The open command over bytes: the feeder's verdict; on success the
  // buffer for the stream is made, attached and silenced. A file that was
  // open is closed first.
  StreamFeeder::OpenResult Open(const std::vector<uint8_t>& bytes);
  void Close();
  bool IsOpen() const { return FOpened; }

  // The window's commands; each does nothing without an open file, as there.
  void Play();
  void LoopPlay(double loopStart);
  void Stop();
  void Pause();
  void RawSeek(int64_t position);
  void SetLoopStart(double seconds);
  // Bar positions: frequency in tenths of the stream's rate, volume and pan
  // in the platform's hundredths of a decibel.
  void SetFrequencyPosition(int position);
  void SetVolume(int volume);
  void SetPan(int pan);

  // Mixes `frames` output frames. With waitForFeeder, after each step of an
  // eighth of a half it waits (up to timeoutMs) until every half the cursor
  // left has been refilled; false when the feeder fell that far behind.
  // Without it, the output runs as fast as it can, the feeder keeping up as
  // well as it can. Runs the calls queued for the UI thread as it goes.
  bool Render(uint64_t frames, bool waitForFeeder, int timeoutMs = 20000);

  // After this, each pass reads `calls` before and after itself, and the
  // most it grew by in one pass is kept (reset by each open).
  void CountCallsPerPass(const std::atomic<uint64_t>& calls) { FCalls = &calls; }
  uint64_t MostCallsInAPass() const { return FMostCallsInAPass.load(); }
  // When the pass that is running began (steady clock, nanoseconds since its
  // epoch), or 0 when none runs.
  int64_t PassRunningSince() const { return FPassBegan.load(); }
  // Passes run since the open.
  uint64_t Passes() const { return FPasses.load(); }
  int64_t RawLength() const { return FRawLength; }
  double Length() const { return FLength; }
  StreamFeeder& Feeder() { return FFeeder; }
  TZELK& Engine() { return *FZelk; }
  TZELKChannel& Channel() { return *FZelk->GetChannel(0); }
  LastDisplay& Display() { return FDisplay; }

 private:
  void EndPass(uint64_t callsBefore);
  void CountPass();
  bool WaitForPasses(uint64_t passes, int timeoutMs);
  void DiscardHalfOpenFile();
  // The cursor starts again from 0.
  void RestartCursorCount();

  std::unique_ptr<SessionForm> FForm;
  TZELK* FZelk = nullptr;  // owned by FForm
  LastDisplay FDisplay;
  StreamFeeder FFeeder{FDisplay};
  // Goes before the feeder: its notification thread calls the feeder.
  std::unique_ptr<TZELKWaveData> FWave;
  bool FOpened = false;
  // What the buffer plays at; 0 for the stream's own rate, as a new buffer does.
  uint32_t FPlayingFrequency = 0;
  int64_t FRawLength = 0;
  double FLength = 0.0;
  // Cursor bytes moved since the cursor last started from 0, and the passes
  // run before that.
  double FCursorBytes = 0.0;
  uint64_t FPassesAtRestart = 0;
  std::atomic<uint64_t> FPasses{0};
  const std::atomic<uint64_t>* FCalls = nullptr;
  std::atomic<uint64_t> FMostCallsInAPass{0};
  std::atomic<int64_t> FPassBegan{0};
  std::mutex FPassLock;
  std::condition_variable FPassDone;
};

}  // namespace feeder_session
