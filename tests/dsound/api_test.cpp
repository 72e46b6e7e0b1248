// The API's objects, reference counts, buffer semantics and refusals.

#include <gtest/gtest.h>

#include <functional>

#include "platform/dsound/faults/fault_injection.h"
#include "platform/kernel/events.h"
#include "tests/dsound/signal.h"
#include "tests/dsound/virtual_device.h"

namespace {

using ApiTest = VirtualDevice;
using dsound::faults::Op;
using dsound::faults::ReleaseOf;

// Each interface object has its own count, not one shared per buffer. A fresh one stands at 1, so
// AddRef reports 2 and Release goes back to 1.
TEST_F(ApiTest, EveryInterfaceObjectCountsOnItsOwn) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 1000);
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);

  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  // The buffer's own interface is still held here, so a shared count would report 3 rather than 2.
  EXPECT_EQ(notify->AddRef(), 2u);
  EXPECT_EQ(notify->Release(), 1u);

  // The notify interface keeps the buffer alive after the buffer's own
  // interface is gone.
  EXPECT_EQ(buffer.release(), 0u);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DSBPOSITIONNOTIFY position{0, event};
  // The call has to reach the buffer through the notify interface alone, since the buffer's own
  // count is already 0.
  EXPECT_EQ(notify->SetNotificationPositions(1, &position), DS_OK);
  EXPECT_EQ(notify.release(), 0u);
  // The event is closed only after the last interface that could signal it has gone.
  CloseHandle(event);
}

// The engine's shutdown: every release it checks returns 0.
TEST_F(ApiTest, NormalShutdownReleasesToZero) {
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_V1_SIZE;
  // A primary buffer is described without size or format, so both keep the zeros of the
  // initializer.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
  ComRef<IDirectSoundBuffer> primary3D;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, primary3D.put(), nullptr), DS_OK);
  ComRef<IDirectSound3DListener> listener;
  ASSERT_EQ(primary3D->QueryInterface(IID_IDirectSound3DListener, listener.putVoid()), DS_OK);
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 176400, kStreamingFlags | DSBCAPS_STICKYFOCUS);
  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  ComRef<IDirectSoundBuffer> duplicate;
  ASSERT_EQ(device->DuplicateSoundBuffer(buffer.get(), duplicate.put()), DS_OK);
  // The buffer is left looping on purpose: the counts below must reach 0 even while a voice is
  // playing.
  buffer->Play(0, 0, DSBPLAY_LOOPING);

  // Dependents go first and the device last. ComRef::release() empties its pointer before it calls
  // Release, so the destructors and the fixture find nothing left to release a second time.
  EXPECT_EQ(duplicate.release(), 0u);
  EXPECT_EQ(notify.release(), 0u);
  EXPECT_EQ(buffer.release(), 0u);
  EXPECT_EQ(listener.release(), 0u);
  EXPECT_EQ(primary3D.release(), 0u);
  EXPECT_EQ(primary.release(), 0u);
  EXPECT_EQ(device.release(), 0u);
  // The output disappears with the device, which shows that the device was destroyed and did not
  // just report 0.
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
}

TEST_F(ApiTest, BufferOutlivingItsDeviceKeepsWorkingSilently) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 1000);
  primary.reset();
  // The device reaches 0 although the buffer still exists, so a live buffer adds nothing to the
  // count that the device reports.
  EXPECT_EQ(device.release(), 0u);
  EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  write(buffer.get(), std::vector<int16_t>(10, 5));
  // Byte 8 is the start of frame 2, at 4 bytes per 16-bit stereo frame. Nothing renders after the
  // device is gone, so the cursor stays there although the buffer is looping.
  EXPECT_EQ(buffer->SetCurrentPosition(8), DS_OK);
  EXPECT_EQ(playCursor(buffer.get()), 8u);
  EXPECT_EQ(buffer.release(), 0u);
}

TEST_F(ApiTest, QueryInterfaceOffersOnlyWhatTheBufferWasMadeWith) {
  auto plain = makeBuffer(Pcm(44100, 2, 16), 1000, DSBCAPS_CTRLVOLUME);
  // The pointer starts out non-null (its own address), so the null check below proves that the
  // refused call cleared it.
  void* object = &object;
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundNotify, &object), DSERR_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, &object), DSERR_NOINTERFACE);
  // The listener belongs to a primary buffer made with DSBCAPS_CTRL3D;
  // NormalShutdownReleasesToZero gets one that way.
  EXPECT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &object), DSERR_NOINTERFACE);
  ComRef<IDirectSoundBuffer> same;
  ASSERT_EQ(plain->QueryInterface(IID_IDirectSoundBuffer, same.putVoid()), DS_OK);
  // Asking for the interface already held gives the same pointer, with one more reference that
  // `same` releases.
  EXPECT_EQ(same.get(), plain.get());
}

TEST_F(ApiTest, BufferDescriptionFormsAndRefusals) {
  WAVEFORMATEX format = Pcm(44100, 2, 16);
  DSBUFFERDESC desc{};
  desc.dwBufferBytes = 1000;
  desc.lpwfxFormat = &format;
  ComRef<IDirectSoundBuffer> buffer;
  // Both the short first form and the full structure are accepted. put() releases the buffer of
  // the previous round before the next one is stored.
  for (const DWORD size : {DSBUFFERDESC_V1_SIZE, DWORD{sizeof(DSBUFFERDESC)}}) {
    desc.dwSize = size;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DS_OK) << size;
    EXPECT_TRUE(buffer);
  }
  // A size that matches neither form is refused. put() has already dropped the last good buffer,
  // so the reference must end up empty.
  desc.dwSize = 36;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DSERR_INVALIDPARAM);
  EXPECT_FALSE(buffer);
  // The valid size is restored so that the outer object is the only reason left to refuse. The
  // steps below work the same way, with one fault at a time.
  desc.dwSize = DSBUFFERDESC_V1_SIZE;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), device.get()), DSERR_NOAGGREGATION);
  desc.dwBufferBytes = DSBSIZE_MIN - 1;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DSERR_INVALIDPARAM);
  // With the size valid again, the stereo format is what clashes with the 3D flag.
  desc.dwBufferBytes = 1000;
  desc.dwFlags = DSBCAPS_CTRL3D;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DSERR_INVALIDPARAM)
      << "a 3D buffer is mono";
  // The size of 1000 and the format set above are still in the description, and a primary buffer
  // may have neither.
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DSERR_INVALIDPARAM)
      << "a primary buffer has neither size nor format";
}

TEST_F(ApiTest, FormatsOtherThan8Or16BitPcmMonoOrStereoAreRefused) {
  // Returns a changed copy of a format that is accepted, so an entry fails only for what its
  // lambda changes.
  auto with = [](auto change) {
    WAVEFORMATEX format = Pcm(44100, 2, 16);
    change(format);
    return format;
  };
  // The entries cover sample width, channel count, format tag, block alignment (2 where 2 channels
  // of 16 bits need 4) and the rates just outside 100 to 200000 Hz.
  const WAVEFORMATEX refused[] = {
      with([](WAVEFORMATEX& f) { f = Pcm(44100, 2, 24); }),
      with([](WAVEFORMATEX& f) { f = Pcm(44100, 3, 16); }),
      with([](WAVEFORMATEX& f) { f.wFormatTag = 3; }),
      with([](WAVEFORMATEX& f) { f.nBlockAlign = 2; }),
      with([](WAVEFORMATEX& f) { f = Pcm(99, 2, 16); }),
      with([](WAVEFORMATEX& f) { f = Pcm(200001, 2, 16); }),
  };
  // Taken by value because the description holds a non-const pointer to its format.
  for (WAVEFORMATEX format : refused) {
    DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE, 0, 1000, 0, &format, {}};
    ComRef<IDirectSoundBuffer> buffer;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DSERR_BADFORMAT);
    EXPECT_EQ(primary->SetFormat(&format), DSERR_BADFORMAT);
  }
  // After all the refused SetFormat calls the primary must still have its 44100 Hz stereo format.
  WAVEFORMATEX current{};
  primary->GetFormat(&current, sizeof current, nullptr);
  EXPECT_EQ(current.nSamplesPerSec, 44100u);
  EXPECT_EQ(current.nChannels, 2);
}

TEST_F(ApiTest, PrimaryFormatNeedsThePriorityLevelAndIsTheOutputFormat) {
  const WAVEFORMATEX format = Pcm(22050, 1, 8);
  // The level is lowered first, so the same valid format is refused here and accepted once the
  // priority level is set.
  ASSERT_EQ(device->SetCooperativeLevel(FakeWindow(), DSSCL_NORMAL), DS_OK);
  EXPECT_EQ(primary->SetFormat(&format), DSERR_PRIOLEVELNEEDED);
  // The refusal must also leave the output's own rate alone, not just return a code.
  EXPECT_EQ(output->format().nSamplesPerSec, 44100u);
  ASSERT_EQ(device->SetCooperativeLevel(FakeWindow(), DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(primary->SetFormat(&format), DS_OK);
  EXPECT_EQ(output->format().nSamplesPerSec, 22050u);
  EXPECT_EQ(output->format().nChannels, 1);
  // advance() takes frames and returns bytes: 100 frames of 8-bit mono are 100 bytes, where 16-bit
  // stereo would give 400.
  EXPECT_EQ(output->advance(100).size(), 100u);
  WAVEFORMATEX read{};
  DWORD written = 0;
  ASSERT_EQ(primary->GetFormat(&read, sizeof read, &written), DS_OK);
  EXPECT_EQ(written, sizeof(WAVEFORMATEX));
  EXPECT_EQ(read.wBitsPerSample, 8);
  EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
  // 5 lies outside the defined cooperative levels, which run from 1 to 4.
  EXPECT_EQ(device->SetCooperativeLevel(FakeWindow(), 5), DSERR_INVALIDPARAM);
}

// Each refused setting returns its code and leaves the buffer as it was.
TEST_F(ApiTest, SettingsOutOfRangeOrWithoutTheirControlAreRefused) {
  auto full = makeBuffer(Pcm(44100, 2, 16), 1000);
  // None of the three values is a default, so the reads at the end can tell a setting that was
  // kept from one that was reset.
  full->SetVolume(-500);
  full->SetPan(200);
  full->SetFrequency(30000);
  // Flags of 0 leave out the volume, pan and frequency controls.
  auto bare = makeBuffer(Pcm(44100, 2, 16), 1000, 0);
  // One refused call. The buffer is borrowed from the references above, and the name identifies
  // the case when it fails.
  struct Case {
    const char* name;
    IDirectSoundBuffer* buffer;
    std::function<HRESULT(IDirectSoundBuffer*)> call;
    HRESULT code;
  };
  // The out-of-range values are one step past the limits: volume -10000 to 0, pan -10000 to 10000,
  // frequency 100 to 200000. The values for the bare buffer are valid, so only the missing control
  // can refuse them. Position 1000 is one past the last byte of a 1000-byte buffer.
  const Case cases[] = {
      {"volume low", full.get(), [](auto* b) { return b->SetVolume(-10001); }, DSERR_INVALIDPARAM},
      {"volume high", full.get(), [](auto* b) { return b->SetVolume(1); }, DSERR_INVALIDPARAM},
      {"pan left", full.get(), [](auto* b) { return b->SetPan(-10001); }, DSERR_INVALIDPARAM},
      {"pan right", full.get(), [](auto* b) { return b->SetPan(10001); }, DSERR_INVALIDPARAM},
      {"freq low", full.get(), [](auto* b) { return b->SetFrequency(99); }, DSERR_INVALIDPARAM},
      {"freq high", full.get(), [](auto* b) { return b->SetFrequency(200001); },
       DSERR_INVALIDPARAM},
      {"no volume", bare.get(), [](auto* b) { return b->SetVolume(-100); }, DSERR_CONTROLUNAVAIL},
      {"no pan", bare.get(), [](auto* b) { return b->SetPan(100); }, DSERR_CONTROLUNAVAIL},
      {"no freq", bare.get(), [](auto* b) { return b->SetFrequency(22050); }, DSERR_CONTROLUNAVAIL},
      {"position", full.get(), [](auto* b) { return b->SetCurrentPosition(1000); },
       DSERR_INVALIDPARAM},
      {"secondary format", full.get(),
       [](auto* b) {
         // This format is valid in itself; it is refused because a secondary buffer's format is
         // fixed when it is created.
         const WAVEFORMATEX format = Pcm(22050, 2, 16);
         return b->SetFormat(&format);
       },
       DSERR_INVALIDCALL},
      {"play reserved", full.get(), [](auto* b) { return b->Play(1, 0, 0); }, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(c.buffer), c.code) << c.name;

  LONG volume = 0;
  LONG pan = 0;
  DWORD frequency = 0;
  // Starts at 1 so that the 0 expected below must come from GetStatus. It shows that the refused
  // Play did not start the buffer.
  DWORD status = 1;
  ASSERT_EQ(full->GetVolume(&volume), DS_OK);
  ASSERT_EQ(full->GetPan(&pan), DS_OK);
  ASSERT_EQ(full->GetFrequency(&frequency), DS_OK);
  full->GetStatus(&status);
  EXPECT_EQ(volume, -500);
  EXPECT_EQ(pan, 200);
  EXPECT_EQ(frequency, 30000u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(playCursor(full.get()), 0u);
  // Reading a setting needs its control just as changing it does.
  EXPECT_EQ(bare->GetVolume(&volume), DSERR_CONTROLUNAVAIL);
  // Goes back from 30000 to the rate of the buffer's own format, 44100.
  ASSERT_EQ(full->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
  full->GetFrequency(&frequency);
  EXPECT_EQ(frequency, 44100u);
}

TEST_F(ApiTest, LockGivesTwoRegionsWhenTheRangeWraps) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 1000);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0;
  DWORD n2 = 0;
  ASSERT_EQ(buffer->Lock(0, 1000, &p1, &n1, &p2, &n2, 0), DS_OK);
  // A lock from offset 0 starts at the first byte, so this address serves to check the regions of
  // the later locks.
  uint8_t* base = static_cast<uint8_t*>(p1);
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(n2, 0u);
  buffer->Unlock(p1, n1, p2, n2);

  // 900 + 300 runs 200 bytes past the end: the first region holds the last 100 bytes and the
  // second the first 200.
  ASSERT_EQ(buffer->Lock(900, 300, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(p1, base + 900);
  EXPECT_EQ(n1, 100u);
  EXPECT_EQ(p2, base);
  EXPECT_EQ(n2, 200u);
  EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);

  // A write of nothing (the end of a stream) locks nothing and succeeds.
  ASSERT_EQ(buffer->Lock(500, 0, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1 + n2, 0u);
  EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);

  // The flag overrides the length of 0. Only the sum is checked, so the test does not fix how the
  // 1000 bytes are split.
  ASSERT_EQ(buffer->Lock(123, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  EXPECT_EQ(n1 + n2, 1000u);
  // Offset 1000 is one past the last byte, and in the next call a length of 1001 is more than the
  // whole buffer.
  EXPECT_EQ(buffer->Lock(1000, 1, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  // Bytes 990 to 1009 would end 10 bytes past the buffer.
  EXPECT_EQ(buffer->Unlock(base + 990, 20, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST_F(ApiTest, WriteCursorIsAheadOfWhatTheMixerHasRead) {
  // 40000 bytes are 10000 frames, so rendering 1000 does not wrap and the two cursors can be
  // compared directly.
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 40000);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  output->advance(1000);
  DWORD play = 0;
  DWORD write = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  // 1000 frames at 4 bytes each.
  EXPECT_EQ(play, 4000u);
  EXPECT_GT(write, play);
  // The lead must stay below 1000 frames; a larger one would shrink the part of the buffer that a
  // streaming writer may fill.
  EXPECT_LT(write, play + 4000u);
  buffer->Stop();
  ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  // A stopped buffer has nothing read ahead, so the cursors coincide.
  EXPECT_EQ(write, play);
}

TEST_F(ApiTest, DuplicateSharesTheBytesButNotTheCursorOrSettings) {
  auto original = makeBuffer(Pcm(44100, 2, 16), 4000);
  original->SetVolume(-300);
  ComRef<IDirectSoundBuffer> duplicate;
  ASSERT_EQ(device->DuplicateSoundBuffer(original.get(), duplicate.put()), DS_OK);
  const auto samples = RandomSamples<int16_t>(2000, 11);
  // Written through the original after the duplicate was made: hearing these samples from the
  // duplicate proves shared storage, not a copy.
  write(original.get(), samples);
  // Full volume makes the duplicate's output bit-exact, and the last check shows that it did not
  // touch the original's -300.
  duplicate->SetVolume(0);
  duplicate->Play(0, 0, DSBPLAY_LOOPING);
  EXPECT_EQ(render16(1000), std::vector<int16_t>(samples.begin(), samples.begin() + 2000));
  EXPECT_EQ(playCursor(duplicate.get()), 0u) << "one whole pass of 1000 frames";
  EXPECT_EQ(playCursor(original.get()), 0u);
  LONG volume = 0;
  original->GetVolume(&volume);
  EXPECT_EQ(volume, -300);
  EXPECT_EQ(device->DuplicateSoundBuffer(primary.get(), duplicate.put()), DSERR_INVALIDCALL);
}

TEST_F(ApiTest, NotificationPositionsAreChecked) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 1000);
  ComRef<IDirectSoundNotify> notify;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, notify.putVoid()), DS_OK);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Offset 999 is the last byte and valid, while 1000 is one past the end. The second entry alone
  // makes the whole array refused.
  const DSBPOSITIONNOTIFY beyond[] = {{999, event}, {1000, event}};
  EXPECT_EQ(notify->SetNotificationPositions(2, beyond), DSERR_INVALIDPARAM);
  EXPECT_EQ(notify->SetNotificationPositions(1, nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(notify->SetNotificationPositions(2, beyond + 0), DSERR_INVALIDPARAM);
  // The first entry on its own is accepted, which confirms that the refusals came from the second.
  EXPECT_EQ(notify->SetNotificationPositions(1, beyond), DS_OK);
  buffer->Play(0, 0, DSBPLAY_LOOPING);
  // The same positions that were accepted a moment ago are refused while the buffer plays.
  EXPECT_EQ(notify->SetNotificationPositions(1, beyond), DSERR_INVALIDCALL);
  buffer->Stop();
  CloseHandle(event);
}

TEST_F(ApiTest, ThreeDParametersAreStoredAndChecked) {
  // Mono, because a 3D buffer with two channels is refused at creation.
  auto buffer = makeBuffer(Pcm(44100, 1, 16), 1000, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
  ComRef<IDirectSound3DBuffer> buffer3D;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, buffer3D.putVoid()), DS_OK);
  DS3DBUFFER parameters{};
  parameters.dwSize = sizeof parameters;
  ASSERT_EQ(buffer3D->GetAllParameters(&parameters), DS_OK);
  // The values of a new buffer: a cone open all round and pointing along +z, with distances from 1
  // to 1e9.
  EXPECT_EQ(parameters.dwInsideConeAngle, 360u);
  EXPECT_EQ(parameters.flMinDistance, 1.0f);
  EXPECT_EQ(parameters.flMaxDistance, 1e9f);
  EXPECT_EQ(parameters.vConeOrientation.z, 1.0f);

  parameters.flMinDistance = 5.0f;
  parameters.flMaxDistance = 100.0f;
  parameters.vPosition = {1.0f, 2.0f, 3.0f};
  ASSERT_EQ(buffer3D->SetAllParameters(&parameters, DS3D_IMMEDIATE), DS_OK);
  // Each bad set is a copy of the accepted one with a single field out of range.
  DS3DBUFFER bad = parameters;
  bad.flMinDistance = 0.0f;
  EXPECT_EQ(buffer3D->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  bad = parameters;
  bad.dwOutsideConeAngle = 361;
  EXPECT_EQ(buffer3D->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  // 7 is neither DS3D_IMMEDIATE nor DS3D_DEFERRED.
  EXPECT_EQ(buffer3D->SetAllParameters(&parameters, 7), DSERR_INVALIDPARAM);
  DS3DBUFFER read{};
  read.dwSize = sizeof read;
  ASSERT_EQ(buffer3D->GetAllParameters(&read), DS_OK);
  // Reading back shows that the accepted values survived the three refused calls.
  EXPECT_EQ(read.flMinDistance, 5.0f);
  EXPECT_EQ(read.vPosition.y, 2.0f);

  DSBUFFERDESC desc{
      DSBUFFERDESC_V1_SIZE, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  ComRef<IDirectSoundBuffer> primary3D;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, primary3D.put(), nullptr), DS_OK);
  ComRef<IDirectSound3DListener> listener;
  ASSERT_EQ(primary3D->QueryInterface(IID_IDirectSound3DListener, listener.putVoid()), DS_OK);
  DS3DLISTENER state{};
  state.dwSize = sizeof state;
  ASSERT_EQ(listener->GetAllParameters(&state), DS_OK);
  EXPECT_EQ(state.vOrientTop.y, 1.0f);
  DS3DLISTENER parallel = state;
  // The listener faces along +z by default, so a top vector along z is parallel to it and defines
  // no orientation, whatever its length.
  parallel.vOrientTop = {0.0f, 0.0f, 2.0f};
  EXPECT_EQ(listener->SetAllParameters(&parallel, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  // The rolloff factor may be at most 10. `state` still has its valid orientation, since only the
  // copy was changed.
  state.flRolloffFactor = 10.5f;
  EXPECT_EQ(listener->SetAllParameters(&state, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  state.flRolloffFactor = 2.0f;
  EXPECT_EQ(listener->SetAllParameters(&state, DS3D_DEFERRED), DS_OK);
}

TEST_F(ApiTest, FaultSeamFailsTheChosenCallOnly) {
  auto buffer = makeBuffer(Pcm(44100, 2, 16), 1000);
  // The last argument picks which call fails, counted from now: the second SetVolume fails once,
  // and the third works again.
  dsound::faults::FailCall(Op::SetVolume, DSERR_GENERIC, 2);
  EXPECT_EQ(buffer->SetVolume(-100), DS_OK);
  EXPECT_EQ(buffer->SetVolume(-200), DSERR_GENERIC);
  EXPECT_EQ(buffer->SetVolume(-300), DS_OK);
  LONG volume = 0;
  buffer->GetVolume(&volume);
  // The value comes from the third call, so the injected failure left no lasting effect on the
  // buffer.
  EXPECT_EQ(volume, -300);

  // Without a count the very next call fails.
  dsound::faults::FailCall(Op::CreateSoundBuffer, DSERR_OUTOFMEMORY);
  ComRef<IDirectSoundBuffer> refused;
  WAVEFORMATEX format = Pcm(44100, 2, 16);
  DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE, 0, 1000, 0, &format, {}};
  EXPECT_EQ(device->CreateSoundBuffer(&desc, refused.put(), nullptr), DSERR_OUTOFMEMORY);
  EXPECT_FALSE(refused);

  dsound::faults::FailCall(Op::DirectSoundCreate, DSERR_NODRIVER);
  IDirectSound* second = nullptr;
  EXPECT_EQ(DirectSoundCreate(nullptr, &second, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(second, nullptr);

  // An overridden release still releases.
  dsound::faults::OverrideRelease(ReleaseOf::SecondaryBuffer, 3);
  // The 3 is only what the caller is told.
  EXPECT_EQ(buffer.release(), 3u);
  dsound::faults::OverrideRelease(ReleaseOf::Device, 1);
  primary.reset();
  EXPECT_EQ(device.release(), 1u);
  // The device reported 1, yet its output is gone, so the release really took place.
  EXPECT_EQ(dsound::ActiveVirtualOutput(), nullptr);
}

TEST_F(ApiTest, DirectSoundCreateChecksItsArguments) {
  EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  IDirectSound* other = nullptr;
  // The second pointer check: a place for the result is given, but an outer object is refused.
  EXPECT_EQ(DirectSoundCreate(nullptr, &other, device.get()), DSERR_NOAGGREGATION);
  // A null device pointer means the default device; an identifier that matches no device finds no
  // driver.
  const GUID someDevice{1, 2, 3, {4}};
  EXPECT_EQ(DirectSoundCreate(&someDevice, &other, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
