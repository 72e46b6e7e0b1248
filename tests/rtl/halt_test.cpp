#include <gtest/gtest.h>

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

}  // namespace
