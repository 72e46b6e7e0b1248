// The soak: random user commands from a fixed seed on this (the UI) thread
// while the virtual output renders as fast as it can and the notification
// thread refills, for a stretch of simulated audio (ZELK_SOAK_HOURS, a few
// minutes by default; .ci/run asks for an hour). A watchdog ends the run if
// a command, a render step or a pass takes 2 s; the heap may not grow by
// 1 MB between the end of the warm-up and the end.

#include <gtest/gtest.h>

#include <malloc.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/format.h"
#include "tests/player/feeder/feeder_session.h"
#include "tests/support/ogg_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELK_SOAK_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_SOAK_SANITIZER_HEAP 1
#endif
#ifdef ZELK_SOAK_SANITIZER_HEAP
// A sanitizer's allocator replaces malloc's, whose counts then say nothing;
// its own interface (GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Clock = std::chrono::steady_clock;

int64_t Now() {
  return Clock::now().time_since_epoch().count();
}

// Bytes the program holds on the heap.
size_t HeapInUse() {
#ifdef ZELK_SOAK_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

double SoakHours() {
  const char* hours = std::getenv("ZELK_SOAK_HOURS");
  return hours != nullptr ? std::strtod(hours, nullptr) : 0.05;
}

// Ends the process when the UI thread's current step or a pass has run for
// longer than the limit: a hang is reported as one, not as a time-out.
class Watchdog {
 public:
  explicit Watchdog(const feeder_session::FeederSession& session)
      : FSession(session), FThread([this] { Watch(); }) {}
  ~Watchdog() {
    FDone.store(true);
    FThread.join();
  }
  void Begin() { FStepBegan.store(Now()); }
  void End() { FStepBegan.store(0); }

 private:
  void Watch() {
    const int64_t limit = std::chrono::nanoseconds(std::chrono::seconds(2)).count();
    while (!FDone.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int64_t step = FStepBegan.load();
      const int64_t pass = FSession.PassRunningSince();
      const int64_t now = Now();
      if (step != 0 && now - step > limit) Fail("the UI thread");
      if (pass != 0 && now - pass > limit) Fail("the notification thread");
    }
  }
  [[noreturn]] static void Fail(const char* who) {
    std::fprintf(stderr, "watchdog: %s has been stuck for 2 s\n", who);
    std::fflush(stderr);
    std::abort();
  }

  const feeder_session::FeederSession& FSession;
  std::atomic<int64_t> FStepBegan{0};
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

std::vector<std::vector<uint8_t>> SoakFiles() {
  using test_support::FixtureOptions;
  const FixtureOptions links[] = {
      {.channels = 2, .rate = 44100, .frames = 30000},
      {.channels = 1, .rate = 22050, .frames = 11025, .firstTone = 3},
  };
  std::vector<std::vector<uint8_t>> files = {
      test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4}),
      test_support::makeOgg({.channels = 1, .rate = 22050, .frames = 22050 * 2}),
      test_support::makeOgg({.channels = 2, .rate = 48000, .frames = 6}),
      test_support::makeChainedOgg(links),
  };
  // One that the open refuses.
  files.push_back(std::vector<uint8_t>(files[0].begin(), files[0].begin() + 200));
  return files;
}

class Soak {
 public:
  Soak() : FFiles(SoakFiles()), FWatchdog(FSession) {}

  // Runs commands and render steps until `frames` output frames are mixed.
  void Run(uint64_t frames) {
    const uint64_t end = FFrames + frames;
    while (FFrames < end) {
      FWatchdog.Begin();
      Command(FRandom() % 32);
      const uint64_t step = 441 + FRandom() % (44100 * 2);
      ASSERT_TRUE(FSession.Render(step, false));
      FWatchdog.End();
      FFrames += step;
      if (FSession.IsOpen() && FSession.Channel().GetStatus() != 0) FPlayingFrames += step;
    }
  }
  // Every file played at every frequency bar position, so that the mixer's
  // resampling kernels (one per band of ratios, made on first use and kept)
  // are all made before the heap is measured.
  void WarmUp() {
    for (const std::vector<uint8_t>& file : FFiles) {
      if (FSession.Open(file) != StreamFeeder::OpenResult::Opened) continue;
      FSession.Play();
      for (int position = 1; position <= 40; ++position) {
        FSession.SetFrequencyPosition(position);
        ASSERT_TRUE(FSession.Render(2048, false));
      }
      FSession.SetFrequencyPosition(10);
    }
    FSession.Close();
  }
  void Close() { FSession.Close(); }
  uint64_t Frames() const { return FFrames; }
  uint64_t PlayingFrames() const { return FPlayingFrames; }
  uint64_t Commands() const { return FCommands; }
  uint64_t Opens() const { return FOpens; }

 private:
  // Mostly commands that keep the sound going, so that most of the run plays.
  void Command(uint32_t which) {
    ++FCommands;
    // Without a file most commands do nothing, so one is opened soon.
    if (which == 0 || (!FSession.IsOpen() && which < 16)) {
      if (FSession.Open(FFiles[FRandom() % FFiles.size()]) == StreamFeeder::OpenResult::Opened) {
        ++FOpens;
      }
    } else if (which == 1) {
      FSession.Close();
    } else if (which < 10) {
      FSession.Play();
    } else if (which < 14) {
      FSession.LoopPlay(rtl::StrToFloat(FLoopStartText));
    } else if (which == 14) {
      FSession.Stop();
    } else if (which == 15) {
      FSession.Pause();
    } else if (which < 20) {
      FSession.RawSeek(static_cast<int64_t>(FRandom() % (FSession.RawLength() + 2)));
    } else if (which < 23) {
      FSession.SetFrequencyPosition(1 + static_cast<int>(FRandom() % 40));
    } else if (which < 25) {
      FSession.SetVolume(-static_cast<int>(FRandom() % 10001));
    } else if (which < 27) {
      FSession.SetPan(static_cast<int>(FRandom() % 20001) - 10000);
    } else {
      StepLoopStart();
    }
  }

  // As the loop start's step buttons do: through the edit box's text.
  void StepLoopStart() {
    static constexpr double kSteps[] = {1.0, -1.0, 0.1, -0.1, 0.01, -0.01, 0.001, -0.001};
    FLoopStartText =
        rtl::FloatToStr(rtl::StrToFloat(FLoopStartText) + kSteps[FRandom() % std::size(kSteps)]);
    FSession.SetLoopStart(rtl::StrToFloat(FLoopStartText));
  }

  feeder_session::FeederSession FSession;
  const std::vector<std::vector<uint8_t>> FFiles;
  Watchdog FWatchdog;
  std::mt19937 FRandom{20261221};
  std::string FLoopStartText = "0";
  uint64_t FFrames = 0;
  uint64_t FPlayingFrames = 0;
  uint64_t FCommands = 0;
  uint64_t FOpens = 0;
};

TEST(Soak, RandomCommandsWhileTheOutputRunsFlatOutNeitherHangNorGrowTheHeap) {
  constexpr uint64_t kOutputRate = 44100;
  const auto frames = static_cast<uint64_t>(SoakHours() * 3600 * kOutputRate);
  const auto began = Clock::now();
  Soak soak;
  // The warm-up: every file opened, every cache of the libraries filled.
  soak.WarmUp();
  soak.Run(std::min<uint64_t>(frames / 10, kOutputRate * 600));
  soak.Close();
  const size_t heapAfterWarmUp = HeapInUse();
  soak.Run(frames - soak.Frames());
  soak.Close();
  const size_t heapAtEnd = HeapInUse();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::printf(
      "soak: %.2f simulated hours (%.2f playing), %llu commands, %llu opens, %.0f s; "
      "heap %zu -> %zu bytes\n",
      static_cast<double>(soak.Frames()) / kOutputRate / 3600,
      static_cast<double>(soak.PlayingFrames()) / kOutputRate / 3600,
      static_cast<unsigned long long>(soak.Commands()),
      static_cast<unsigned long long>(soak.Opens()), seconds, heapAfterWarmUp, heapAtEnd);
  EXPECT_LT(static_cast<double>(heapAtEnd) - static_cast<double>(heapAfterWarmUp), 1 << 20);
}

}  // namespace
