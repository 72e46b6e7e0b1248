// The buffer's calls from other threads while the mixer renders: a writer
// that refills the half the cursor has left, as the engine's notification
// thread does, and changes the settings; and a thread that polls the
// cursor and status. Run under ThreadSanitizer this proves the locking.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/kernel/events.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

using ConcurrentUse = VirtualDevice;

TEST_F(ConcurrentUse, WriterAndPollerWhileTheMixerRenders) {
  constexpr DWORD kBytes = 176400;
  constexpr DWORD kHalf = kBytes / 2;
  auto buffer = makeBuffer(Pcm(44100, 2, 16), kBytes);
  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  HANDLE events[3];
  for (auto& event : events) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE refilled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DSBPOSITIONNOTIFY positions[] = {
      {0, events[0]}, {kHalf, events[1]}, {DSBPN_OFFSETSTOP, events[2]}};
  ASSERT_EQ(notify->SetNotificationPositions(3, positions), DS_OK);
  buffer->Play(0, 0, DSBPLAY_LOOPING);

  std::atomic<bool> done{false};
  std::atomic<int> refills{0};
  std::thread writer([&] {
    std::mt19937 random(9);
    const auto block = RandomSamples<int16_t>(kHalf / 2, 4);
    while (!done.load()) {
      const DWORD which = WaitForMultipleObjects(3, events, FALSE, 50);
      if (which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1) {
        const DWORD offset = which == WAIT_OBJECT_0 ? kHalf : 0;
        VirtualDevice::write(buffer.get(), offset, block.data(), kHalf);
        buffer->SetFrequency(std::uniform_int_distribution<DWORD>(22050, 88200)(random));
        buffer->SetVolume(std::uniform_int_distribution<LONG>(-3000, 0)(random));
        buffer->SetPan(std::uniform_int_distribution<LONG>(-1000, 1000)(random));
        refills.fetch_add(1);
        SetEvent(refilled);
      }
    }
  });
  std::thread poller([&] {
    while (!done.load()) {
      DWORD play = 0;
      DWORD write = 0;
      DWORD status = 0;
      buffer->GetCurrentPosition(&play, &write);
      buffer->GetStatus(&status);
      ASSERT_LT(play, kBytes);
      ASSERT_NE(status, 0u);
    }
  });

  // The renderer waits for each refill before the cursor can come round to
  // the half being written, as a real device's pace would allow.
  DWORD before = 0;
  for (int block = 0; block < 400 && !HasFatalFailure(); ++block) {
    output->advance(1024);
    const DWORD after = playCursor(buffer.get());
    const bool crossedHalf = (before < kHalf) != (after < kHalf);
    if (crossedHalf) {
      ASSERT_EQ(WaitForSingleObject(refilled, 10000), WAIT_OBJECT_0);
    }
    before = after;
  }
  done.store(true);
  writer.join();
  poller.join();
  EXPECT_GE(refills.load(), 4);
  buffer->Stop();
  notify.reset();
  for (HANDLE event : events) CloseHandle(event);
  CloseHandle(refilled);
}

}  // namespace
