/*
 * Checks how event objects are signalled, consumed and refused, by setting them and looking at
 * what a wait for any one of them returns. A time-out of 0 turns the wait into a poll, so the
 * state can be read without delay; reading an auto-reset event this way also clears it. The helper
 * struct owns its handles and closes them when a test ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/events.h"

namespace {

using namespace std::chrono;

// Makes one event per entry, in order, so the index a wait returns is the entry's index; FALSE
// makes an auto-reset event.
struct Events {
  explicit Events(std::vector<BOOL> manualReset, BOOL initial = FALSE) {
    for (BOOL manual : manualReset)
      handles.push_back(CreateEventA(nullptr, manual, initial, nullptr));
  }
  ~Events() {
    for (HANDLE h : handles) CloseHandle(h);
  }
  DWORD Wait(DWORD ms) {
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
  }
  std::vector<HANDLE> handles;
};

TEST(Events, AutoResetIsConsumedByTheWaitThatReturnsIt) {
  Events e({FALSE});
  ASSERT_NE(e.handles[0], nullptr);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
  SetEvent(e.handles[0]);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  Events e({TRUE});
  SetEvent(e.handles[0]);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  ResetEvent(e.handles[0]);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Events, InitiallySignalled) {
  Events e({FALSE, TRUE}, TRUE);
  // The first wait consumes the auto-reset event at index 0, which leaves the manual one at index
  // 1 to answer from then on.
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 1);
}

TEST(Events, SeveralSignalledReturnTheLowestIndexFirst) {
  Events e({FALSE, FALSE, FALSE});
  SetEvent(e.handles[2]);
  SetEvent(e.handles[1]);
  SetEvent(e.handles[0]);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 0);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Events, TimeOutWaitsAboutAsLongAsAsked) {
  Events e({FALSE});
  const auto start = steady_clock::now();
  EXPECT_EQ(e.Wait(50), WAIT_TIMEOUT);
  // Checks the lower bound alone, since a busy machine may wake the thread late.
  EXPECT_GE(steady_clock::now() - start, milliseconds(50));
}

TEST(Events, ASetFromAnotherThreadWakesTheWait) {
  Events e({FALSE, FALSE});
  std::thread setter([&] { SetEvent(e.handles[1]); });
  // Passes whether the set comes before or during the wait, because the event stays signalled
  // until a wait takes it.
  EXPECT_EQ(e.Wait(30000), WAIT_OBJECT_0 + 1);
  setter.join();
}

TEST(Events, BadHandlesAndArgumentsFail) {
  Events e({FALSE});
  HANDLE closed = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_EQ(CloseHandle(closed), TRUE);
  EXPECT_EQ(CloseHandle(closed), FALSE);
  EXPECT_EQ(SetEvent(closed), FALSE);
  HANDLE mixed[] = {e.handles[0], closed};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, mixed, FALSE, 0), WAIT_FAILED);
  // TRUE asks to wait for all handles, which is refused even for a single one.
  EXPECT_EQ(WaitForMultipleObjects(1, mixed, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
}

}  // namespace
