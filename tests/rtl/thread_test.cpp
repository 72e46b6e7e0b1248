#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/main_thread.h"
#include "platform/rtl/thread.h"

namespace {

using namespace std::chrono_literals;

class Base : public rtl::TThread {
 protected:
  void Execute() override { sawReady = ready.load(); }

 public:
  std::atomic<bool> ready{false};
  std::atomic<bool> sawReady{false};
};

class SlowDerived : public Base {
 public:
  SlowDerived() {
    // Give a body that started too early every chance to run first.
    std::this_thread::sleep_for(20ms);
    ready = true;
  }
};

TEST(Thread, BodyStartsOnlyAfterTheMostDerivedConstructor) {
  auto thread = rtl::TThread::Create<SlowDerived>();
  thread->WaitFor();
  EXPECT_TRUE(thread->sawReady);
}

// What the body saw, kept outside the thread object so that it can be read
// after the object is gone.
struct LoopRecord {
  std::atomic<int> rounds{0};
  std::atomic<bool> stoppedByTheFlag{false};
  std::atomic<bool> returned{false};
};

class Looping : public rtl::TThread {
 public:
  explicit Looping(LoopRecord& record) : FRecord(record) {}

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++FRecord.rounds;
      std::this_thread::yield();
    }
    FRecord.stoppedByTheFlag = true;
    // Work left after the flag: a destructor that did not join would return
    // while this is still going on.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    FRecord.returned = true;
  }

 private:
  LoopRecord& FRecord;
};

TEST(Thread, DestroyingSetsTheTerminateFlagAndJoins) {
  LoopRecord record;
  auto thread = rtl::TThread::Create<Looping>(record);
  while (record.rounds == 0) std::this_thread::yield();
  thread.reset();
  EXPECT_TRUE(record.stoppedByTheFlag);
  EXPECT_TRUE(record.returned) << "the destructor returned before the body";
}

class Throwing : public rtl::TThread {
 protected:
  void Execute() override { throw std::runtime_error("body failed"); }
};

TEST(Thread, AnExceptionEndsOnlyThatThreadAndIsKept) {
  auto thread = rtl::TThread::Create<Throwing>();
  thread->WaitFor();
  EXPECT_TRUE(thread->Finished());
  ASSERT_TRUE(thread->FatalException());
  try {
    std::rethrow_exception(thread->FatalException());
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
}

// The body hands work to the UI thread and waits for it; the join on the UI
// thread must keep running such calls or it would never end.
class WaitsForTheUiThread : public rtl::TThread {
 public:
  std::atomic<bool> callRan{false};

 protected:
  void Execute() override {
    std::mutex m;
    std::condition_variable done;
    bool finished = false;
    rtl::QueueOnMainThread([&] {
      callRan = true;
      std::lock_guard lock(m);
      finished = true;
      done.notify_all();
    });
    std::unique_lock lock(m);
    done.wait_for(lock, 30s, [&] { return finished; });
  }
};

TEST(Thread, JoinOnTheUiThreadRunsQueuedCalls) {
  ASSERT_TRUE(rtl::IsMainThread());
  auto thread = rtl::TThread::Create<WaitsForTheUiThread>();
  const auto start = std::chrono::steady_clock::now();
  thread.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(MainThread, QueuedCallsRunInOrderOnlyOnTheUiThread) {
  std::vector<int> order;
  std::thread other([&] {
    EXPECT_FALSE(rtl::IsMainThread());
    rtl::QueueOnMainThread([&] { order.push_back(1); });
    rtl::QueueOnMainThread([&] { order.push_back(2); });
    EXPECT_EQ(rtl::RunQueuedCalls(), 0);
  });
  other.join();
  EXPECT_EQ(rtl::RunQueuedCalls(), 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainThread, OrderSurvivesTheQueueWrappingAndGrowing) {
  std::vector<int> order;
  int next = 0;
  const auto queue = [&](int count) {
    for (int i = 0; i < count; ++i) {
      rtl::QueueOnMainThread([&order, n = next++] { order.push_back(n); });
    }
  };
  // Emptied after 40, the next 50 wrap round the ring's end, and 100 more
  // make it grow while its calls are wrapped.
  queue(40);
  rtl::RunQueuedCalls();
  queue(50);
  queue(100);
  rtl::RunQueuedCalls();
  queue(300);
  rtl::RunQueuedCalls();
  ASSERT_EQ(order.size(), static_cast<size_t>(next));
  for (int i = 0; i < next; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(MainThread, ErrorsOfQueuedCallsGoToTheHandlerAndTheRestStillRun) {
  std::vector<std::string> seen;
  rtl::SetQueuedCallErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      seen.push_back(ex.what());
    }
  });
  bool secondRan = false;
  rtl::QueueOnMainThread([] { throw std::runtime_error("first"); });
  rtl::QueueOnMainThread([&] { secondRan = true; });
  rtl::RunQueuedCalls();
  rtl::SetQueuedCallErrorHandler(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(secondRan);
}

TEST(MainThread, WakeUpIsCalledForEachQueuedCall) {
  std::atomic<int> wakeUps{0};
  rtl::SetMainThreadWakeUp([&] { ++wakeUps; });
  rtl::QueueOnMainThread([] {});
  rtl::QueueOnMainThread([] {});
  rtl::SetMainThreadWakeUp(nullptr);
  rtl::RunQueuedCalls();
  EXPECT_EQ(wakeUps, 2);
}

// The body runs under the name the thread was made with, cut to what the
// system keeps; a thread without a name keeps the one it inherits.
class NamedThread : public rtl::TThread {
 public:
  explicit NamedThread(std::string name) : TThread(std::move(name)) {}
  NamedThread() = default;
  std::string seen;

 protected:
  void Execute() override {
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }
};

TEST(Thread, RunsUnderItsName) {
  char inherited[64] = {};
  pthread_getname_np(pthread_self(), inherited, sizeof inherited);
  struct Case {
    std::optional<std::string> name;
    std::string seen;
  };
  for (const Case& c :
       {Case{"zelk-test", "zelk-test"}, Case{"zelk-a-rather-long-name", "zelk-a-rather-l"},
        Case{std::nullopt, inherited}}) {
    auto thread =
        c.name ? rtl::TThread::Create<NamedThread>(*c.name) : rtl::TThread::Create<NamedThread>();
    thread->WaitFor();
    EXPECT_EQ(thread->seen, c.seen) << c.name.value_or("(none)");
  }
}

}  // namespace
