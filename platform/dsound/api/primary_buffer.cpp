/*
 * Answers for the primary buffer through two kinds of interface object, one for the buffer and one
 * for the 3D listener. QueryInterface on either makes the other through QueryPrimary over the same
 * PrimaryCore, so both act on one set of state. The core holds the device weakly: format, volume
 * and pan reach it while it lives and are only remembered afterwards. Listener calls go to the
 * device's ListenerState, which the core co-owns. No samples are kept here, so playing is just a
 * flag and Lock hands out no memory.
 */
#include "platform/dsound/api/primary_buffer.h"

#include <mutex>

#include "platform/dsound/api/buffer_controls.h"
#include "platform/dsound/api/interface_object.h"
#include "platform/dsound/api/params3d.h"
#include "platform/dsound/api/pcm_format.h"
#include "platform/dsound/mix/gain_law.h"

namespace dsound {
namespace {

// Shared by the primary buffer's interfaces. Remembers the last format so
// that it still answers when its device is gone.
class PrimaryCore {
 public:
  // The device must not be null. Its listener and format are fetched now because the weak pointer
  // may be empty by the time they are asked for.
  PrimaryCore(const std::shared_ptr<DeviceCore>& device, DWORD flags)
      : flags_(flags),
        device_(device),
        listener_(device->listener()),
        format_(device->primaryFormat()) {}

  bool has(DWORD capability) const { return (flags_ & capability) != 0; }
  std::shared_ptr<DeviceCore> device() const { return device_.lock(); }

  WAVEFORMATEX format() const {
    // The device's own answer comes first, since its format can also be changed through another
    // core; format_ serves once the device is gone. The locks nest core first, then device, an
    // order that new code has to keep to avoid a deadlock.
    std::lock_guard lock(mutex_);
    if (auto device = device_.lock()) return device->primaryFormat();
    return format_;
  }

  HRESULT setFormat(const WAVEFORMATEX& format) {
    auto device = device_.lock();
    // The level is tested before the format, so a caller whose level is too low gets
    // DSERR_PRIOLEVELNEEDED even for a bad format. A new device starts at level 0 and is refused
    // here until its level is raised; a device that is gone has no level to test.
    if (device && device->cooperativeLevel() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    if (HRESULT result = CheckPcmFormat(format); result != DS_OK) return result;
    // With no device, a format that passed the check is accepted and kept, so that format() can
    // report it.
    const HRESULT result = device ? device->setPrimaryFormat(format) : DS_OK;
    if (result == DS_OK) {
      std::lock_guard lock(mutex_);
      format_ = format;
    }
    return result;
  }

  bool playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
  }
  // Leaves the mixer alone: the flag is only what GetStatus reports.
  void setPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    playing_ = playing;
  }

  LONG volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  LONG pan() const {
    std::lock_guard lock(mutex_);
    return pan_;
  }
  void setVolume(LONG volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
    // The gains depend on volume and pan together, so they are computed and sent under the lock
    // that guards the store. Otherwise two threads could leave the mixer with the gains of an
    // older pair.
    applyMasterGain();
  }
  void setPan(LONG pan) {
    std::lock_guard lock(mutex_);
    pan_ = pan;
    applyMasterGain();
  }

  ListenerState& listener() const { return *listener_; }

 private:
  // With mutex_ held.
  void applyMasterGain() {
    if (auto device = device_.lock()) device->mixer().setMasterGain(ChannelGains(volume_, pan_));
  }

  const DWORD flags_;
  // Weak, so that an interface nobody released does not keep the device open.
  const std::weak_ptr<DeviceCore> device_;
  // Strong, so that listener calls still have a state to work on when the device is gone.
  const std::shared_ptr<ListenerState> listener_;
  mutable std::mutex mutex_;
  WAVEFORMATEX format_;
  bool playing_ = false;
  LONG volume_ = 0;
  LONG pan_ = 0;
};

HRESULT QueryPrimary(const std::shared_ptr<PrimaryCore>& core, REFIID iid, void** object);

class PrimaryBufferInterface final : public InterfaceObject<IDirectSoundBuffer> {
 public:
  explicit PrimaryBufferInterface(std::shared_ptr<PrimaryCore> core) : core_(std::move(core)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    // The lambda sees only names other than IUnknown and IDirectSoundBuffer; answerQuery settles
    // those two with an AddRef on this object.
    return answerQuery(iid, IID_IDirectSoundBuffer, object, [this](REFIID other, void** sibling) {
      return QueryPrimary(core_, other, sibling);
    });
  }

  HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
    ZELK_FAULT_POINT(faults::Op::GetCurrentPosition);
    // One of the two pointers may be null, but not both.
    if (playCursor == nullptr && writeCursor == nullptr) return DSERR_INVALIDPARAM;
    // The mix is never kept in a ring that callers could see.
    if (playCursor != nullptr) *playCursor = 0;
    if (writeCursor != nullptr) *writeCursor = 0;
    return DS_OK;
  }

  HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) override {
    return CopyFormatOut(core_->format(), format, sizeAllocated, sizeWritten);
  }

  HRESULT GetVolume(LONG* volume) override {
    return ReadControl(volume, core_->has(DSBCAPS_CTRLVOLUME), core_->volume());
  }

  HRESULT GetPan(LONG* pan) override {
    return ReadControl(pan, core_->has(DSBCAPS_CTRLPAN), core_->pan());
  }

  HRESULT GetFrequency(DWORD* frequency) override {
    // The capability is a constant false, in line with SetFrequency, which refuses every value.
    return ReadControl(frequency, false, DWORD{0});
  }

  HRESULT GetStatus(DWORD* status) override {
    ZELK_FAULT_POINT(faults::Op::GetStatus);
    if (status == nullptr) return DSERR_INVALIDPARAM;
    *status = core_->playing() ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
    return DS_OK;
  }

  HRESULT Lock(DWORD, DWORD, void** audioPtr1, DWORD* audioBytes1, void**, DWORD*, DWORD) override {
    ZELK_FAULT_POINT(faults::Op::Lock);
    if (audioPtr1 == nullptr || audioBytes1 == nullptr) return DSERR_INVALIDPARAM;
    auto device = core_->device();
    // Callers below DSSCL_WRITEPRIMARY learn that their level is too low; the others, and those
    // whose device is gone, get DSERR_UNSUPPORTED. In neither case are the caller's pointers
    // written.
    if (device && device->cooperativeLevel() < DSSCL_WRITEPRIMARY) return DSERR_PRIOLEVELNEEDED;
    return DSERR_UNSUPPORTED;
  }

  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override {
    ZELK_FAULT_POINT(faults::Op::Play);
    // The primary buffer always loops.
    if (reserved != 0 || priority != 0 || (flags & DSBPLAY_LOOPING) == 0) {
      return DSERR_INVALIDPARAM;
    }
    core_->setPlaying(true);
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD) override {
    ZELK_FAULT_POINT(faults::Op::SetCurrentPosition);
    return DSERR_INVALIDCALL;
  }

  HRESULT SetFormat(const WAVEFORMATEX* format) override {
    ZELK_FAULT_POINT(faults::Op::SetFormat);
    if (format == nullptr) return DSERR_INVALIDPARAM;
    return core_->setFormat(*format);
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

  HRESULT SetFrequency(DWORD) override {
    ZELK_FAULT_POINT(faults::Op::SetFrequency);
    return DSERR_CONTROLUNAVAIL;
  }

  HRESULT Stop() override {
    ZELK_FAULT_POINT(faults::Op::Stop);
    core_->setPlaying(false);
    return DS_OK;
  }

  HRESULT Unlock(void*, DWORD, void*, DWORD) override {
    ZELK_FAULT_POINT(faults::Op::Unlock);
    // Lock never succeeds on this buffer, so there is no region to give back.
    return DSERR_INVALIDCALL;
  }

 private:
  faults::ReleaseOf releaseKind() const override { return faults::ReleaseOf::PrimaryBuffer; }

  const std::shared_ptr<PrimaryCore> core_;
};

class ListenerInterface final : public InterfaceObject<IDirectSound3DListener> {
 public:
  explicit ListenerInterface(std::shared_ptr<PrimaryCore> core) : core_(std::move(core)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answerQuery(
        iid, IID_IDirectSound3DListener, object,
        [this](REFIID other, void** sibling) { return QueryPrimary(core_, other, sibling); });
  }

  HRESULT CommitDeferredSettings() override {
    core_->listener().commitDeferred();
    return DS_OK;
  }

  HRESULT GetAllParameters(DS3DLISTENER* parameters) override {
    // The record is input as well as output: the caller sets dwSize first, and a wrong size is
    // refused before anything is overwritten.
    if (parameters == nullptr || parameters->dwSize != sizeof(DS3DLISTENER)) {
      return DSERR_INVALIDPARAM;
    }
    *parameters = core_->listener().parameters();
    return DS_OK;
  }

  HRESULT GetDistanceFactor(D3DVALUE* factor) override {
    return read(factor, &DS3DLISTENER::flDistanceFactor);
  }
  HRESULT GetDopplerFactor(D3DVALUE* factor) override {
    return read(factor, &DS3DLISTENER::flDopplerFactor);
  }
  HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override {
    if (front == nullptr || top == nullptr) return DSERR_INVALIDPARAM;
    // One copy serves both vectors, so they belong to the same reading even if another thread
    // changes the listener meanwhile.
    const DS3DLISTENER p = core_->listener().parameters();
    *front = p.vOrientFront;
    *top = p.vOrientTop;
    return DS_OK;
  }
  HRESULT GetPosition(D3DVECTOR* position) override {
    return read(position, &DS3DLISTENER::vPosition);
  }
  HRESULT GetRolloffFactor(D3DVALUE* factor) override {
    return read(factor, &DS3DLISTENER::flRolloffFactor);
  }
  HRESULT GetVelocity(D3DVECTOR* velocity) override {
    return read(velocity, &DS3DLISTENER::vVelocity);
  }

  HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) override {
    ZELK_FAULT_POINT(faults::Op::SetAllParametersListener);
    if (parameters == nullptr) return DSERR_INVALIDPARAM;
    // The lambda replaces the whole record, dwSize with it, and CheckListener accepts no dwSize
    // but sizeof(DS3DLISTENER).
    return core_->listener().update(apply, [&](DS3DLISTENER& p) { p = *parameters; });
  }

  HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) override {
    return core_->listener().update(apply, [&](DS3DLISTENER& p) { p.flDistanceFactor = factor; });
  }
  HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) override {
    return core_->listener().update(apply, [&](DS3DLISTENER& p) { p.flDopplerFactor = factor; });
  }
  HRESULT SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop,
                         D3DVALUE yTop, D3DVALUE zTop, DWORD apply) override {
    // Both vectors change in one update. Going from front (0,0,1), top (0,1,0) to front (0,1,0),
    // top (0,0,-1) one vector at a time would pass through two equal vectors, a record that
    // CheckListener refuses.
    return core_->listener().update(apply, [&](DS3DLISTENER& p) {
      p.vOrientFront = {xFront, yFront, zFront};
      p.vOrientTop = {xTop, yTop, zTop};
    });
  }
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return core_->listener().update(apply, [&](DS3DLISTENER& p) { p.vPosition = {x, y, z}; });
  }
  HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) override {
    return core_->listener().update(apply, [&](DS3DLISTENER& p) { p.flRolloffFactor = factor; });
  }
  HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override {
    return core_->listener().update(apply, [&](DS3DLISTENER& p) { p.vVelocity = {x, y, z}; });
  }

 private:
  faults::ReleaseOf releaseKind() const override { return faults::ReleaseOf::Listener; }

  // Body of the getters that return a single field: `member` picks the field, and its type has to
  // match the destination's.
  template <class T>
  HRESULT read(T* destination, T DS3DLISTENER::*member) const {
    if (destination == nullptr) return DSERR_INVALIDPARAM;
    *destination = core_->listener().parameters().*member;
    return DS_OK;
  }

  const std::shared_ptr<PrimaryCore> core_;
};

// Hands out a new object that shares `core` and starts with a count of 1, so the caller owes it
// one Release. The listener is available only with DSBCAPS_CTRL3D. On DSERR_NOINTERFACE *object is
// not touched and keeps the null that answerQuery stored.
HRESULT QueryPrimary(const std::shared_ptr<PrimaryCore>& core, REFIID iid, void** object) {
  if (iid == IID_IDirectSoundBuffer) {
    *object = static_cast<IDirectSoundBuffer*>(new PrimaryBufferInterface(core));
  } else if (iid == IID_IDirectSound3DListener && core->has(DSBCAPS_CTRL3D)) {
    *object = static_cast<IDirectSound3DListener*>(new ListenerInterface(core));
  } else {
    return DSERR_NOINTERFACE;
  }
  return DS_OK;
}

}  // namespace

IDirectSoundBuffer* NewPrimaryBufferInterface(const std::shared_ptr<DeviceCore>& device,
                                              DWORD flags) {
  // Each call makes a core of its own, so two primary buffers made here have separate flags and
  // playing states, while the listener is the device's one. The caller owns the single reference
  // of the result.
  return new PrimaryBufferInterface(std::make_shared<PrimaryCore>(device, flags));
}

}  // namespace dsound
