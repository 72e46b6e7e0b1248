/*
 * Answers for a secondary buffer through three kinds of interface object: the buffer, its position
 * notifications and its 3D settings. They share one SecondaryCore, and QueryInterface on one makes
 * another through QuerySecondary if the buffer has the capability for it. Sample data goes in by
 * steps: Lock hands out pointers into the storage, the caller writes there, and Unlock publishes.
 * Playback and cursor calls go to the core and its voice, 3D calls to its Buffer3DState. Where a
 * call has a fault point, it comes before the arguments are looked at.
 */
#include <algorithm>

#include "platform/dsound/api/buffer_controls.h"
#include "platform/dsound/api/interface_object.h"
#include "platform/dsound/api/params3d.h"
#include "platform/dsound/api/pcm_format.h"
#include "platform/dsound/api/secondary_buffer.h"
#include "platform/kernel/events.h"

namespace dsound {
namespace {

// Another interface of the buffer behind `core`, for QueryInterface.
HRESULT QuerySecondary(const std::shared_ptr<SecondaryCore>& core, REFIID iid, void** object);

// Tells whether `bytes` bytes from `pointer` on lie within the storage. The pointer is placed
// first, so the room left is never negative, and the length is compared with that room instead of
// being added to the pointer, where a huge value could wrap. With 1000 bytes and a pointer at 800,
// a length of 200 passes and 201 fails. The very end passes with a length of 0.
bool InBuffer(const SampleStorage& storage, const void* pointer, DWORD bytes) {
  const auto* p = static_cast<const uint8_t*>(pointer);
  const uint8_t* begin = storage.bytes();
  return p >= begin && p <= begin + storage.size() &&
         bytes <= static_cast<size_t>(begin + storage.size() - p);
}

class SecondaryBufferInterface final : public InterfaceObject<IDirectSoundBuffer> {
 public:
  explicit SecondaryBufferInterface(std::shared_ptr<SecondaryCore> core) : core_(std::move(core)) {}

  const std::shared_ptr<SecondaryCore>& core() const { return core_; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answerQuery(iid, IID_IDirectSoundBuffer, object, [this](REFIID other, void** sibling) {
      return QuerySecondary(core_, other, sibling);
    });
  }

  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    ZELK_FAULT_POINT(faults::Op::GetCurrentPosition);
    if (playCursor == nullptr && writeCursor == nullptr) return DSERR_INVALIDPARAM;
    // Kept for the whole call, so that the device cannot go away while the lambda asks it for its
    // queued frames. When it is already gone, the count is 0.
    const auto device = core_->device();
    core_->voice().currentPosition(playCursor, writeCursor,
                                   [&] { return device ? device->queuedFrames() : 0; });
    return DS_OK;
  }

  HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) override {
    return CopyFormatOut(core_->format(), format, sizeAllocated, sizeWritten);
  }

  HRESULT GetVolume(LONG* volume) override {
    return ReadControl(volume, core_->has(DSBCAPS_CTRLVOLUME), core_->settings().volume);
  }

  HRESULT GetPan(LONG* pan) override {
    return ReadControl(pan, core_->has(DSBCAPS_CTRLPAN), core_->settings().pan);
  }

  HRESULT GetFrequency(DWORD* frequency) override {
    return ReadControl(frequency, core_->has(DSBCAPS_CTRLFREQUENCY), core_->settings().frequency);
  }

  HRESULT GetStatus(DWORD* status) override {
    ZELK_FAULT_POINT(faults::Op::GetStatus);
    if (status == nullptr) return DSERR_INVALIDPARAM;
    *status = core_->voice().status();
    return DS_OK;
  }

  HRESULT Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1, void** audioPtr2,
               DWORD* audioBytes2, DWORD flags) override {
    ZELK_FAULT_POINT(faults::Op::Lock);
    if (audioPtr1 == nullptr || audioBytes1 == nullptr) return DSERR_INVALIDPARAM;
    const SampleStorage& storage = *core_->storage();
    const DWORD size = storage.size();
    // Both flags replace the caller's value before the range test, so an `offset` or `bytes` that
    // a flag overrides is never judged.
    if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) core_->voice().currentPosition(nullptr, &offset);
    if ((flags & DSBLOCK_ENTIREBUFFER) != 0) bytes = size;
    // An offset equal to the size is refused, a length of 0 is not. Within these limits the region
    // wraps at most once.
    if (offset >= size || bytes > size) return DSERR_INVALIDPARAM;
    // Nothing is held: the caller writes outside any lock, and Unlock
    // publishes what it wrote to the mixer.
    const DWORD first = std::min(bytes, size - offset);
    *audioPtr1 = storage.bytes() + offset;
    *audioBytes1 = first;
    // What does not fit before the end continues at the first byte: size 1000, offset 800 and 300
    // bytes give 200 bytes at 800 and 100 at 0. Without a wrap the second pointer is null. A
    // caller that passes no audioPtr2 gets only the first part, with a second length of 0.
    if (audioPtr2 != nullptr) *audioPtr2 = bytes > first ? storage.bytes() : nullptr;
    if (audioBytes2 != nullptr) *audioBytes2 = audioPtr2 != nullptr ? bytes - first : 0;
    return DS_OK;
  }

  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    ZELK_FAULT_POINT(faults::Op::Play);
    if (reserved != 0) return DSERR_INVALIDPARAM;
    // A nonzero priority needs DSBCAPS_LOCDEFER; without it the call fails before playback is
    // touched.
    if (priority != 0 && !core_->has(DSBCAPS_LOCDEFER)) return DSERR_INVALIDPARAM;
    core_->play((flags & DSBPLAY_LOOPING) != 0);
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD newPosition) override {
    ZELK_FAULT_POINT(faults::Op::SetCurrentPosition);
    // Positions run from 0 to size - 1; the size itself is refused, not wrapped to 0.
    if (newPosition >= core_->storage()->size()) return DSERR_INVALIDPARAM;
    core_->voice().setPosition(newPosition);
    return DS_OK;
  }

  HRESULT SetFormat(const WAVEFORMATEX*) override {
    ZELK_FAULT_POINT(faults::Op::SetFormat);
    return DSERR_INVALIDCALL;
  }

  HRESULT SetVolume(LONG volume) override {
    ZELK_FAULT_POINT(faults::Op::SetVolume);
    return WriteControl(core_->has(DSBCAPS_CTRLVOLUME), volume, LONG{DSBVOLUME_MIN},
                        LONG{DSBVOLUME_MAX}, [&](LONG value) { core_->setVolume(value); });
  }

  HRESULT SetPan(LONG pan) override {
    ZELK_FAULT_POINT(faults::Op::SetPan);
    return WriteControl(core_->has(DSBCAPS_CTRLPAN), pan, LONG{DSBPAN_LEFT}, LONG{DSBPAN_RIGHT},
                        [&](LONG value) { core_->setPan(value); });
  }

  HRESULT SetFrequency(DWORD frequency) override {
    ZELK_FAULT_POINT(faults::Op::SetFrequency);
    // Resolved before the range test, because DSBFREQUENCY_ORIGINAL is 0 and would fall below
    // DSBFREQUENCY_MIN. For a buffer whose format says 22050, it becomes 22050.
    if (frequency == DSBFREQUENCY_ORIGINAL) frequency = core_->format().nSamplesPerSec;
    return WriteControl(core_->has(DSBCAPS_CTRLFREQUENCY), frequency, DWORD{DSBFREQUENCY_MIN},
                        DWORD{DSBFREQUENCY_MAX}, [&](DWORD value) { core_->setFrequency(value); });
  }

  HRESULT Stop() override {
    ZELK_FAULT_POINT(faults::Op::Stop);
    core_->stop();
    return DS_OK;
  }

  HRESULT Unlock(void* audioPtr1, DWORD audioBytes1, void* audioPtr2, DWORD audioBytes2) override {
    ZELK_FAULT_POINT(faults::Op::Unlock);
    const SampleStorage& storage = *core_->storage();
    // Both regions are checked before anything is published, so a bad second region publishes
    // nothing. The second pointer may be null, as Lock leaves it when the region does not wrap,
    // and its length is then ignored.
    if (audioPtr1 == nullptr || !InBuffer(storage, audioPtr1, audioBytes1)) {
      return DSERR_INVALIDPARAM;
    }
    if (audioPtr2 != nullptr && !InBuffer(storage, audioPtr2, audioBytes2)) {
      return DSERR_INVALIDPARAM;
    }
    storage.publish();
    return DS_OK;
  }

 private:
  // The kind comes from the core here, while the other two interfaces name a fixed one. Release
  // asks for it before it lowers the count, when core_ is sure to exist.
  faults::ReleaseOf releaseKind() const override { return core_->kind(); }

  const std::shared_ptr<SecondaryCore> core_;
};

class NotifyInterface final : public InterfaceObject<IDirectSoundNotify> {
 public:
  explicit NotifyInterface(std::shared_ptr<SecondaryCore> core) : core_(std::move(core)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answerQuery(iid, IID_IDirectSoundNotify, object, [this](REFIID other, void** sibling) {
      return QuerySecondary(core_, other, sibling);
    });
  }

  HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) override {
    ZELK_FAULT_POINT(faults::Op::SetNotificationPositions);
    constexpr DWORD kMaxNotifications = 100000;
    // A count of 0 is valid even with a null pointer and leads to a list of no entries.
    if (count > kMaxNotifications || (count > 0 && positions == nullptr)) {
      return DSERR_INVALIDPARAM;
    }
    const DWORD size = core_->storage()->size();
    // Every entry is checked before the list is built, so one bad entry leaves the voice's
    // notifications as they were. DSBPN_OFFSETSTOP stands for the stop, not for a place in the
    // buffer, and is therefore exempt from the range test.
    for (DWORD i = 0; i < count; ++i) {
      const DWORD offset = positions[i].dwOffset;
      if ((offset != DSBPN_OFFSETSTOP && offset >= size) || positions[i].hEventNotify == nullptr) {
        return DSERR_INVALIDPARAM;
      }
    }
    // Integer division cuts the size down to whole frames: 1002 bytes at a block align of 4 give
    // 250 * 4 = 1000. The block align must not be 0.
    const DWORD playable = size / core_->format().nBlockAlign * core_->format().nBlockAlign;
    NotificationList list(positions, count, playable);
    return core_->voice().setNotifications(list) ? DS_OK : DSERR_INVALIDCALL;
  }

 private:
  faults::ReleaseOf releaseKind() const override { return faults::ReleaseOf::Notify; }

  const std::shared_ptr<SecondaryCore> core_;
};

class Buffer3DInterface final : public InterfaceObject<IDirectSound3DBuffer> {
 public:
  explicit Buffer3DInterface(std::shared_ptr<SecondaryCore> core) : core_(std::move(core)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answerQuery(iid, IID_IDirectSound3DBuffer, object, [this](REFIID other, void** sibling) {
      return QuerySecondary(core_, other, sibling);
    });
  }

  HRESULT GetAllParameters(DS3DBUFFER* parameters) override {
    ZELK_FAULT_POINT(faults::Op::GetAllParameters3DBuffer);
    // dwSize is read before the record is overwritten, so the caller has to set it even for a
    // plain read.
    if (parameters == nullptr || parameters->dwSize != sizeof(DS3DBUFFER)) {
      return DSERR_INVALIDPARAM;
    }
    *parameters = state().parameters();
    return DS_OK;
  }

  HRESULT GetConeAngles(DWORD* inside, DWORD* outside) override {
    if (inside == nullptr && outside == nullptr) return DSERR_INVALIDPARAM;
    // One copy serves both angles, so they come from the same reading; either may be left out, but
    // not both.
    const DS3DBUFFER p = state().parameters();
    if (inside != nullptr) *inside = p.dwInsideConeAngle;
    if (outside != nullptr) *outside = p.dwOutsideConeAngle;
    return DS_OK;
  }

  HRESULT GetConeOrientation(D3DVECTOR* orientation) override {
    return read(orientation, &DS3DBUFFER::vConeOrientation);
  }
  HRESULT GetConeOutsideVolume(LONG* volume) override {
    return read(volume, &DS3DBUFFER::lConeOutsideVolume);
  }
  HRESULT GetMaxDistance(D3DVALUE* distance) override {
    return read(distance, &DS3DBUFFER::flMaxDistance);
  }
  HRESULT GetMinDistance(D3DVALUE* distance) override {
    return read(distance, &DS3DBUFFER::flMinDistance);
  }
  HRESULT GetMode(DWORD* mode) override { return read(mode, &DS3DBUFFER::dwMode); }
  HRESULT GetPosition(D3DVECTOR* position) override {
    return read(position, &DS3DBUFFER::vPosition);
  }
  HRESULT GetVelocity(D3DVECTOR* velocity) override {
    return read(velocity, &DS3DBUFFER::vVelocity);
  }

  HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) override {
    ZELK_FAULT_POINT(faults::Op::SetAllParameters3DBuffer);
    if (parameters == nullptr) return DSERR_INVALIDPARAM;
    // The caller's dwSize is taken over with the rest, and Check3DBuffer accepts none but
    // sizeof(DS3DBUFFER).
    return state().update(apply, [&](DS3DBUFFER& p) { p = *parameters; });
  }

  HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override {
    // Both angles change in one update. Going from 30 and 60 to 90 and 120 one angle at a time
    // could pass through 90 inside 60, a pair that Check3DBuffer refuses.
    return state().update(apply, [&](DS3DBUFFER& p) {
      p.dwInsideConeAngle = inside;
      p.dwOutsideConeAngle = outside;
    });
  }
  HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.vConeOrientation = {x, y, z}; });
  }
  HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.lConeOutsideVolume = volume; });
  }
  HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.flMaxDistance = distance; });
  }
  HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.flMinDistance = distance; });
  }
  HRESULT SetMode(DWORD mode, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.dwMode = mode; });
  }
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.vPosition = {x, y, z}; });
  }
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return state().update(apply, [&](DS3DBUFFER& p) { p.vVelocity = {x, y, z}; });
  }

 private:
  faults::ReleaseOf releaseKind() const override { return faults::ReleaseOf::Buffer3D; }

  // Only a buffer with DSBCAPS_CTRL3D hands out this interface.
  Buffer3DState& state() const { return *core_->spatial(); }

  template <class T>
  HRESULT read(T* destination, T DS3DBUFFER::*member) const {
    if (destination == nullptr) return DSERR_INVALIDPARAM;
    *destination = state().parameters().*member;
    return DS_OK;
  }

  const std::shared_ptr<SecondaryCore> core_;
};

// Each success makes a new object with a count of 1 on the same core, which the caller must
// release. A missing capability gets the same DSERR_NOINTERFACE as an unknown name, and *object
// then keeps the null from answerQuery.
HRESULT QuerySecondary(const std::shared_ptr<SecondaryCore>& core, REFIID iid, void** object) {
  if (iid == IID_IDirectSoundBuffer) {
    *object = NewSecondaryBufferInterface(core);
  } else if (iid == IID_IDirectSoundNotify && core->has(DSBCAPS_CTRLPOSITIONNOTIFY)) {
    *object = NewNotifyInterface(core);
  } else if (iid == IID_IDirectSound3DBuffer && core->has(DSBCAPS_CTRL3D)) {
    *object = New3DBufferInterface(core);
  } else {
    return DSERR_NOINTERFACE;
  }
  return DS_OK;
}

}  // namespace

IDirectSoundBuffer* NewSecondaryBufferInterface(std::shared_ptr<SecondaryCore> core) {
  return new SecondaryBufferInterface(std::move(core));
}

// Does not look at DSBCAPS_CTRLPOSITIONNOTIFY; QuerySecondary tests it before it calls.
IDirectSoundNotify* NewNotifyInterface(std::shared_ptr<SecondaryCore> core) {
  return new NotifyInterface(std::move(core));
}

// The buffer must have DSBCAPS_CTRL3D. That is not tested here, and state() dereferences
// core_->spatial() without a test of its own.
IDirectSound3DBuffer* New3DBufferInterface(std::shared_ptr<SecondaryCore> core) {
  return new Buffer3DInterface(std::move(core));
}

// The cast gives null for a null pointer, for a primary buffer and for any other class behind
// IDirectSoundBuffer, so the caller has to test the result. The returned pointer shares ownership
// of the core and leaves the interface's reference count as it was.
std::shared_ptr<SecondaryCore> SecondaryCoreOf(IDirectSoundBuffer* buffer) {
  auto* ours = dynamic_cast<SecondaryBufferInterface*>(buffer);
  return ours != nullptr ? ours->core() : nullptr;
}

}  // namespace dsound
