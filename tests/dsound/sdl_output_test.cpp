// The SDL device output, run headless through SDL's own test drivers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/mix/voice.h"
#include "platform/dsound/output/sdl_library.h"
#include "platform/kernel/events.h"
#include "platform/kernel/libraries.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"
#include "tests/support/thread_names.h"

namespace {

class SdlOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dsound::faults::Reset();
    dsound::SelectOutput(dsound::OutputKind::Device);
  }
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  void useDiskDriver(const std::string& file) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }

  std::string tempFile() {
    file_ = (std::filesystem::temp_directory_path() /
             ("dsound_sdl_" + std::to_string(getpid()) + ".raw"))
                .string();
    return file_;
  }

  // A looping buffer with an event at its start, played on `device`.
  struct PlayingBuffer {
    ComRef<IDirectSoundBuffer> buffer;
    ComRef<IDirectSoundNotify> notify;
    HANDLE wrapped;
  };

  static PlayingBuffer Play(IDirectSound* device, const std::vector<int16_t>& samples) {
    PlayingBuffer playing;
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE,
                      kStreamingFlags,
                      static_cast<DWORD>(samples.size() * 2),
                      0,
                      &format,
                      {}};
    EXPECT_EQ(device->CreateSoundBuffer(&desc, playing.buffer.put(), nullptr), DS_OK);
    void* p1;
    void* p2;
    DWORD n1;
    DWORD n2;
    playing.buffer->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0);
    std::memcpy(p1, samples.data(), n1);
    playing.buffer->Unlock(p1, n1, p2, n2);
    EXPECT_EQ(playing.buffer->QueryInterface(IID_IDirectSoundNotify, playing.notify.putVoid()),
              DS_OK);
    playing.wrapped = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const DSBPOSITIONNOTIFY position{0, playing.wrapped};
    EXPECT_EQ(playing.notify->SetNotificationPositions(1, &position), DS_OK);
    EXPECT_EQ(playing.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    return playing;
  }

  static ComRef<IDirectSound> OpenDevice() {
    ComRef<IDirectSound> device;
    EXPECT_EQ(DirectSoundCreate(nullptr, device.put(), nullptr), DS_OK);
    return device;
  }

  // The primary buffer of `device`, at the level that may set its format.
  static ComRef<IDirectSoundBuffer> Primary(IDirectSound* device) {
    static int window;
    EXPECT_EQ(device->SetCooperativeLevel(reinterpret_cast<HWND>(&window), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_V1_SIZE;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ComRef<IDirectSoundBuffer> primary;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, primary.put(), nullptr), DS_OK);
    return primary;
  }

  // What SDL says of the one device the output has open: playing, paused,
  // or stopped when none is open. SDL numbers open devices from 1 and
  // reuses the numbers of closed ones.
  static SDL_AudioStatus OpenDeviceStatus() {
    const dsound::SdlLibrary* sdl = dsound::LoadSdlLibrary();
    for (SDL_AudioDeviceID id = 1; id <= 16; ++id) {
      const SDL_AudioStatus status = sdl->GetAudioDeviceStatus(id);
      if (status != SDL_AUDIO_STOPPED) return status;
    }
    return SDL_AUDIO_STOPPED;
  }

  // What the disk driver wrote.
  std::vector<int16_t> RecordedSamples() const {
    std::ifstream in(file_, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> recorded(bytes.size() / 2);
    std::memcpy(recorded.data(), bytes.data(), recorded.size() * 2);
    return recorded;
  }

  // Waits, with a generous time-out, until SDL reports `status`.
  static bool WaitForStatus(SDL_AudioStatus status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (OpenDeviceStatus() != status) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // Waits, with a generous time-out, until no thread's name starts with
  // `prefix`.
  static bool WaitForNoThreadNamed(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const std::vector<std::string> names = test_support::ThreadNames();
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.starts_with(prefix); })) {
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
  }

  static void Release(PlayingBuffer& playing) {
    playing.buffer->Stop();
    playing.notify.reset();
    playing.buffer.reset();
    CloseHandle(playing.wrapped);
  }

  std::string file_;
};

// With the disk driver the device takes exactly the primary format, so the
// file holds the buffer's bytes themselves, pass after pass.
TEST_F(SdlOutputTest, DiskDriverRecordsTheMixedPcm) {
  useDiskDriver(tempFile());
  const auto samples = RandomSamples<int16_t>(2 * 11025, 5);
  {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    auto playing = Play(device.get(), samples);
    for (int wraps = 0; wraps < 3; ++wraps) {
      ASSERT_EQ(WaitForSingleObject(playing.wrapped, 10000), WAIT_OBJECT_0) << wraps;
    }
    playing.buffer->Stop();
    playing.notify.reset();
    playing.buffer.reset();
    CloseHandle(playing.wrapped);
  }
  const std::vector<int16_t> recorded = RecordedSamples();
  const auto start =
      std::search(recorded.begin(), recorded.end(), samples.begin(), samples.begin() + 16);
  ASSERT_NE(start, recorded.end()) << "the buffer's first frames are not in the file";
  const size_t first = static_cast<size_t>(start - recorded.begin());
  ASSERT_GE(recorded.size() - first, 2 * samples.size());
  for (size_t i = 0; i < 2 * samples.size(); ++i) {
    ASSERT_EQ(recorded[first + i], samples[i % samples.size()]) << "sample " << i;
  }
}

TEST_F(SdlOutputTest, WithoutAnyDeviceDirectSoundCreateFailsCleanly) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  IDirectSound* device = reinterpret_cast<IDirectSound*>(&device);
  EXPECT_EQ(DirectSoundCreate(nullptr, &device, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
}

// SDL is looked for only when a device is first made; a broken copy found
// first on the library path (here an empty file) is no device, not the end
// of the program. The child is a new run of this program, so the dynamic
// loader sees the path from its start.
TEST_F(SdlOutputTest, ABrokenSdlLibraryIsNoDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("dsound_no_sdl_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / dsound::kSdlLibraryName).close();
  const char* inherited = std::getenv("LD_LIBRARY_PATH");
  const std::optional<std::string> previous =
      inherited != nullptr ? std::optional<std::string>(inherited) : std::nullopt;
  std::string searched = folder.string();
  if (previous) searched.append(":").append(*previous);
  setenv("LD_LIBRARY_PATH", searched.c_str(), 1);
  EXPECT_EXIT(
      {
        IDirectSound* device = nullptr;
        const HRESULT result = DirectSoundCreate(nullptr, &device, nullptr);
        std::fprintf(stderr, "%s, %s\n", result == DSERR_NODRIVER ? "no driver" : "other",
                     device == nullptr ? "no device" : "a device");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "no driver, no device\n$");
  if (previous) {
    setenv("LD_LIBRARY_PATH", previous->c_str(), 1);
  } else {
    unsetenv("LD_LIBRARY_PATH");
  }
  std::filesystem::remove_all(folder);
}

// A device whose writes fail is lost at once, again and again: the mixer
// goes on, on the device or on its clock, and the buffer keeps wrapping.
TEST_F(SdlOutputTest, LostDeviceDoesNotStopTheCursor) {
  useDiskDriver("/dev/full");
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  auto playing = Play(device.get(), Sine16(440.0, 44100.0, 0.5, 4410, 2));
  for (int wraps = 0; wraps < 5; ++wraps) {
    ASSERT_EQ(WaitForSingleObject(playing.wrapped, 10000), WAIT_OBJECT_0) << wraps;
  }
  playing.buffer->Stop();
  playing.notify.reset();
  playing.buffer.reset();
  CloseHandle(playing.wrapped);
}

// The device output runs the device while a buffer plays and pauses it once
// what was mixed before the last one stopped has gone to SDL: a new primary
// format takes effect when the call returns, Play at once on an open device
// and as soon as the device is open again when it had been closed for being
// idle.
TEST_F(SdlOutputTest, PlayStopAndSetFormatRunOrPauseTheDevice) {
  useDiskDriver(tempFile());
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  auto primary = Primary(device.get());
  EXPECT_NE(OpenDeviceStatus(), SDL_AUDIO_PLAYING);
  auto playing = Play(device.get(), Sine16(440.0, 44100.0, 0.5, 4410, 2));
  EXPECT_TRUE(WaitForStatus(SDL_AUDIO_PLAYING)) << "after Play";

  const WAVEFORMATEX format = Pcm(22050, 2, 16);
  ASSERT_EQ(primary->SetFormat(&format), DS_OK);
  EXPECT_EQ(OpenDeviceStatus(), SDL_AUDIO_PLAYING) << "after SetFormat while a buffer plays";
  ASSERT_EQ(WaitForSingleObject(playing.wrapped, 10000), WAIT_OBJECT_0);

  ASSERT_EQ(playing.buffer->Stop(), DS_OK);
  EXPECT_TRUE(WaitForStatus(SDL_AUDIO_PAUSED)) << "after Stop of the last playing buffer";
  Release(playing);
}

// A sound played once is heard to its last frame: the device pauses only
// after what was mixed ahead of it has been handed on.
TEST_F(SdlOutputTest, ASinglePassIsRecordedToItsEnd) {
  useDiskDriver(tempFile());
  const auto samples = RandomSamples<int16_t>(2 * 22050, 9);
  {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE,
                      kStreamingFlags,
                      static_cast<DWORD>(samples.size() * 2),
                      0,
                      &format,
                      {}};
    ComRef<IDirectSoundBuffer> once;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, once.put(), nullptr), DS_OK);
    void* p1;
    void* p2;
    DWORD n1;
    DWORD n2;
    ASSERT_EQ(once->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, samples.data(), n1);
    ASSERT_EQ(once->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
    ASSERT_TRUE(WaitForStatus(SDL_AUDIO_PLAYING));
    ASSERT_TRUE(WaitForStatus(SDL_AUDIO_PAUSED)) << "the device did not pause after the pass";
  }
  const std::vector<int16_t> recorded = RecordedSamples();
  const auto start =
      std::search(recorded.begin(), recorded.end(), samples.begin(), samples.begin() + 16);
  ASSERT_NE(start, recorded.end()) << "the buffer's first frames are not in the file";
  const auto first = static_cast<size_t>(start - recorded.begin());
  ASSERT_GE(recorded.size() - first, samples.size()) << "the end of the pass is missing";
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), recorded.begin() + first));
}

// At rest the device is closed, so that the sound server has no stream of
// ours (SDL's thread that feeds it is gone too); the next Play opens it and
// the buffer plays on it.
TEST_F(SdlOutputTest, AnIdleDeviceIsClosedAndPlayOpensItAgain) {
  useDiskDriver(tempFile());
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(WaitForStatus(SDL_AUDIO_STOPPED)) << "round " << round << ": still open";
    EXPECT_TRUE(WaitForNoThreadNamed("SDLAudioP")) << "round " << round;
    auto playing = Play(device.get(), Sine16(440.0, 44100.0, 0.5, 4410, 2));
    ASSERT_EQ(WaitForSingleObject(playing.wrapped, 10000), WAIT_OBJECT_0) << "round " << round;
    // The event may come while the queue is filled, before the device runs.
    EXPECT_TRUE(WaitForStatus(SDL_AUDIO_PLAYING)) << "round " << round;
    Release(playing);
  }
}

// A streaming buffer of the player's size, refilled half by half: each
// half's event comes while the play cursor (the position being heard) is
// still at most the queue short of the event's offset, or less than half a
// buffer past it; never once the half it frees has started to play again.
// The mixer has not read into that half again either.
TEST_F(SdlOutputTest, HalfBufferEventsComeBeforeTheirHalfPlaysAgain) {
  useDiskDriver(tempFile());
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  constexpr DWORD kSize = 176400;
  constexpr DWORD kHalf = kSize / 2;
  const WAVEFORMATEX format = Pcm(44100, 2, 16);
  // The play cursor trails the mixer by the queue and SDL's period.
  const DWORD queueBytes = format.nAvgBytesPerSec / 1000 * (dsound::kMixAheadPeriods + 1) *
                           dsound::kDevicePeriodMilliseconds;
  ASSERT_LT(queueBytes, kHalf);
  DSBUFFERDESC desc{
      DSBUFFERDESC_V1_SIZE, kStreamingFlags, kSize, 0, const_cast<WAVEFORMATEX*>(&format), {}};
  ComRef<IDirectSoundBuffer> buffer;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DS_OK);
  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                      CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  const DSBPOSITIONNOTIFY positions[2] = {{0, events[0]}, {kHalf, events[1]}};
  ASSERT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

  int trailing = 0;
  for (int i = 0; i < 5; ++i) {
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, 10000);
    ASSERT_LT(which - WAIT_OBJECT_0, 2u) << "event " << i;
    DWORD play = 0;
    DWORD write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    const DWORD offset = positions[which - WAIT_OBJECT_0].dwOffset;
    const DWORD heardPast = (play + kSize - offset) % kSize;
    const DWORD heardShort = (offset + kSize - play) % kSize;
    EXPECT_TRUE(heardPast < kHalf || heardShort <= queueBytes)
        << "event " << i << " at " << offset << ": play cursor " << play;
    EXPECT_LT((write + kSize - offset) % kSize, kHalf)
        << "event " << i << " at " << offset << ": write cursor " << write;
    if (heardShort > 0 && heardShort <= queueBytes) ++trailing;
  }
  EXPECT_GT(trailing, 0) << "the play cursor never trailed the mixer";
  buffer->Stop();
  notify.reset();
  for (HANDLE event : events) CloseHandle(event);
}

struct HalfRefillCase {
  DWORD rate;
};

class HalfRefillTest : public SdlOutputTest,
                       public ::testing::WithParamInterface<HalfRefillCase> {};

// A streaming buffer of the player's size at the highest rates, where a half
// plays in less time than a device period: refilled half by half as each
// half's event comes, as the player's notification thread does, every half
// is heard with what was written into it for this pass, never with the
// pass before. The device runs at the buffer's rate, so that the file holds
// the buffer's bytes themselves, and it is already running when the buffer
// starts (a silent buffer plays), as it is for a buffer that starts after
// a device at rest has taken its first period.
TEST_P(HalfRefillTest, EveryHalfIsHeardWithItsRefill) {
  const DWORD rate = GetParam().rate;
  useDiskDriver(tempFile());
  constexpr DWORD kSize = 176400;
  constexpr DWORD kHalf = kSize / 2;
  constexpr size_t kHalfSamples = kHalf / 2;
  constexpr int kHalves = 24;
  // The stream the halves are cut from: a sample that is not the one due
  // here is a stale one.
  const auto stream = RandomSamples<int16_t>(kHalfSamples * kHalves, rate);
  auto chunk = [&](int half) { return stream.data() + kHalfSamples * static_cast<size_t>(half); };
  {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    auto primary = Primary(device.get());
    const WAVEFORMATEX format = Pcm(rate, 2, 16);
    ASSERT_EQ(primary->SetFormat(&format), DS_OK);
    DSBUFFERDESC desc{
        DSBUFFERDESC_V1_SIZE, kStreamingFlags, kSize, 0, const_cast<WAVEFORMATEX*>(&format), {}};
    ComRef<IDirectSoundBuffer> silent;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, silent.put(), nullptr), DS_OK);
    ASSERT_EQ(silent->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    DWORD heard = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      ASSERT_EQ(silent->GetCurrentPosition(&heard, nullptr), DS_OK);
    }
    ASSERT_NE(heard, 0u) << "the device took no period";
    ComRef<IDirectSoundBuffer> buffer;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DS_OK);
    auto write = [&](DWORD offset, const int16_t* samples) {
      void* p1;
      void* p2;
      DWORD n1;
      DWORD n2;
      ASSERT_EQ(buffer->Lock(offset, kHalf, &p1, &n1, &p2, &n2, 0), DS_OK);
      ASSERT_EQ(n1, kHalf);
      std::memcpy(p1, samples, kHalf);
      ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    };
    write(0, chunk(0));
    write(kHalf, chunk(1));
    ComRef<IDirectSoundNotify> notify;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    const DSBPOSITIONNOTIFY positions[2] = {{kHalf, events[0]}, {0, events[1]}};
    ASSERT_EQ(notify->SetNotificationPositions(2, positions), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // The first half has played when the cursor reaches the second; the
    // second when it wraps.
    for (int next = 2; next < kHalves; ++next) {
      const DWORD which = WaitForMultipleObjects(2, events, FALSE, 10000);
      ASSERT_LT(which - WAIT_OBJECT_0, 2u) << "half " << next;
      const DWORD freed = which == WAIT_OBJECT_0 ? 0 : kHalf;
      ASSERT_EQ(freed, next % 2 == 0 ? 0u : kHalf) << "half " << next << ": an event was missed";
      write(freed, chunk(next));
    }
    // The last refill is heard once the event after it has come.
    ASSERT_EQ(WaitForMultipleObjects(2, events, FALSE, 10000) - WAIT_OBJECT_0, 0u);
    ASSERT_EQ(WaitForMultipleObjects(2, events, FALSE, 10000) - WAIT_OBJECT_0, 1u);
    buffer->Stop();
    silent->Stop();
    ASSERT_TRUE(WaitForStatus(SDL_AUDIO_PAUSED)) << "what was mixed was not handed on";
    notify.reset();
    for (HANDLE event : events) CloseHandle(event);
  }
  const std::vector<int16_t> recorded = RecordedSamples();
  const auto start =
      std::search(recorded.begin(), recorded.end(), stream.begin(), stream.begin() + 16);
  ASSERT_NE(start, recorded.end()) << "the buffer's first frames are not in the file";
  const auto first = static_cast<size_t>(start - recorded.begin());
  ASSERT_GE(recorded.size() - first, stream.size()) << "the file ends early";
  size_t stale = 0;
  size_t firstStale = stream.size();
  for (size_t i = 0; i < stream.size(); ++i) {
    if (recorded[first + i] != stream[i]) {
      ++stale;
      firstStale = std::min(firstStale, i);
    }
  }
  EXPECT_EQ(stale, 0u) << "the first at frame " << firstStale / 2 << " of half "
                       << firstStale / kHalfSamples;
}

INSTANTIATE_TEST_SUITE_P(HighRates, HalfRefillTest,
                         ::testing::Values(HalfRefillCase{192000}, HalfRefillCase{200000}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

// The play cursor is the position being heard: while the device starts, while
// the mixing thread fills its queue, while SDL takes period after period and
// when the frequency rises (what is queued was mixed at the old one), it
// never goes back, not even by the block being mixed.
TEST_F(SdlOutputTest, ThePlayCursorOnlyMovesForwardAcrossFills) {
  useDiskDriver(tempFile());
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  // Two seconds: far longer than the queue, so that a step back is not a wrap.
  auto playing = Play(device.get(), Sine16(440.0, 44100.0, 0.5, 2 * 44100, 2));
  const auto size = static_cast<DWORD>(2 * 44100 * 4);
  DWORD last = 0;
  ASSERT_EQ(playing.buffer->GetCurrentPosition(&last, nullptr), DS_OK);
  DWORD moved = 0;
  int reads = 0;
  // Read as often as it can be, so that reads fall inside the mixing
  // thread's fills too, over several of them; every so often the frequency
  // doubles or goes back.
  const auto begin = std::chrono::steady_clock::now();
  const auto end = begin + std::chrono::milliseconds(2000);
  DWORD frequency = 44100;
  for (auto now = begin; now < end && moved < size / 2; now = std::chrono::steady_clock::now()) {
    const DWORD wanted = (now - begin) / std::chrono::milliseconds(300) % 2 == 0 ? 44100 : 88200;
    if (wanted != frequency) {
      frequency = wanted;
      ASSERT_EQ(playing.buffer->SetFrequency(frequency), DS_OK);
    }
    std::this_thread::yield();
    DWORD play = 0;
    ASSERT_EQ(playing.buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    ++reads;
    const DWORD step = (play + size - last) % size;
    ASSERT_LT(step, size / 4) << "the cursor went back from " << last << " to " << play
                              << " at read " << reads;
    moved += step;
    last = play;
  }
  EXPECT_GE(moved, size / 4) << "the cursor hardly moved";
  Release(playing);
}

struct JumpCase {
  const char* name;
  bool stopFirst;
  DWORD to;  // bytes
};

// After a jump, or a Stop and Play, while the device runs with a full queue,
// the play cursor reads from where playing starts again: what is queued
// belongs to the position before, none of which the cursor counts back from
// the new one.
TEST_F(SdlOutputTest, AfterAJumpThePlayCursorNeverReadsBeforeWhereItStarted) {
  useDiskDriver(tempFile());
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  auto playing = Play(device.get(), Sine16(440.0, 44100.0, 0.5, 2 * 44100, 2));
  const auto size = static_cast<DWORD>(2 * 44100 * 4);
  // Less than a device period past the start: more than that would be
  // heard already.
  const DWORD soon = 44100 / 1000 * dsound::kDevicePeriodMilliseconds * 4;
  const JumpCase cases[] = {
      {"Stop, SetCurrentPosition(0), Play", true, 0},
      {"SetCurrentPosition(0) while playing", false, 0},
      {"SetCurrentPosition(a quarter) while playing", false, size / 4},
      {"Stop, SetCurrentPosition(three quarters), Play", true, size / 4 * 3},
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A full queue: the device has taken periods of this buffer.
    DWORD play = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (play < size / 8 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      ASSERT_EQ(playing.buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    }
    if (c.stopFirst) {
      ASSERT_EQ(playing.buffer->Stop(), DS_OK);
    }
    ASSERT_EQ(playing.buffer->SetCurrentPosition(c.to), DS_OK);
    if (c.stopFirst) {
      ASSERT_EQ(playing.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    }
    ASSERT_EQ(playing.buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_LT((play + size - c.to) % size, soon) << "the cursor read " << play;
    ASSERT_EQ(playing.buffer->SetCurrentPosition(0), DS_OK);
  }
  Release(playing);
}

// What was mixed before the last buffer stopped is heard to its end before
// the device pauses, even when the device takes its periods late (here half
// a period late each time): the Stop comes just after SDL took a period and
// the queue was filled again, so the whole queue was mixed before it.
TEST_F(SdlOutputTest, WhatWasMixedBeforeAStopIsHeardOnALateDevice) {
  useDiskDriver(tempFile());
  const std::string late = std::to_string(dsound::kDevicePeriodMilliseconds * 3 / 2);
  setenv("SDL_DISKAUDIODELAY", late.c_str(), 1);
  const auto samples = RandomSamples<int16_t>(2 * 44100 * 4, 11);
  DWORD mixed = 0;
  DWORD taken = 0;
  {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    auto playing = Play(device.get(), samples);
    const DWORD period = 44100 / 1000 * dsound::kDevicePeriodMilliseconds * 4;
    // The play cursor moves a period at a time, when SDL takes one.
    DWORD first = 0;
    DWORD play = 0;
    DWORD write = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto now = std::chrono::steady_clock::now();
    for (; now < deadline; now = std::chrono::steady_clock::now()) {
      ASSERT_EQ(playing.buffer->GetCurrentPosition(&play, &write), DS_OK);
      if (first == 0 && play != 0) first = play;
      if (first != 0 && play != first) break;
      std::this_thread::yield();
    }
    ASSERT_LT(now, deadline) << "SDL took no second period";
    // The queue is full again once the mixer has read a period past it.
    taken = write;
    for (; now < deadline; now = std::chrono::steady_clock::now()) {
      ASSERT_EQ(playing.buffer->GetCurrentPosition(nullptr, &write), DS_OK);
      const DWORD size = static_cast<DWORD>(samples.size() * 2);
      if ((write + size - taken) % size >= period - dsound::Voice::kMaxBlockFrames * 4) break;
      std::this_thread::yield();
    }
    ASSERT_LT(now, deadline) << "the queue was not filled again";
    playing.buffer->Stop();
    // A stopped buffer's write cursor is where the mixer stopped reading.
    ASSERT_EQ(playing.buffer->GetCurrentPosition(nullptr, &mixed), DS_OK);
    ASSERT_GE(mixed, taken + period - dsound::Voice::kMaxBlockFrames * 4);
    EXPECT_TRUE(WaitForStatus(SDL_AUDIO_PAUSED)) << "after the Stop";
    Release(playing);
  }
  unsetenv("SDL_DISKAUDIODELAY");
  const std::vector<int16_t> recorded = RecordedSamples();
  const auto start =
      std::search(recorded.begin(), recorded.end(), samples.begin(), samples.begin() + 16);
  ASSERT_NE(start, recorded.end()) << "the buffer's first frames are not in the file";
  const auto first = static_cast<size_t>(start - recorded.begin());
  const size_t heard = mixed / 2;
  ASSERT_GE(recorded.size() - first, heard) << "the file ends early";
  const auto differs =
      std::mismatch(samples.begin(), samples.begin() + heard, recorded.begin() + first);
  EXPECT_EQ(differs.first, samples.begin() + heard)
      << "heard up to frame " << (differs.first - samples.begin()) / 2 << " of " << heard / 2;
}

// A Play on a paused device is heard with the first period SDL takes after
// it: the queue is full before the device runs. Each round starts on the
// paused device, and its sound starts in the file no later than where the
// file stood once the Play had returned (the device runs by then), give or
// take the few kilobytes that the disk driver's C library buffer holds back;
// a queue filled only once SDL had taken a period would put it a period
// later. What the file gained while the Play ran came before the device ran:
// on a loaded machine SDL's thread may write a period of a paused device's
// silence then.
TEST_F(SdlOutputTest, APlayOnAPausedDeviceIsHeardWithTheNextPeriod) {
  useDiskDriver(tempFile());
  constexpr int kRounds = 4;
  const uintmax_t period = 44100 / 1000 * dsound::kDevicePeriodMilliseconds * 4;
  std::vector<std::vector<int16_t>> sounds;
  std::vector<uintmax_t> before;
  std::vector<uintmax_t> running;
  {
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    for (int round = 0; round <= kRounds; ++round) {
      sounds.push_back(RandomSamples<int16_t>(2 * 11025, 20 + round));
      std::error_code error;
      before.push_back(std::filesystem::file_size(file_, error));
      auto playing = Play(device.get(), sounds.back());
      running.push_back(std::filesystem::file_size(file_, error));
      ASSERT_EQ(WaitForSingleObject(playing.wrapped, 10000), WAIT_OBJECT_0) << "round " << round;
      ASSERT_EQ(playing.buffer->Stop(), DS_OK);
      ASSERT_TRUE(WaitForStatus(SDL_AUDIO_PAUSED)) << "round " << round;
      Release(playing);
    }
  }
  const std::vector<int16_t> recorded = RecordedSamples();
  // Round 0 opened the device; the others start on it paused.
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const auto from = recorded.begin() + static_cast<ptrdiff_t>(before[round] / 2);
    const auto& sound = sounds[round];
    const auto start = std::search(from, recorded.end(), sound.begin(), sound.begin() + 16);
    ASSERT_NE(start, recorded.end()) << "the sound is not in the file";
    const auto at = static_cast<uintmax_t>(start - recorded.begin()) * 2;
    const uintmax_t late = at > running[round] ? at - running[round] : 0;
    EXPECT_LT(late, period / 2) << "heard " << late << " bytes after the device ran";
  }
}

// The sound server lists the program under the name it gave.
TEST_F(SdlOutputTest, TheApplicationNameIsHandedToSdl) {
  useDiskDriver(tempFile());
  dsound::SetApplicationName("zelk name test");
  auto device = OpenDevice();
  dsound::SetApplicationName("");
  ASSERT_TRUE(device);
  HMODULE sdl = LoadLibraryA(dsound::kSdlLibraryName);
  ASSERT_NE(sdl, nullptr);
  const auto getHint = reinterpret_cast<decltype(&SDL_GetHint)>(GetProcAddress(sdl, "SDL_GetHint"));
  ASSERT_NE(getHint, nullptr);
  for (const char* hint : {SDL_HINT_APP_NAME, SDL_HINT_AUDIO_DEVICE_APP_NAME}) {
    const char* value = getHint(hint);
    EXPECT_STREQ(value != nullptr ? value : "", "zelk name test") << hint;
  }
  FreeLibrary(sdl);
}

// The stream is named after what plays: the name of the moment goes to SDL
// each time the device opens, when Play opens it again after a rest, and when
// it opens again for a new name because SDL names a stream only as it opens.
TEST_F(SdlOutputTest, TheStreamNameOfTheMomentIsHandedToSdlAtEachOpen) {
  useDiskDriver(tempFile());
  HMODULE sdl = LoadLibraryA(dsound::kSdlLibraryName);
  ASSERT_NE(sdl, nullptr);
  const auto getHint = reinterpret_cast<decltype(&SDL_GetHint)>(GetProcAddress(sdl, "SDL_GetHint"));
  ASSERT_NE(getHint, nullptr);
  const auto streamName = [&] {
    const char* value = getHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME);
    return std::string(value != nullptr ? value : "");
  };
  dsound::SetStreamName("First Song");
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(streamName(), "First Song");
  struct Step {
    const char* name;
    bool rest;  // the device closed at rest before the play
  };
  for (const Step& step : {Step{"二曲目.ogg", false}, Step{"Third Song", true}}) {
    SCOPED_TRACE(step.name);
    if (step.rest) {
      ASSERT_TRUE(WaitForStatus(SDL_AUDIO_STOPPED)) << "closed at rest";
    }
    dsound::SetStreamName(step.name);
    auto playing = Play(device.get(), Sine16(440.0, 44100.0, 0.5, 4410, 2));
    ASSERT_EQ(WaitForSingleObject(playing.wrapped, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(streamName(), step.name);
    EXPECT_TRUE(WaitForStatus(SDL_AUDIO_PLAYING));
    Release(playing);
  }
  dsound::SetStreamName("");
  FreeLibrary(sdl);
}

// When a new primary format cannot be opened and the old one is gone too,
// the clock renders from that moment on, at the device's pace: a long
// single pass that was playing then is still playing when its cursor next
// moves.
TEST_F(SdlOutputTest, TheClockThatTakesOverAfterAFailedSetFormatStartsAtZero) {
  useDiskDriver(tempFile());
  auto device = OpenDevice();
  ASSERT_TRUE(device);
  auto primary = Primary(device.get());
  constexpr DWORD kSeconds = 20;
  WAVEFORMATEX bufferFormat = Pcm(44100, 2, 16);
  DSBUFFERDESC desc{
      DSBUFFERDESC_V1_SIZE, kStreamingFlags, 44100 * 4 * kSeconds, 0, &bufferFormat, {}};
  ComRef<IDirectSoundBuffer> once;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, once.put(), nullptr), DS_OK);
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);

  // The disk driver opens its file with every device it opens.
  setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/dsound.raw", 1);
  const auto failed = std::chrono::steady_clock::now();
  DWORD start = 0;
  once->GetCurrentPosition(&start, nullptr);
  const WAVEFORMATEX format = Pcm(22050, 2, 16);
  ASSERT_EQ(primary->SetFormat(&format), DSERR_BADFORMAT);
  ASSERT_EQ(OpenDeviceStatus(), SDL_AUDIO_STOPPED) << "no device is open";

  // Wait for a second of audio, or for the end of the pass.
  const DWORD bytesPerSecond = bufferFormat.nAvgBytesPerSec;
  DWORD position = start;
  DWORD status = DSBSTATUS_PLAYING;
  const auto deadline = failed + std::chrono::seconds(20);
  while (position - start < bytesPerSecond && status != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    once->GetCurrentPosition(&position, nullptr);
    once->GetStatus(&status);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - failed).count();
  ASSERT_NE(status, 0u) << "the rest of the single pass was played at once";
  ASSERT_GE(position - start, bytesPerSecond) << "the clock did not move the cursor";
  // The clock can be behind the wall clock, never far ahead of it.
  EXPECT_LT(static_cast<double>(position - start) / bytesPerSecond, wall + 0.25);
  once->Stop();
}

TEST_F(SdlOutputTest, TheOutputsThreadsRunUnderTheirNames) {
  useDiskDriver(tempFile());
  for (const char* name : {"zelk-supervise", "zelk-mix"}) {
    // The last round's device has gone, but its threads may still be listed
    // for a moment.
    EXPECT_TRUE(test_support::NoThreadNamedWithin(name)) << name;
    auto device = OpenDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(test_support::CountThreadsOnceNamed(name), 1) << name;
  }
}

}  // namespace
