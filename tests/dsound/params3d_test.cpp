// The 3D interfaces: their checks, their single setters, deferred values and
// the committed snapshot the mixer reads.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "platform/dsound/api/secondary_buffer.h"
#include "tests/dsound/virtual_device.h"

namespace {

// No DSBCAPS_CTRLPAN here: the device refuses that flag together with DSBCAPS_CTRL3D, and SetPan
// then answers DSERR_CONTROLUNAVAIL.
constexpr DWORD k3DFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
// Every ordered comparison with NaN is false, so a check of the form "reject when below or above"
// lets it through. The vector cases use it to prove there is an explicit test for it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each test gets one mono 3D buffer, its 3D interface and the device's listener. State is read
// back in two ways that must not be confused: BufferParams and ListenerParams ask the interfaces,
// which report deferred values too, while Snapshot gives the committed values only.
class Params3DTest : public VirtualDevice {
 protected:
  // The base runs first because the device used below comes from it. A failed ASSERT in SetUp
  // makes gtest skip the test body, so no test runs with a null buffer3D.
  void SetUp() override {
    VirtualDevice::SetUp();
    buffer = makeBuffer(Pcm(44100, 1, 16), 1000, k3DFlags);
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, buffer3D.putVoid()), DS_OK);
    listener = makeListener();
  }

  // The primary buffer is only a way to the listener: its reference is dropped on return and the
  // result alone keeps the interface alive. The checks are EXPECT because gtest's ASSERT cannot be
  // used in a function that returns a value.
  ComRef<IDirectSound3DListener> makeListener() {
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_V1_SIZE;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    ComRef<IDirectSoundBuffer> primary3D;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, primary3D.put(), nullptr), DS_OK);
    ComRef<IDirectSound3DListener> result;
    EXPECT_EQ(primary3D->QueryInterface(IID_IDirectSound3DListener, result.putVoid()), DS_OK);
    return result;
  }

  // The record is zeroed and dwSize filled in before the call, as DirectSound expects of sized
  // structures. Since the result includes deferred values, it also shows whether a refused
  // deferred call left something behind.
  static DS3DBUFFER BufferParams(IDirectSound3DBuffer* b) {
    DS3DBUFFER p{};
    p.dwSize = sizeof p;
    EXPECT_EQ(b->GetAllParameters(&p), DS_OK);
    return p;
  }
  static DS3DLISTENER ListenerParams(IDirectSound3DListener* l) {
    DS3DLISTENER p{};
    p.dwSize = sizeof p;
    EXPECT_EQ(l->GetAllParameters(&p), DS_OK);
    return p;
  }
  // Goes past the COM interfaces to the buffer's own spatial state. It needs nothing but the
  // buffer, so it also works after the fixture has released the device.
  static dsound::Spatial3DSnapshot Snapshot(IDirectSoundBuffer* b) {
    return dsound::SecondaryCoreOf(b)->spatial()->snapshot();
  }

  ComRef<IDirectSoundBuffer> buffer;
  ComRef<IDirectSound3DBuffer> buffer3D;
  ComRef<IDirectSound3DListener> listener;
};

// Compares every member at once, dwSize included. The members are all 4 bytes wide, so there is no
// padding to spoil memcmp. It is stricter than comparing floats: 0.0 and -0.0 differ.
bool SameBytes(const DS3DBUFFER& a, const DS3DBUFFER& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameBytes(const DS3DLISTENER& a, const DS3DLISTENER& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(Params3DTest, ThreeDBuffersMustBeMonoWithoutPan) {
  WAVEFORMATEX stereo = Pcm(44100, 2, 16);
  // 1000 bytes are 250 whole frames of 16-bit stereo, so the size is valid and the second channel
  // is what gets the buffer refused.
  DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE, k3DFlags, 1000, 0, &stereo, {}};
  ComRef<IDirectSoundBuffer> refused;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, refused.put(), nullptr), DSERR_INVALIDPARAM);
  EXPECT_FALSE(refused);
  WAVEFORMATEX mono = Pcm(44100, 1, 16);
  // Now the format is the fixture's own and the extra pan flag is the only difference from a
  // buffer that SetUp creates successfully.
  desc = {DSBUFFERDESC_V1_SIZE, k3DFlags | DSBCAPS_CTRLPAN, 1000, 0, &mono, {}};
  EXPECT_EQ(device->CreateSoundBuffer(&desc, refused.put(), nullptr), DSERR_INVALIDPARAM);
  LONG pan = 0;
  // 100 lies within the legal pan range, so the error can only come from the missing control and
  // not from the value.
  EXPECT_EQ(buffer->SetPan(100), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer->GetPan(&pan), DSERR_CONTROLUNAVAIL);
}

TEST_F(Params3DTest, SetAllParametersRefusesABadRecordAndKeepsTheOldOne) {
  // Starting from the reported record gives a correct dwSize and valid values in the members not
  // set below.
  DS3DBUFFER good = BufferParams(buffer3D.get());
  // The values leave room to break one rule at a time: a maximum of 1.5 is positive but below the
  // minimum of 2, and an inside angle of 200 is under 360 but above the outside angle of 180.
  good.flMinDistance = 2.0f;
  good.flMaxDistance = 50.0f;
  good.dwInsideConeAngle = 90;
  good.dwOutsideConeAngle = 180;
  ASSERT_EQ(buffer3D->SetAllParameters(&good, DS3D_IMMEDIATE), DS_OK);

  struct Case {
    std::string what;
    std::function<void(DS3DBUFFER&)> spoil;
  };
  // Each entry spoils a single member, so a missing check shows up under its own name. Limits are
  // overstepped by the smallest amount where they are whole numbers: 361 degrees, volume -10001
  // and volume 1.
  const Case cases[] = {
      {"size", [](DS3DBUFFER& p) { p.dwSize = 60; }},
      {"negative minimum", [](DS3DBUFFER& p) { p.flMinDistance = -1.0f; }},
      {"zero minimum", [](DS3DBUFFER& p) { p.flMinDistance = 0.0f; }},
      {"zero maximum", [](DS3DBUFFER& p) { p.flMaxDistance = 0.0f; }},
      {"maximum below minimum", [](DS3DBUFFER& p) { p.flMaxDistance = 1.5f; }},
      {"infinite maximum",
       [](DS3DBUFFER& p) { p.flMaxDistance = std::numeric_limits<float>::infinity(); }},
      {"inside above outside", [](DS3DBUFFER& p) { p.dwInsideConeAngle = 200; }},
      {"outside above 360", [](DS3DBUFFER& p) { p.dwOutsideConeAngle = 361; }},
      {"cone volume below minimum", [](DS3DBUFFER& p) { p.lConeOutsideVolume = -10001; }},
      {"cone volume above 0", [](DS3DBUFFER& p) { p.lConeOutsideVolume = 1; }},
      {"mode", [](DS3DBUFFER& p) { p.dwMode = 3; }},
      {"position", [](DS3DBUFFER& p) { p.vPosition.x = kNaN; }},
      {"velocity", [](DS3DBUFFER& p) { p.vVelocity.z = kNaN; }},
      {"cone orientation", [](DS3DBUFFER& p) { p.vConeOrientation.y = kNaN; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that an earlier fault cannot be the reason for a later
    // refusal.
    DS3DBUFFER bad = good;
    c.spoil(bad);
    EXPECT_EQ(buffer3D->SetAllParameters(&bad, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    // A deferred record is checked when it is set, not at the commit, so the caller gets the error
    // from the call that caused it.
    EXPECT_EQ(buffer3D->SetAllParameters(&bad, DS3D_DEFERRED), DSERR_INVALIDPARAM);
    // Compared after both calls: a bad record kept as pending would be reported here even though
    // it was never committed.
    EXPECT_TRUE(SameBytes(BufferParams(buffer3D.get()), good));
  }
  // The apply argument is either DS3D_IMMEDIATE (0) or DS3D_DEFERRED (1); 2 is refused even with a
  // valid record.
  EXPECT_EQ(buffer3D->SetAllParameters(&good, 2), DSERR_INVALIDPARAM) << "apply";
  EXPECT_EQ(buffer3D->SetAllParameters(nullptr, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);

  // The limits themselves are legal: angles 0 and 360, the lowest volume, and a maximum equal to
  // the minimum, here both 2.
  DS3DBUFFER edges = good;
  edges.dwInsideConeAngle = 0;
  edges.dwOutsideConeAngle = 360;
  edges.lConeOutsideVolume = DSBVOLUME_MIN;
  edges.flMaxDistance = edges.flMinDistance;
  edges.dwMode = DS3DMODE_DISABLE;
  EXPECT_EQ(buffer3D->SetAllParameters(&edges, DS3D_IMMEDIATE), DS_OK);
}

TEST_F(Params3DTest, SingleSettersChangeTheirMemberOnlyUnderTheSameChecks) {
  // The refused cases leave expected empty. Calling an empty std::function throws, so only the
  // loop over the accepted cases may use it.
  struct Case {
    std::string what;
    std::function<HRESULT(IDirectSound3DBuffer*)> set;
    std::function<void(DS3DBUFFER&)> expected;  // applied to the record before the call
  };
  // The cases run in order on one buffer and their effects add up; the refused cases and the
  // getters below rely on the values left at the end. The cone orientation is already of unit
  // length, so the byte comparison does not depend on whether it is normalised.
  const Case accepted[] = {
      {"position", [](auto* b) { return b->SetPosition(1, 2, 3, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) {
         p.vPosition = {1, 2, 3};
       }},
      {"velocity", [](auto* b) { return b->SetVelocity(-4, 0, 9, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) {
         p.vVelocity = {-4, 0, 9};
       }},
      {"cone angles", [](auto* b) { return b->SetConeAngles(30, 90, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) {
         p.dwInsideConeAngle = 30;
         p.dwOutsideConeAngle = 90;
       }},
      {"cone orientation", [](auto* b) { return b->SetConeOrientation(1, 0, 0, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) {
         p.vConeOrientation = {1, 0, 0};
       }},
      {"cone volume", [](auto* b) { return b->SetConeOutsideVolume(-2500, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) { p.lConeOutsideVolume = -2500; }},
      {"maximum", [](auto* b) { return b->SetMaxDistance(40, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) { p.flMaxDistance = 40; }},
      {"minimum", [](auto* b) { return b->SetMinDistance(40, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) { p.flMinDistance = 40; }},
      {"mode", [](auto* b) { return b->SetMode(DS3DMODE_HEADRELATIVE, DS3D_IMMEDIATE); },
       [](DS3DBUFFER& p) { p.dwMode = DS3DMODE_HEADRELATIVE; }},
  };
  DS3DBUFFER expected = BufferParams(buffer3D.get());
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(buffer3D.get()), DS_OK);
    // The expected record gets the same single change as the buffer. Comparing whole records then
    // proves both that the member was set and that no other one moved.
    c.expected(expected);
    EXPECT_TRUE(SameBytes(BufferParams(buffer3D.get()), expected));
  }

  // The record now has minimum = maximum = 40.
  const Case refused[] = {
      {"minimum above maximum", [](auto* b) { return b->SetMinDistance(41, DS3D_IMMEDIATE); }, {}},
      {"maximum below minimum", [](auto* b) { return b->SetMaxDistance(39, DS3D_IMMEDIATE); }, {}},
      {"negative minimum", [](auto* b) { return b->SetMinDistance(-1, DS3D_IMMEDIATE); }, {}},
      {"inside above outside",
       [](auto* b) { return b->SetConeAngles(91, 90, DS3D_IMMEDIATE); },
       {}},
      {"outside above 360", [](auto* b) { return b->SetConeAngles(0, 361, DS3D_IMMEDIATE); }, {}},
      {"cone volume", [](auto* b) { return b->SetConeOutsideVolume(1, DS3D_IMMEDIATE); }, {}},
      {"mode", [](auto* b) { return b->SetMode(3, DS3D_IMMEDIATE); }, {}},
      {"position", [](auto* b) { return b->SetPosition(kNaN, 0, 0, DS3D_IMMEDIATE); }, {}},
      {"apply", [](auto* b) { return b->SetPosition(0, 0, 0, 2); }, {}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(buffer3D.get()), DSERR_INVALIDPARAM);
    // expected stays as the accepted cases left it, so a refused setter must not have stored even
    // part of its arguments, such as one of two cone angles.
    EXPECT_TRUE(SameBytes(BufferParams(buffer3D.get()), expected));
  }

  D3DVECTOR v{};
  // 9 is not a mode, so the later comparison cannot pass by luck if GetMode writes nothing.
  DWORD inside = 0, outside = 0, mode = 9;
  LONG volume = 0;
  D3DVALUE distance = 0;
  EXPECT_EQ(buffer3D->GetPosition(&v), DS_OK);
  // v is reused, and each time the component checked differs from what the previous getter left
  // there: z goes from 0 to 3, then x from 1 to -4 and back to 1.
  EXPECT_EQ(v.z, 3.0f);
  EXPECT_EQ(buffer3D->GetVelocity(&v), DS_OK);
  EXPECT_EQ(v.x, -4.0f);
  EXPECT_EQ(buffer3D->GetConeOrientation(&v), DS_OK);
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(buffer3D->GetConeAngles(&inside, &outside), DS_OK);
  EXPECT_EQ(inside, 30u);
  EXPECT_EQ(outside, 90u);
  EXPECT_EQ(buffer3D->GetConeOutsideVolume(&volume), DS_OK);
  EXPECT_EQ(volume, -2500);
  EXPECT_EQ(buffer3D->GetMinDistance(&distance), DS_OK);
  EXPECT_EQ(distance, 40.0f);
  EXPECT_EQ(buffer3D->GetMaxDistance(&distance), DS_OK);
  EXPECT_EQ(distance, 40.0f);
  EXPECT_EQ(buffer3D->GetMode(&mode), DS_OK);
  EXPECT_EQ(mode, DS3DMODE_HEADRELATIVE);
  EXPECT_EQ(buffer3D->GetPosition(nullptr), DSERR_INVALIDPARAM);
  EXPECT_EQ(buffer3D->GetConeAngles(nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(Params3DTest, ListenerHasThePublishedDefaultsRangesAndChecks) {
  const DS3DLISTENER defaults = ListenerParams(listener.get());
  EXPECT_EQ(defaults.flDistanceFactor, 1.0f);
  EXPECT_EQ(defaults.flRolloffFactor, 1.0f);
  EXPECT_EQ(defaults.flDopplerFactor, 1.0f);
  D3DVECTOR front{}, top{};
  ASSERT_EQ(listener->GetOrientation(&front, &top), DS_OK);
  // The default listener looks along +z with +y as its top.
  EXPECT_EQ(front.z, 1.0f);
  EXPECT_EQ(top.y, 1.0f);

  struct Case {
    std::string what;
    std::function<HRESULT(IDirectSound3DListener*)> set;
    HRESULT result;
  };
  // Order matters: the last accepted value of each setter is read back after the loop. Rolloff
  // ends at 10 because 10.01 is refused. The top (0, 0, -2) is refused although it is not zero,
  // since it lies on the line of the front (0, 0, 1) and the two span no plane.
  const Case cases[] = {
      {"rolloff 0", [](auto* l) { return l->SetRolloffFactor(0.0f, DS3D_IMMEDIATE); }, DS_OK},
      {"rolloff 10", [](auto* l) { return l->SetRolloffFactor(10.0f, DS3D_IMMEDIATE); }, DS_OK},
      {"rolloff above 10", [](auto* l) { return l->SetRolloffFactor(10.01f, DS3D_IMMEDIATE); },
       DSERR_INVALIDPARAM},
      {"Doppler 0", [](auto* l) { return l->SetDopplerFactor(0.0f, DS3D_IMMEDIATE); }, DS_OK},
      {"Doppler 10", [](auto* l) { return l->SetDopplerFactor(10.0f, DS3D_IMMEDIATE); }, DS_OK},
      {"negative Doppler", [](auto* l) { return l->SetDopplerFactor(-0.5f, DS3D_IMMEDIATE); },
       DSERR_INVALIDPARAM},
      {"distance factor 0", [](auto* l) { return l->SetDistanceFactor(0.0f, DS3D_IMMEDIATE); },
       DSERR_INVALIDPARAM},
      {"distance factor in feet",
       [](auto* l) { return l->SetDistanceFactor(0.3048f, DS3D_IMMEDIATE); }, DS_OK},
      {"orientation", [](auto* l) { return l->SetOrientation(1, 0, 0, 0, 0, 1, DS3D_IMMEDIATE); },
       DS_OK},
      {"zero front", [](auto* l) { return l->SetOrientation(0, 0, 0, 0, 1, 0, DS3D_IMMEDIATE); },
       DSERR_INVALIDPARAM},
      {"parallel top", [](auto* l) { return l->SetOrientation(0, 0, 1, 0, 0, -2, DS3D_IMMEDIATE); },
       DSERR_INVALIDPARAM},
      {"position", [](auto* l) { return l->SetPosition(5, 6, 7, DS3D_IMMEDIATE); }, DS_OK},
      {"velocity not a number", [](auto* l) { return l->SetVelocity(0, kNaN, 0, DS3D_IMMEDIATE); },
       DSERR_INVALIDPARAM},
      {"apply", [](auto* l) { return l->SetPosition(0, 0, 0, 3); }, DSERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read anew for every case, because the accepted ones before it have changed the listener.
    const DS3DLISTENER before = ListenerParams(listener.get());
    EXPECT_EQ(c.set(listener.get()), c.result);
    if (c.result != DS_OK) {
      EXPECT_TRUE(SameBytes(ListenerParams(listener.get()), before));
    }
  }
  D3DVALUE factor = 0;
  D3DVECTOR position{};
  EXPECT_EQ(listener->GetRolloffFactor(&factor), DS_OK);
  EXPECT_EQ(factor, 10.0f);
  EXPECT_EQ(listener->GetDopplerFactor(&factor), DS_OK);
  EXPECT_EQ(factor, 10.0f);
  EXPECT_EQ(listener->GetDistanceFactor(&factor), DS_OK);
  EXPECT_EQ(factor, 0.3048f);
  EXPECT_EQ(listener->GetPosition(&position), DS_OK);
  EXPECT_EQ(position.y, 6.0f);
  // One missing pointer is enough for a refusal, even though front could have been filled.
  EXPECT_EQ(listener->GetOrientation(&front, nullptr), DSERR_INVALIDPARAM);

  // The device has one listener, whichever primary buffer it is asked from.
  ComRef<IDirectSound3DListener> other = makeListener();
  EXPECT_TRUE(SameBytes(ListenerParams(other.get()), ListenerParams(listener.get())));
  // A buffer's snapshot carries the listener's values as well; 7 is the z of the position set in
  // the cases above.
  EXPECT_EQ(Snapshot(buffer.get()).listener.vPosition.z, 7.0f);
}

TEST_F(Params3DTest, DeferredValuesWaitForTheListenersCommit) {
  // A second buffer in another format shows that one commit on the listener reaches all buffers
  // with pending values, not just one.
  auto second = makeBuffer(Pcm(22050, 1, 8), 500, k3DFlags);
  ComRef<IDirectSound3DBuffer> second3D;
  ASSERT_EQ(second->QueryInterface(IID_IDirectSound3DBuffer, second3D.putVoid()), DS_OK);

  ASSERT_EQ(buffer3D->SetPosition(1, 0, 0, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(buffer3D->SetVelocity(0, 0, 5, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(second3D->SetMode(DS3DMODE_DISABLE, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->SetRolloffFactor(3.0f, DS3D_DEFERRED), DS_OK);
  // An immediate value replaces a deferred one of the same member only.
  ASSERT_EQ(buffer3D->SetPosition(2, 0, 0, DS3D_IMMEDIATE), DS_OK);

  // The getter and the snapshot disagree on purpose until the commit: the interface reports the
  // pending velocity of 5 while the mixer still sees 0.
  EXPECT_EQ(BufferParams(buffer3D.get()).vVelocity.z, 5.0f) << "reported as set";
  dsound::Spatial3DSnapshot now = Snapshot(buffer.get());
  EXPECT_EQ(now.buffer.vPosition.x, 2.0f);
  EXPECT_EQ(now.buffer.vVelocity.z, 0.0f);
  EXPECT_EQ(now.listener.flRolloffFactor, 1.0f);
  EXPECT_EQ(Snapshot(second.get()).buffer.dwMode, DS3DMODE_NORMAL);

  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  now = Snapshot(buffer.get());
  // Still 2, not 1: the immediate position discarded the pending one, so the commit must not bring
  // it back. The velocity deferred beside it survived and is applied.
  EXPECT_EQ(now.buffer.vPosition.x, 2.0f);
  EXPECT_EQ(now.buffer.vVelocity.z, 5.0f);
  EXPECT_EQ(now.listener.flRolloffFactor, 3.0f);
  EXPECT_EQ(Snapshot(second.get()).buffer.dwMode, DS3DMODE_DISABLE) << "every buffer's";

  // A value deferred after a commit waits for the next one.
  ASSERT_EQ(buffer3D->SetPosition(9, 0, 0, DS3D_DEFERRED), DS_OK);
  EXPECT_EQ(Snapshot(buffer.get()).buffer.vPosition.x, 2.0f);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  EXPECT_EQ(Snapshot(buffer.get()).buffer.vPosition.x, 9.0f);

  // An immediate change is checked against what is committed as well: with a
  // larger maximum still deferred, a minimum above the committed maximum
  // would leave the mixer an impossible record.
  ASSERT_EQ(buffer3D->SetMaxDistance(100, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(buffer3D->SetMaxDistance(5000, DS3D_DEFERRED), DS_OK);
  // 2000 fits the pending maximum of 5000 but not the committed 100, and an immediate minimum
  // would be in force before the maximum is.
  EXPECT_EQ(buffer3D->SetMinDistance(2000, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
  // The same value is accepted when deferred, because it takes effect together with the maximum of
  // 5000 in the next commit.
  EXPECT_EQ(buffer3D->SetMinDistance(2000, DS3D_DEFERRED), DS_OK);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  now = Snapshot(buffer.get());
  EXPECT_EQ(now.buffer.flMinDistance, 2000.0f);
  EXPECT_EQ(now.buffer.flMaxDistance, 5000.0f);
}

// What one commit changes, a snapshot sees all of or none of, while the
// settings are changed on another thread.
TEST_F(Params3DTest, SnapshotsNeverMixTwoCommits) {
  std::atomic<bool> done{false};
  // Plays the mixer's part by taking snapshots as fast as it can. A failed ASSERT returns from the
  // lambda only, so it ends this thread and not the test body.
  std::thread mixer([&] {
    while (!done.load()) {
      const dsound::Spatial3DSnapshot s = Snapshot(buffer.get());
      // The first check spans the buffer and the listener, the second two members of one buffer.
      // The loop below always commits the same number to all three, so any difference means a
      // snapshot caught half a commit.
      ASSERT_EQ(s.buffer.vPosition.x, s.listener.vPosition.x);
      ASSERT_EQ(s.buffer.vPosition.x, s.buffer.vVelocity.x);
    }
  });
  for (int i = 1; i <= 2000; ++i) {
    // Whole numbers up to 2000 are exact in a float, so the snapshots can be compared for
    // equality.
    const auto v = static_cast<float>(i);
    DS3DBUFFER p = BufferParams(buffer3D.get());
    p.vPosition.x = v;
    p.vVelocity.x = v;
    // Both changes are deferred, so neither is visible until the single commit publishes them.
    // Immediate calls would be two separate changes, and a snapshot between them would rightly
    // differ.
    ASSERT_EQ(buffer3D->SetAllParameters(&p, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(listener->SetPosition(v, 0, 0, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  }
  done.store(true);
  // The thread uses done and the fixture's buffer by reference, so it has to end before either
  // goes away.
  mixer.join();
  EXPECT_EQ(Snapshot(buffer.get()).buffer.vPosition.x, 2000.0f);
}

TEST_F(Params3DTest, ParametersOutliveTheDevice) {
  ASSERT_EQ(buffer3D->SetPosition(3, 0, 0, DS3D_DEFERRED), DS_OK);
  // Drops the fixture's device and primary buffer while a position is still pending. The buffer
  // and the listener must hold on to whatever they share, or the commit below would have nothing
  // to work on.
  device.reset();
  primary.reset();
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  EXPECT_EQ(Snapshot(buffer.get()).buffer.vPosition.x, 3.0f);
  // Setting values must go on working too, not only the commit of what was pending.
  EXPECT_EQ(listener->SetPosition(1, 1, 1, DS3D_IMMEDIATE), DS_OK);
}

}  // namespace
