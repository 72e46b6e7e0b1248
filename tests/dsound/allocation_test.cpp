// The mixing path allocates nothing: every operator new made on the thread
// that is inside advanceInto() is counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include "platform/dsound/api/secondary_buffer.h"
#include "platform/dsound/mix/spatial_render.h"
#include "platform/dsound/output/mixing_thread.h"
#include "platform/kernel/events.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

thread_local bool counting = false;
std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using MixingAllocations = VirtualDevice;

long CountedAdvance(dsound::VirtualOutput& output, uint32_t frames, std::vector<uint8_t>& into) {
  const long before = allocations.load();
  counting = true;
  output.advanceInto(frames, into.data());
  counting = false;
  return allocations.load() - before;
}

TEST_F(MixingAllocations, NoneAfterStartUp) {
  // Every path of the mixer: the identity copy, resampling up and down,
  // 8-bit mono, notifications (more than the mixer collects in one block),
  // and a single pass that ends and stops.
  auto identity = makeBuffer(Pcm(44100, 2, 16), 176400);
  auto slow = makeBuffer(Pcm(22050, 1, 8), 22050);
  auto fast = makeBuffer(Pcm(48000, 2, 16), 4 * 4800);
  auto once = makeBuffer(Pcm(32000, 2, 16), 4 * 3000);
  write(identity.get(), RandomSamples<int16_t>(88200, 1));
  write(fast.get(), RandomSamples<int16_t>(9600, 2));
  std::vector<HANDLE> events;
  std::vector<DSBPOSITIONNOTIFY> positions;
  for (DWORD i = 0; i < 400; ++i) {
    events.push_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    positions.push_back({i * 48, events.back()});
  }
  positions.push_back({DSBPN_OFFSETSTOP, events.front()});
  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(fast->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  ASSERT_EQ(
      notify->SetNotificationPositions(static_cast<DWORD>(positions.size()), positions.data()),
      DS_OK);
  for (auto* buffer : {identity.get(), slow.get(), fast.get()}) {
    buffer->Play(0, 0, DSBPLAY_LOOPING);
  }
  once->Play(0, 0, 0);
  fast->SetVolume(-600);
  fast->SetPan(300);

  std::vector<uint8_t> out(4 * 4096);
  output->advanceInto(1024, out.data());
  long counted = 0;
  for (int i = 0; i < 40; ++i) {
    // Settings change between blocks, on this thread but outside the count.
    fast->SetFrequency(i % 2 == 0 ? 61000 : 47000);
    slow->SetFrequency(i % 3 == 0 ? 11025 : 22050);
    counted += CountedAdvance(*output, i % 2 == 0 ? 4096 : 777, out);
  }
  DWORD status = 1;
  once->GetStatus(&status);
  EXPECT_EQ(status, 0u) << "the single pass ended inside the counted blocks";
  EXPECT_EQ(counted, 0);
  notify.reset();
  for (HANDLE event : events) CloseHandle(event);
}

// Stop takes the voice's lock, which the mixing thread needs every block:
// under it nothing may allocate. The stop events are still set.
TEST_F(MixingAllocations, NoneWhenABufferWithStopEventsStops) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 4 * 4410);
  std::vector<HANDLE> events;
  std::vector<DSBPOSITIONNOTIFY> positions;
  for (int i = 0; i < 3; ++i) {
    events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    positions.push_back({DSBPN_OFFSETSTOP, events.back()});
  }
  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  ASSERT_EQ(
      notify->SetNotificationPositions(static_cast<DWORD>(positions.size()), positions.data()),
      DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<uint8_t> out(4 * 1024);
  output->advanceInto(1024, out.data());

  const long before = allocations.load();
  counting = true;
  const HRESULT stopped = buffer->Stop();
  counting = false;
  EXPECT_EQ(stopped, DS_OK);
  EXPECT_EQ(allocations.load() - before, 0);
  for (HANDLE event : events) {
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
  }
}

// The 3D step a voice takes once per block: the committed snapshot, taking
// in a commit on the way, and the model's gains and frequency factor.
TEST_F(MixingAllocations, NoneInTheSpatialStep) {
  auto buffer = makeBuffer(Pcm(44100, 1, 16), 4410, DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY);
  ComRef<IDirectSound3DBuffer> buffer3D;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, buffer3D.putVoid()), DS_OK);
  DSBUFFERDESC desc{
      DSBUFFERDESC_V1_SIZE, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  ComRef<IDirectSoundBuffer> primary3D;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, primary3D.put(), nullptr), DS_OK);
  ComRef<IDirectSound3DListener> listener;
  ASSERT_EQ(primary3D->QueryInterface(IID_IDirectSound3DListener, listener.putVoid()), DS_OK);
  const std::shared_ptr<dsound::Buffer3DState> state =
      dsound::SecondaryCoreOf(buffer.get())->spatial();

  long counted = 0;
  double ratios = 0.0;
  for (int i = 0; i < 40; ++i) {
    const auto x = static_cast<float>(i - 20);
    ASSERT_EQ(buffer3D->SetPosition(x, 0.0f, 5.0f, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(buffer3D->SetVelocity(-x, 0.0f, 0.0f, DS3D_DEFERRED), DS_OK);
    if (i % 3 == 0) {
      ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    }
    const long before = allocations.load();
    counting = true;
    ratios += dsound::RenderSpatial(state->snapshot()).frequencyRatio;
    counting = false;
    counted += allocations.load() - before;
  }
  EXPECT_GT(ratios, 0.0);
  EXPECT_EQ(counted, 0);
}

// A playing 3D buffer that moves between blocks: its placement, the ramp of
// its gains and its Doppler-shifted pitch, up and down, at a frequency set
// meanwhile.
TEST_F(MixingAllocations, NoneWhileA3DSourceMoves) {
  auto buffer = makeBuffer(Pcm(44100, 1, 16), 88200, DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY);
  write(buffer.get(), RandomSamples<int16_t>(44100, 3));
  ComRef<IDirectSound3DBuffer> buffer3D;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, buffer3D.putVoid()), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  std::vector<uint8_t> out(4 * 4096);
  output->advanceInto(1024, out.data());
  long counted = 0;
  for (int i = 0; i < 40; ++i) {
    const auto x = static_cast<float>(i % 9 - 4);
    ASSERT_EQ(buffer3D->SetPosition(x, 0.0f, 2.0f, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(buffer3D->SetVelocity(0.0f, 0.0f, x * 30.0f, DS3D_IMMEDIATE), DS_OK);
    if (i % 10 == 0) buffer->SetFrequency(i % 20 == 0 ? 30000 : 44100);
    counted += CountedAdvance(*output, i % 2 == 0 ? 4096 : 777, out);
  }
  EXPECT_EQ(counted, 0);
}

// Far above ratio 8 the kernels reach further than the voice's usual
// history: a new frequency resizes the work buffer then, on the thread that
// sets it, never on the mixing thread.
TEST_F(MixingAllocations, NoneWhenABufferIsManyTimesFasterThanTheOutput) {
  const WAVEFORMATEX outputFormat = Pcm(8000, 2, 16);
  ASSERT_EQ(primary->SetFormat(&outputFormat), DS_OK);
  auto plain = makeBuffer(Pcm(200000, 2, 16), 4 * 100000);
  write(plain.get(), RandomSamples<int16_t>(200000, 4));
  auto moving = makeBuffer(Pcm(96000, 1, 16), 2 * 96000, DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY);
  write(moving.get(), RandomSamples<int16_t>(96000, 5));
  ComRef<IDirectSound3DBuffer> moving3D;
  ASSERT_EQ(moving->QueryInterface(IID_IDirectSound3DBuffer, moving3D.putVoid()), DS_OK);
  for (auto* buffer : {plain.get(), moving.get()}) buffer->Play(0, 0, DSBPLAY_LOOPING);
  std::vector<uint8_t> out(4 * 4096);
  output->advanceInto(1024, out.data());
  long counted = 0;
  const DWORD frequencies[] = {200000, 44100, 120000, 200000, 9000};
  for (int i = 0; i < 20; ++i) {
    plain->SetFrequency(frequencies[i % 5]);
    const auto z = static_cast<float>(i % 7) * 20.0f - 60.0f;
    ASSERT_EQ(moving3D->SetVelocity(0.0f, 0.0f, z, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(moving3D->SetPosition(0.0f, 0.0f, 2.0f, DS3D_IMMEDIATE), DS_OK);
    counted += CountedAdvance(*output, i % 2 == 0 ? 1024 : 777, out);
  }
  EXPECT_EQ(counted, 0);
}

}  // namespace

// The device's callback only copies what the mixing thread made, and gives
// silence when that is not ready: it allocates nothing and never waits, not
// even while the render lock is held (a render, or the clock, in progress).
// A late mix is a gap, not lost sound: the mix goes on where it stopped.
TEST_F(MixingAllocations, NoneAndNoWaitInTheDevicesCallback) {
  constexpr uint32_t kPeriod = 441;
  constexpr uint32_t kFrames = 4410;
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 4 * kFrames);
  const auto samples = RandomSamples<int16_t>(2 * kFrames, 7);
  write(buffer.get(), samples);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  dsound::MixingThread mixing(dsound::SecondaryCoreOf(buffer.get())->device()->mixer());
  mixing.reshape(kPeriod, 4);
  mixing.run();
  constexpr uint32_t kQueued = kPeriod * dsound::kMixAheadPeriods;
  ASSERT_EQ(mixing.unheardFrames(), kQueued) << "run() fills the queue before it returns";

  // One period more than is queued, with the mixing thread kept from
  // refilling.
  std::vector<std::vector<int16_t>> periods(dsound::kMixAheadPeriods + 1,
                                            std::vector<int16_t>(2 * kPeriod, 0x5555));
  std::unique_lock hold(mixing.renderLock());
  auto delivered = std::async(std::launch::async, [&] {
    const long before = allocations.load();
    counting = true;
    for (auto& period : periods) {
      mixing.deliver(reinterpret_cast<uint8_t*>(period.data()), kPeriod, 0);
    }
    counting = false;
    return allocations.load() - before;
  });
  const bool returned = delivered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  hold.unlock();
  ASSERT_TRUE(returned) << "the callback waited for the render lock";
  EXPECT_EQ(delivered.get(), 0);
  for (uint32_t p = 0; p < dsound::kMixAheadPeriods; ++p) {
    EXPECT_TRUE(std::equal(periods[p].begin(), periods[p].end(), samples.begin() + 2 * p * kPeriod))
        << "period " << p << " is not the buffer's sound";
  }
  EXPECT_TRUE(std::all_of(periods.back().begin(), periods.back().end(), [](int16_t sample) {
    return sample == 0;
  })) << "an empty queue gives silence";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (mixing.unheardFrames() < kQueued && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  std::vector<int16_t> next(2 * kPeriod);
  mixing.deliver(reinterpret_cast<uint8_t*>(next.data()), kPeriod, 0);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), samples.begin() + 2 * kQueued))
      << "the mix after the gap goes on where it stopped";
}
