#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/rtl/halt.h"
#include "platform/rtl/main_thread.h"

namespace {

// Stands in for a unit's end step: static destructors run at exit.
struct EndStep {
  bool armed = false;
  ~EndStep() {
    if (armed) std::fputs("end step\n", stderr);
  }
};
EndStep endStep;

class Halt : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Halt, RunsTheShutdownThenTheEndStepsThenExits) {
  EXPECT_EXIT(
      {
        endStep.armed = true;
        rtl::SetShutdownHandler([] { std::fputs("shutdown\n", stderr); });
        rtl::Halt(3);
      },
      ::testing::ExitedWithCode(3), "shutdown\nend step");
}

TEST_F(Halt, AHaltDuringTheShutdownDoesNotStartItAgain) {
  EXPECT_EXIT(
      {
        rtl::SetShutdownHandler([] {
          std::fputs("shutdown\n", stderr);
          EXPECT_TRUE(rtl::ShutdownInProgress());
          rtl::Halt(7);
          std::fputs("went on\n", stderr);
        });
        rtl::Halt(0);
      },
      ::testing::ExitedWithCode(0), "^shutdown\nwent on\n$");
}

TEST_F(Halt, AHaltFromAnotherThreadIsHandedToTheUiThread) {
  EXPECT_EXIT(
      {
        rtl::SetShutdownHandler(
            [] { std::fprintf(stderr, "shutdown on ui %d\n", rtl::IsMainThread() ? 1 : 0); });
        std::thread worker([] { rtl::Halt(0); });
        worker.join();  // the worker returned instead of ending the process
        std::fputs("worker returned\n", stderr);
        rtl::RunQueuedCalls();
        std::fputs("not reached\n", stderr);
      },
      ::testing::ExitedWithCode(0), "worker returned\nshutdown on ui 1");
}

// A thread that halts and then goes on ending (as a notification thread
// does once told to stop) while the UI thread waits for it: the shutdown
// waits for the wait, so the process never ends under the running thread.
TEST_F(Halt, AHaltQueuedDuringAWaitForAThreadRunsWhenTheWaitIsOver) {
  EXPECT_EXIT(
      {
        rtl::SetShutdownHandler([] { std::fputs("shutdown\n", stderr); });
        std::atomic<bool> halted{false};
        std::thread worker([&] {
          rtl::Halt(0);
          halted.store(true);
          // Still running after its Halt: the wait below serves the queue.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::fputs("worker ended\n", stderr);
        });
        {
          const rtl::UiThreadJoin joining;
          while (!halted.load()) std::this_thread::yield();
          rtl::RunQueuedCalls();
          worker.join();
        }
        std::fputs("wait over\n", stderr);
        rtl::RunQueuedCalls();
        std::fputs("not reached\n", stderr);
      },
      ::testing::ExitedWithCode(0), "worker ended\nwait over\nshutdown");
}

}  // namespace
