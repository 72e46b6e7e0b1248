// Commands in random order from the UI thread while the output runs ahead on
// a thread of its own, as a sound device's callback would.

#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/main_thread.h"
#include "tests/player/ui_doubles.h"
#include "tests/player/window/player_fixture.h"

namespace {

// Ends the program when the test does not finish in time: a deadlock must
// not pass for a slow run.
class Watchdog {
 public:
  // Starts the timer at once. The thread sleeps on FDone, which lets go of FMutex meanwhile, so
  // the destructor can take the lock.
  explicit Watchdog(std::chrono::seconds limit)
      : FThread([this, limit] {
          std::unique_lock lock(FMutex);
          // The predicate is tested before the first sleep and after each wake-up, so a finish
          // signalled early is not missed and a spurious wake-up does not end the wait. The result
          // is false when the limit has passed with FFinished still unset.
          if (!FDone.wait_for(lock, limit, [this] { return FFinished; })) {
            std::fputs("the stress test did not finish: deadlock\n", stderr);
            // A deadlocked test thread could not return to report a failure, so the whole process
            // has to end here.
            std::abort();
          }
        }) {}
  // The flag is set under the mutex so that the waiting thread cannot miss it between its test and
  // its sleep. The join must follow, since destroying a joinable std::thread terminates the
  // program.
  ~Watchdog() {
    {
      std::lock_guard lock(FMutex);
      FFinished = true;
    }
    FDone.notify_all();
    FThread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FFinished = false;
  // Declared last: members are initialised in declaration order, and the thread uses the mutex,
  // the condition and the flag as soon as it starts.
  std::thread FThread;
};

class RunningOutput {
 public:
  RunningOutput()
      : FThread([this] {
          // One block serves for the whole run. The loop has no pause, so the output advances as
          // fast as the thread can go.
          std::vector<uint8_t> block(1024 * 4);
          while (!FStop.load()) dsound::ActiveVirtualOutput()->advanceInto(1024, block.data());
        }) {}
  ~RunningOutput() {
    FStop.store(true);
    FThread.join();
  }
  RunningOutput(const RunningOutput&) = delete;
  RunningOutput& operator=(const RunningOutput&) = delete;

 private:
  // Must stay above FThread, which reads it from its first round on.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

using Stress = PlayerTest;

TEST_F(Stress, RandomCommandsWhileTheOutputRunsAheadNeverDeadlock) {
  const std::string files[] = {
      WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 30000})),
      WriteFile(MakeOgg({.channels = 1, .rate = 22050, .frames = 5000})),
  };
  // Declared outside the inner scope so that it also covers the join of the output thread and the
  // destruction of the form.
  Watchdog watchdog(std::chrono::seconds(120));
  // A fixed seed gives the same sequence of commands in each run; only the timing against the
  // output thread differs.
  std::mt19937 random(20240611);
  {
    RunningOutput output;
    TForm1& f = form();
    auto* positionBar = static_cast<QSlider*>(f.TrackBar4.Widget());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (int step = 0; step < 400 && std::chrono::steady_clock::now() < deadline; ++step) {
      switch (random() % 10) {
        case 0:
          OpenThroughMenu(files[random() % 2]);
          break;
        case 1:
          f.N2.Click();
          break;
        case 2:
          f.Edit1.SetText(std::to_string(static_cast<int>(random() % 3) - 1));
          f.N3.Click();
          break;
        case 3:
          f.N4.Click();
          break;
        case 4:
          f.N5.Click();
          break;
        case 5:
          // The + 1 makes the end itself reachable: with a Max of 10 the remainder is 0 to 10.
          f.TrackBar4.SetPosition(
              static_cast<int>(random() % static_cast<unsigned>(f.TrackBar4.Max() + 1)));
          break;
        case 6:
          QTest::keyClick(positionBar, Qt::Key_PageUp);
          break;
        case 7:
          f.Close1.Click();
          break;
        case 8:
          // A remainder of 0 to 15 gives 5 to 20, the full range of this bar.
          f.TrackBar1.SetPosition(5 + static_cast<int>(random() % 16));
          break;
        case 9:
          // The condition is never met, so this serves queued calls and events until the wait runs
          // out.
          test_doubles::WaitUntil([] { return false; }, test_doubles::Serve::QueuedCallsAndEvents,
                                  20);
          break;
      }
      rtl::RunQueuedCalls();
    }
    f.N4.Click();
  }
  // By now RunningOutput has joined its thread, so the form is destroyed with no output advancing
  // beside it.
  FForm.reset();
  for (const auto& message : test_doubles::TakeMessages()) ADD_FAILURE() << message.text;
}

}  // namespace
