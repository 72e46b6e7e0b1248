/*
 * Runs the lock against real threads to check that its holder can nest acquisitions, that two
 * threads never hold it together, and that lockUnlessClosing returns false instead of waiting once
 * closing has been set. Every helper thread is joined before the locals it captures by reference
 * go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "player/feeder/fair_lock.h"

namespace {

TEST(FairLock, TheHolderMayTakeItAgainAndOthersWaitUntilItIsFullyReleased) {
  FairLock lock;
  std::atomic<bool> otherHasIt{false};
  lock.lock();
  lock.lock();
  std::thread other([&] {
    std::lock_guard guard(lock);
    otherHasIt.store(true);
  });
  lock.unlock();
  // Holds whether or not the other thread has started yet, because one of the two acquisitions is
  // still outstanding.
  EXPECT_FALSE(otherHasIt.load()) << "still held once";
  lock.unlock();
  other.join();
  EXPECT_TRUE(otherHasIt.load());
}

TEST(FairLock, ExcludesEveryOtherHolder) {
  FairLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard guard(lock);
        // A plain int, so the lock alone prevents lost increments: 4 threads of 2000 rounds must
        // give 8000.
        ++counter;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(FairLock, AWaitThatMayBeAbandonedGivesUpOnceAskedAndOtherwiseTakesTheFreeLock) {
  FairLock lock;
  lock.lock();
  lock.lock();  // a close inside a section that already holds it
  std::atomic<int> result{-1};
  std::thread feeder([&] { result.store(lock.lockUnlessClosing() ? 1 : 0); });
  lock.setClosing(true);
  feeder.join();  // would wait for ever if the feeder kept waiting for the lock
  EXPECT_EQ(result.load(), 0);
  lock.unlock();
  lock.unlock();

  lock.setClosing(false);
  ASSERT_TRUE(lock.lockUnlessClosing());
  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    std::lock_guard guard(lock);
    otherHasIt.store(true);
  });
  lock.unlock();
  other.join();
  EXPECT_TRUE(otherHasIt.load()) << "a lock taken this way is released as any other";
}

}  // namespace
