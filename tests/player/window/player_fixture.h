#pragma once
// The player window under test: the real TForm1 with the engine on the
// virtual output, fixtures from tests/support opened through the File menu,
// and rendering that keeps pace with the notification thread the way a real
// device would (each half is refilled before the cursor comes back to it).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/forms/form.h"
#include "player/window/Unit1.h"
#include "player/window/loop_editor.h"
#include "tests/support/entry_override.h"
#include "tests/support/first_difference.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/temp_file.h"

// Reaches the window's private state; the tests' only way in besides the
// controls and handlers.
struct TForm1Probe {
  static StreamFeeder& Feeder(TForm1& f) { return f.FFeeder; }
  static TZELKWaveData* WaveData(TForm1& f) { return f.FWaveData.get(); }
  static bool Opened(TForm1& f) { return f.FOpened; }
  static const std::string& FileName(TForm1& f) { return f.FFileName; }
  static bool LoopPlay(TForm1& f) { return f.FLoopPlay; }
  static double LoopStart(TForm1& f) { return f.FLoopStart; }
  static bool PositionByFeeder(TForm1& f) { return f.FPositionByFeeder; }
  static LoopEditor* Editor(TForm1& f) { return f.FLoopEditor.get(); }
  static void WaveNotify(TForm1& f, uint32_t offset, uint32_t size) {
    f.WaveNotify(f.FWaveData.get(), nullptr, offset, size);
  }
  // The display a feeder pass would post, applied as its queued call would.
  static void ShowFeederDisplay(TForm1& f, double time, int32_t position) {
    f.ShowFeederDisplay(f.FDisplays.Post({time, position}));
  }
};

// The decoder's position in samples.
int64_t DecoderSample(TForm1& f);

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TForm1& form() { return *FForm; }
  TZELKChannel& channel() { return *FForm->ZELK1->GetChannel(0); }

  // Writes a fixture (or any bytes) to a temporary .ogg file.
  std::string WriteFile(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> MakeOgg(const test_support::FixtureOptions& options);
  // File > Open with the dialog answering `path`.
  void OpenThroughMenu(const std::string& path);
  // Counts the feeder passes that have finished from now on; call after the
  // open, before the first play.
  void CountPasses();
  uint64_t Passes() const { return FPasses->load(); }
  // Plays the output forward by `frames` output frames (44100 Hz stereo),
  // in small steps, waiting after each step for the refills of the halves the
  // cursor has left; the queued display updates run meanwhile.
  std::vector<uint8_t> Render(uint64_t frames);
  // Starts a new count of the cursor's progress, as after a Play.
  void RestartCursorCount();
  // Waits until every half the cursor has left so far has been refilled.
  void Settle();
  // Loop play's passes, run here rather than by the notification thread
  // (nothing advances the output meanwhile): what each half would hold.
  std::vector<uint8_t> LoopPlayPasses(int passes);
  // The bytes the reference decoder gives for the file.
  static std::vector<uint8_t> ReferencePcm(const std::vector<uint8_t>& ogg);

  forms::FormPtr<TForm1> FForm;

 private:
  std::vector<std::unique_ptr<test_support::TempFile>> FFiles;
  std::shared_ptr<std::atomic<uint64_t>> FPasses = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t FPassesAtRestart = 0;
  double FCursorBytes = 0.0;
  double FHalfBytes = 1.0;
};

// Little-endian 16-bit stereo silence of `bytes` bytes.
std::vector<uint8_t> Silence(size_t bytes);

using test_support::FirstDifference;
