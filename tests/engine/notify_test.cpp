#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/zelk.h"
#include "platform/rtl/main_thread.h"
#include "tests/engine/wave_fixture.h"
#include "tests/support/thread_names.h"

namespace engine_test {
namespace {

constexpr auto kPatience = std::chrono::seconds(20);

struct Call {
  TZELKGenWave* sender;
  TZELKChannel* channel;
  uint32_t offset;
  uint32_t size;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "(" << c.offset << ", " << c.size << ")";
}

// What the handler was called with, as the notification thread saw it.
class CallLog {
 public:
  void Add(const Call& call) {
    {
      std::lock_guard lock(FMutex);
      FCalls.push_back(call);
    }
    FChanged.notify_all();
  }
  // True once `count` calls have arrived.
  bool WaitFor(size_t count) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, kPatience, [&] { return FCalls.size() >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard lock(FMutex);
    return FCalls;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<Call> FCalls;
};

// The bytes the handler writes for its n-th call (from 0): a ramp that no
// other call and no initial contents share.
std::vector<uint8_t> Refill(size_t n, uint32_t size) {
  return RampBytes(size / 4, static_cast<int16_t>(3000 * (n + 1)));
}

using NotifyTest = PlayingTest;

TEST_F(NotifyTest, HalfJustPlayedIsRefilledAndPlaysNext) {
  constexpr uint32_t kSize = 176400;
  constexpr uint32_t kHalfFrames = 22050;
  CallLog log;
  TZELKWaveData wave(engine.zelk, 44100, 16, true, kSize);
  const std::vector<uint8_t> initial = RampBytes(kSize / 4, 1);
  wave.WriteBlock(0, initial.data(), kSize);
  size_t calls = 0;  // the notification thread's own count
  wave.OnNotify = [&](TZELKGenWave* sender, TZELKChannel* channel, uint32_t offset, uint32_t size) {
    const std::vector<uint8_t> bytes = Refill(calls++, size);
    sender->WriteBlock(offset, bytes.data(), size);
    log.Add({sender, channel, offset, size});
  };
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(&wave);
  channel->Play();

  EXPECT_EQ(Render(kHalfFrames), Slice(initial, 0, 88200));
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_EQ(Render(kHalfFrames), Slice(initial, 88200, 88200));
  ASSERT_TRUE(log.WaitFor(2));
  EXPECT_EQ(Render(kHalfFrames), Refill(0, 88200)) << "the first half as the handler refilled it";
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_EQ(Render(kHalfFrames), Refill(1, 88200));
  ASSERT_TRUE(log.WaitFor(4));
  channel->Stop();
  EXPECT_EQ(log.Calls(), (std::vector<Call>{{&wave, channel, 0, 88200},
                                            {&wave, channel, 88200, 88200},
                                            {&wave, channel, 0, 88200},
                                            {&wave, channel, 88200, 88200}}));
}

// Each streaming wave's thread runs under one short name, so that top -H and
// a debugger show what it is; it goes with its wave.
TEST_F(NotifyTest, TheThreadRunsUnderItsNameWhileItsWaveLives) {
  // The thread of an earlier test's wave may still be listed after its join.
  ASSERT_TRUE(test_support::NoThreadNamedWithin("zelk-notify"));
  {
    TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
    EXPECT_EQ(test_support::CountThreadsOnceNamed("zelk-notify"), 1);
  }
  EXPECT_TRUE(test_support::NoThreadNamedWithin("zelk-notify"));
}

// A buffer whose owner calls its handler has no thread: each half that has
// played is refilled when the owner dispatches, on the owner's thread, once.
TEST_F(NotifyTest, AnOwnersBufferIsRefilledWhenAndWhereItDispatches) {
  ASSERT_TRUE(test_support::NoThreadNamedWithin("zelk-notify"));
  constexpr uint32_t kSize = 176400;
  TZELKWaveData wave(engine.zelk, 44100, 16, true, kSize, TZELKNotifyCaller::Owner);
  const std::vector<uint8_t> initial = RampBytes(kSize / 4, 1);
  wave.WriteBlock(0, initial.data(), kSize);
  std::vector<Call> calls;
  std::vector<std::thread::id> threads;
  wave.OnNotify = [&](TZELKGenWave* sender, TZELKChannel* channel, uint32_t offset, uint32_t size) {
    const std::vector<uint8_t> bytes = Refill(calls.size(), size);
    sender->WriteBlock(offset, bytes.data(), size);
    calls.push_back({sender, channel, offset, size});
    threads.push_back(std::this_thread::get_id());
  };
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(&wave);
  channel->Play();
  EXPECT_TRUE(test_support::NoThreadNamedWithin("zelk-notify"));

  EXPECT_EQ(wave.DispatchNotifications(), 0) << "nothing has played yet";
  EXPECT_EQ(Render(22050), Slice(initial, 0, 88200));
  EXPECT_TRUE(calls.empty()) << "nothing calls the handler but the owner";
  EXPECT_EQ(wave.DispatchNotifications(), 1);
  EXPECT_EQ(wave.DispatchNotifications(), 0) << "a half is refilled once";
  EXPECT_EQ(Render(22050), Slice(initial, 88200, 88200));
  EXPECT_EQ(wave.DispatchNotifications(), 1);
  EXPECT_EQ(Render(22050), Refill(0, 88200)) << "the first half as the handler refilled it";
  channel->Stop();
  EXPECT_EQ(wave.DispatchNotifications(), 1) << "the half reached before the stop, not the stop";
  EXPECT_EQ(calls, (std::vector<Call>{{&wave, channel, 0, 88200},
                                      {&wave, channel, 88200, 88200},
                                      {&wave, channel, 0, 88200}}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST_F(NotifyTest, OddSizeGivesASecondHalfOneByteLonger) {
  CallLog log;
  // 8-bit mono: one byte per frame, so an odd size is whole frames.
  TZELKWaveData wave(engine.zelk, 44100, 8, false, 44101);
  wave.OnNotify = [&](TZELKGenWave* sender, TZELKChannel* channel, uint32_t offset, uint32_t size) {
    log.Add({sender, channel, offset, size});
  };
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(&wave);
  channel->Play();
  Render(22050);
  ASSERT_TRUE(log.WaitFor(1));
  Render(22051);
  ASSERT_TRUE(log.WaitFor(2));
  channel->Stop();
  EXPECT_EQ(log.Calls(),
            (std::vector<Call>{{&wave, channel, 0, 22050}, {&wave, channel, 22050, 22051}}));
}

TEST_F(NotifyTest, StopWakesTheThreadWithoutACallAndAPendingHalfStillComes) {
  CallLog log;
  TZELKWaveData wave(engine.zelk, 44100, 16, true, 176400);
  wave.OnNotify = [&](TZELKGenWave* sender, TZELKChannel* channel, uint32_t offset, uint32_t size) {
    log.Add({sender, channel, offset, size});
  };
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(&wave);
  for (size_t round = 1; round <= 3; ++round) {
    channel->Play();
    Render(22050);
    // Stopped right after the half was reached: its notification is due all
    // the same, and the stop adds none.
    channel->Stop();
    ASSERT_TRUE(log.WaitFor(round));
  }
  const Call half{&wave, channel, 0, 88200};
  EXPECT_EQ(log.Calls(), (std::vector<Call>{half, half, half}));
}

TEST_F(NotifyTest, UnassignedHandlerDropsNotifications) {
  auto wave = MakeWave(true, 1000, 1);
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->Play();
  const std::vector<uint8_t> bytes = RampBytes(1000, 1);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(Render(1000), bytes);
  channel->Stop();
}

TEST_F(NotifyTest, DestroyingTheWaveWaitsForItsRunningHandler) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool returned = false;
  auto wave = std::make_unique<TZELKWaveData>(engine.zelk, 44100, 16, true, 176400);
  wave->OnNotify = [&](TZELKGenWave*, TZELKChannel*, uint32_t, uint32_t) {
    std::unique_lock lock(mutex);
    if (entered) return;
    entered = true;
    changed.notify_all();
    // Only the UI thread can release the handler, and it serves queued calls
    // only while it waits for this thread to end.
    rtl::QueueOnMainThread([&] {
      std::lock_guard inner(mutex);
      released = true;
      changed.notify_all();
    });
    changed.wait_for(lock, kPatience, [&] { return released; });
    returned = true;
  };
  TZELKChannel* channel = Channel(0);
  channel->setWaveData(wave.get());
  channel->Play();
  Render(22050);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return entered; }));
  }
  wave.reset();
  std::lock_guard lock(mutex);
  EXPECT_TRUE(released);
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace engine_test
