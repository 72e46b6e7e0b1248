/*
 * Implements the device object of DirectSound: opening it and making primary, secondary and
 * duplicate buffers. DirectSoundCreate opens a DeviceCore and wraps it in an interface, which
 * hands the same shared core to the buffers it makes. The creating calls pass their fault point,
 * check their pointers, clear the result and only then look at the rest, so a refusal after the
 * clearing leaves nullptr with the caller. A new buffer gets fresh storage, a duplicate that of
 * its source.
 */
#include "platform/dsound/api/device_state.h"
#include "platform/dsound/api/interface_object.h"
#include "platform/dsound/api/pcm_format.h"
#include "platform/dsound/api/primary_buffer.h"
#include "platform/dsound/api/secondary_buffer.h"

namespace dsound {
namespace {

// One of these bits is enough to refuse a primary buffer. Volume, pan and 3D control are not among
// them and are passed on to it.
constexpr DWORD kPrimaryRefusedFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY |
                                       DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLFX |
                                       DSBCAPS_LOCDEFER;

// The format still points at the caller's record, so a request is good only during the call that
// read it.
struct BufferRequest {
  DWORD flags;
  DWORD bytes;
  const WAVEFORMATEX* format;
};

// Reads only the members that the record's dwSize says the caller filled.
HRESULT ReadRequest(const DSBUFFERDESC& desc, BufferRequest* request) {
  // Both accepted layouts contain the three members read below; any other size is refused before
  // they are touched.
  if (desc.dwSize != DSBUFFERDESC_V1_SIZE && desc.dwSize != sizeof(DSBUFFERDESC)) {
    return DSERR_INVALIDPARAM;
  }
  *request = {desc.dwFlags, desc.dwBufferBytes, desc.lpwfxFormat};
  return DS_OK;
}

// The null test must come first, because the later checks read through the format pointer. Both
// size limits are themselves allowed.
HRESULT CheckSecondaryRequest(const BufferRequest& request) {
  if (request.format == nullptr) return DSERR_INVALIDPARAM;
  if (request.bytes < DSBSIZE_MIN || request.bytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
  if (HRESULT result = CheckPcmFormat(*request.format); result != DS_OK) return result;
  if ((request.flags & DSBCAPS_CTRL3D) != 0) {
    // A 3D buffer is a point source: mono, and positioned rather than panned.
    if (request.format->nChannels != 1) return DSERR_INVALIDPARAM;
    if ((request.flags & DSBCAPS_CTRLPAN) != 0) return DSERR_INVALIDPARAM;
  }
  // Each location flag passes alone, and so does neither; only the two together contradict each
  // other.
  if ((request.flags & DSBCAPS_LOCHARDWARE) != 0 && (request.flags & DSBCAPS_LOCSOFTWARE) != 0) {
    return DSERR_INVALIDPARAM;
  }
  return DS_OK;
}

class DirectSoundInterface final : public InterfaceObject<IDirectSound> {
 public:
  explicit DirectSoundInterface(std::shared_ptr<DeviceCore> device) : device_(std::move(device)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return answerQuery(iid, IID_IDirectSound, object,
                       [](REFIID, void**) -> HRESULT { return DSERR_NOINTERFACE; });
  }

  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                            IUnknown* outer) override {
    ZELK_FAULT_POINT(faults::Op::CreateSoundBuffer);
    if (desc == nullptr || buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer != nullptr) return DSERR_NOAGGREGATION;
    BufferRequest request;
    if (HRESULT result = ReadRequest(*desc, &request); result != DS_OK) return result;

    if ((request.flags & DSBCAPS_PRIMARYBUFFER) != 0) {
      // A primary buffer is requested without size or format; its format is set afterwards through
      // SetFormat, as TZELK::SetPrimaryFormat does.
      if (request.bytes != 0 || request.format != nullptr ||
          (request.flags & kPrimaryRefusedFlags) != 0) {
        return DSERR_INVALIDPARAM;
      }
      *buffer = NewPrimaryBufferInterface(device_, request.flags);
      return DS_OK;
    }

    if (HRESULT result = CheckSecondaryRequest(request); result != DS_OK) return result;
    // Copied because the caller's record need not outlive this call, while the buffer does.
    const WAVEFORMATEX format = *request.format;
    auto storage = std::make_shared<SampleStorage>(request.bytes, format.wBitsPerSample);
    // A new buffer starts at its format's own rate, full volume and centred: a 44100 Hz format
    // gives a frequency setting of 44100.
    auto core = std::make_shared<SecondaryCore>(
        device_, request.flags, format, std::move(storage), faults::ReleaseOf::SecondaryBuffer,
        SecondaryCore::Settings{format.nSamplesPerSec, DSBVOLUME_MAX, DSBPAN_CENTER});
    *buffer = NewSecondaryBufferInterface(std::move(core));
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original,
                               IDirectSoundBuffer** duplicate) override {
    ZELK_FAULT_POINT(faults::Op::DuplicateSoundBuffer);
    if (original == nullptr || duplicate == nullptr) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    auto source = SecondaryCoreOf(original);
    // Without a secondary core there is no storage to share, so the original cannot be duplicated.
    if (source == nullptr) return DSERR_INVALIDCALL;
    // The duplicate gets its own core over the source's storage, so both play the same samples,
    // and it starts with the source's settings. Its release kind differs from that of an original
    // buffer.
    auto core = std::make_shared<SecondaryCore>(
        device_, source->flags(), source->format(), source->storage(),
        faults::ReleaseOf::DuplicateBuffer, source->settings());
    *duplicate = NewSecondaryBufferInterface(std::move(core));
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
    ZELK_FAULT_POINT(faults::Op::SetCooperativeLevel);
    // The valid levels run from 1 to 4, so 0 and 5 are refused; the engine asks for
    // DSSCL_PRIORITY, which is 2.
    if (window == nullptr || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) {
      return DSERR_INVALIDPARAM;
    }
    device_->setCooperativeLevel(level);
    return DS_OK;
  }

 private:
  faults::ReleaseOf releaseKind() const override { return faults::ReleaseOf::Device; }

  const std::shared_ptr<DeviceCore> device_;
};

bool IsNullGuid(const GUID& guid) {
  return guid == GUID{};
}

}  // namespace
}  // namespace dsound

HRESULT DirectSoundCreate(const GUID* device, IDirectSound** directSound, IUnknown* outer) {
  ZELK_FAULT_POINT(dsound::faults::Op::DirectSoundCreate);
  if (directSound == nullptr) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (outer != nullptr) return DSERR_NOAGGREGATION;
  // A null pointer and a null GUID both choose the default device; any other GUID finds no driver.
  if (device != nullptr && !dsound::IsNullGuid(*device)) return DSERR_NODRIVER;
  std::shared_ptr<dsound::DeviceCore> core;
  // On failure the caller's pointer is already nullptr; TZELK::InitializeSound then goes on
  // without sound.
  if (HRESULT result = dsound::DeviceCore::Open(&core); result != DS_OK) return result;
  *directSound = new dsound::DirectSoundInterface(std::move(core));
  return DS_OK;
}
