#pragma once
// The sound device API: records, constants, result codes and interfaces with
// their published values and semantics, implemented over our software mixer.
//
// Contract for callers:
// - Every interface object has its own reference count. AddRef/Release
//   return the count that remains; an object is destroyed at 0. A buffer
//   whose device is released first keeps working as a silent buffer.
// - Lock/Unlock, GetCurrentPosition, GetStatus and the Set* calls of a buffer
//   may be called from any thread; the rest from one thread at a time
//   (the engine's UI thread).
// - Parameter checks: volume DSBVOLUME_MIN..DSBVOLUME_MAX, pan
//   DSBPAN_LEFT..DSBPAN_RIGHT, frequency DSBFREQUENCY_MIN..DSBFREQUENCY_MAX
//   (or DSBFREQUENCY_ORIGINAL); a control the buffer was not created with
//   gives DSERR_CONTROLUNAVAIL; formats other than 8/16-bit PCM mono/stereo
//   give DSERR_BADFORMAT; a refused call changes nothing.
// - Notifications: the event of a position is set when the mixer's read
//   position reaches or passes its offset, that is ahead of the play cursor
//   (the position being heard) by what is queued for the device (see
//   dsound::kHeardWithinMilliseconds); DSBPN_OFFSETSTOP when the buffer
//   stops (Stop, or the end of a buffer played once). Events are set by the
//   mixer after it has let go of its locks.
//   Offset 0 is reached when the read position wraps, not when playing
//   starts there. Stop on a stopped buffer sets nothing.
// - Lock holds nothing: the caller writes between Lock and Unlock without
//   any lock, and Unlock makes the bytes visible to the mixer. While a
//   buffer plays, the mixer has already read the bytes from the play cursor
//   up to the write cursor (GetCurrentPosition); write elsewhere, normally
//   into what the cursor has just left. A Lock of 0 bytes succeeds with
//   empty regions; without a second pointer a wrapping range stops at the
//   end of the buffer.
// - A buffer played once stops at its end and its play cursor goes back to
//   0. Play on a playing buffer only changes whether it loops.
// - Volume and pan of a playing buffer, and the primary buffer's volume and
//   pan, do not change in one step: each channel's gain moves in a straight
//   line from its old to its new value over dsound::kGainRampMilliseconds
//   (on a loud sound a step would click). After the ramp the gain is
//   exactly the one the laws give.
// - Buffers with DSBCAPS_CTRL3D are mono and have no pan control. Their 3D
//   parameters and the listener's are checked, stored and committed as the
//   interfaces below say. From the next mixing block on, the committed
//   values place the buffer: its distance, the sound cone and its direction
//   in the listener's frame scale its left and right gains (ramped like
//   volume and pan), and the Doppler factor scales its frequency for the
//   block, within DSBFREQUENCY_MIN..DSBFREQUENCY_MAX. A buffer in
//   DS3DMODE_DISABLE plays as a buffer without 3D does.

#include <cstddef>
#include <cstdint>

#include "platform/kernel/win_types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using REFIID = const GUID&;
bool operator==(const GUID& a, const GUID& b);

extern const GUID IID_IUnknown;
extern const GUID IID_IDirectSound;
extern const GUID IID_IDirectSoundBuffer;
extern const GUID IID_IDirectSound3DListener;
extern const GUID IID_IDirectSound3DBuffer;
extern const GUID IID_IDirectSoundNotify;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

constexpr WORD WAVE_FORMAT_PCM = 1;

struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  WAVEFORMATEX* lpwfxFormat;
  GUID guid3DAlgorithm;
};
// The record's first form, without guid3DAlgorithm, identified by this
// dwSize (its size where a pointer has 32 bits). CreateSoundBuffer accepts
// this value or sizeof(DSBUFFERDESC).
constexpr DWORD DSBUFFERDESC_V1_SIZE = 20;

struct DSBPOSITIONNOTIFY {
  DWORD dwOffset;
  HANDLE hEventNotify;
};

using D3DVALUE = float;
struct D3DVECTOR {
  D3DVALUE x;
  D3DVALUE y;
  D3DVALUE z;
};

struct DS3DBUFFER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  DWORD dwInsideConeAngle;
  DWORD dwOutsideConeAngle;
  D3DVECTOR vConeOrientation;
  LONG lConeOutsideVolume;
  D3DVALUE flMinDistance;
  D3DVALUE flMaxDistance;
  DWORD dwMode;
};

struct DS3DLISTENER {
  DWORD dwSize;
  D3DVECTOR vPosition;
  D3DVECTOR vVelocity;
  D3DVECTOR vOrientFront;
  D3DVECTOR vOrientTop;
  D3DVALUE flDistanceFactor;
  D3DVALUE flRolloffFactor;
  D3DVALUE flDopplerFactor;
};

// Result codes.
constexpr HRESULT DS_OK = 0;
constexpr HRESULT DS_NO_VIRTUALIZATION = 0x0878000A;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_ALREADYINITIALIZED = static_cast<HRESULT>(0x88780082u);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT DSERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x887800A0u);
constexpr HRESULT DSERR_UNINITIALIZED = static_cast<HRESULT>(0x887800AAu);
constexpr HRESULT DSERR_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DSERR_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

// Cooperative levels.
constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

// Buffer capabilities.
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_STATIC = 0x00000002;
constexpr DWORD DSBCAPS_LOCHARDWARE = 0x00000004;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr DWORD DSBCAPS_CTRL3D = 0x00000010;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
constexpr DWORD DSBCAPS_CTRLFX = 0x00000200;
constexpr DWORD DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
// A 3D buffer farther away than its maximum distance is silent instead of
// held at the level it has there.
constexpr DWORD DSBCAPS_MUTE3DATMAXDISTANCE = 0x00020000;
constexpr DWORD DSBCAPS_LOCDEFER = 0x00040000;

constexpr DWORD DSBPLAY_LOOPING = 0x00000001;

constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002;
constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;
constexpr DWORD DSBSTATUS_LOCHARDWARE = 0x00000008;
constexpr DWORD DSBSTATUS_LOCSOFTWARE = 0x00000010;
constexpr DWORD DSBSTATUS_TERMINATED = 0x00000020;

constexpr DWORD DSBLOCK_FROMWRITECURSOR = 0x00000001;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x00000002;

constexpr DWORD DSBPN_OFFSETSTOP = 0xFFFFFFFFu;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr LONG DSBPAN_LEFT = -10000;
constexpr LONG DSBPAN_CENTER = 0;
constexpr LONG DSBPAN_RIGHT = 10000;
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;

namespace dsound {
// Long enough that a change on a full-scale tone does not click, short
// enough that a volume drag follows the hand.
inline constexpr uint32_t kGainRampMilliseconds = 5;

// The device output (SDL). A thread of its own (zelk-mix) mixes ahead of the
// device into a queue of kMixAheadPeriods device periods; SDL's callback only
// copies one period out of it, or silence when the mix is late.
//
// SDL hands the sound server periods of kDevicePeriodMilliseconds, and the
// server keeps up to one period queued for us (PulseAudio's target length is
// one period; it reports about 0.7 of it as the stream's buffer). That
// buffer is what rides out a feeding thread held up on a busy machine: with
// every core busy, periods of 40 to 93 ms still left gaps, 100 ms and more
// none. The server's cost falls with the period (fewer, larger requests):
// beside a peer player's 100 ms stream it spent 8x as much at 23 ms, 1.6x at
// 120 ms and 1.25x at 140 ms. The queue ahead of SDL holds one period: the
// callback comes once a period, and the mixing thread refills the queue as
// soon as it has taken one.
inline constexpr uint32_t kDevicePeriodMilliseconds = 140;
inline constexpr uint32_t kMixAheadPeriods = 1;
// What the mixer reads is heard this much later at most: our queue, SDL's
// own period and the server's buffer (about 2.2 periods on average). Volume,
// pan, frequency, Play and Stop take effect in the next block the mixer
// renders and are heard that much later; the first sound after Play on a
// device at rest comes within SDL's period and the server's buffer, since
// what is already queued there is silence.
inline constexpr uint32_t kHeardWithinMilliseconds =
    (kMixAheadPeriods + 2) * kDevicePeriodMilliseconds;
// While nothing plays the device is paused and after this long closed, so
// that the server lists no stream and mixes no silence for us; the next Play
// opens it again.
inline constexpr uint32_t kIdleCloseMilliseconds = 1000;
// The play cursor of a playing buffer is the position being heard: the
// mixer's read position less what is queued ahead of the device, that is
// our queue plus SDL's one period (the server's own buffer, which SDL does
// not report, is not counted), converted at the buffer's frequency and never
// before where playing started. It only moves forward: a read while a block
// is being mixed can show it up to that block ahead, and after a rise of
// the frequency (what is queued was read at the old one) the count behind
// it is larger; it then stays where it was last read until the heard
// position passes it.
//
// Notifications fire as the mixer reads (see the contract at the top), so
// when a half's event comes the play cursor is still in the half just
// finished, within kMixAheadPeriods + 1 periods (280 ms) of the offset, as
// long as a half lasts longer than that: the player's one second streaming
// buffer has 500 ms halves at 44100 Hz (250 ms at twice the speed, where the
// cursor may still be in the half before).
//
// A buffer refilled half by half keeps each half's play time to refill the
// half before, at any frequency: the mixing thread reads into the frame of a
// buffer's next notification position (where the handler of the latest one
// writes) only once the stretch between the two positions has had its play
// time in wall-clock time since the block that reached the latest one was
// mixed, less one block (Voice::kMaxBlockFrames, 23 ms at 44100 Hz; the
// kernel's few frames of look-ahead come off it too); until then it waits,
// and goes on as soon as the time is up or SDL takes a period. Why so: the
// queue is refilled a whole period at once after SDL takes one, and a half
// may play in less than a period (the player's buffer above 157.5 kHz times
// the frequency scale), so a burst would read through a whole half into the
// one whose event had just fired. A shorter period would cost the server
// more and ride out less; pacing every block would leave the queue no room
// for a late mixing thread. Held only where a handler needs the time, the
// burst keeps the queue, SDL's period and the server's buffer as they are,
// and the queue's margin everywhere else. The queue still has to hold a
// whole period each time SDL takes one, and with a 5 ms block (a device at
// 200 kHz) that leaves no margin in one case: a buffer that starts on a
// device at rest reaches its first position while the queue is filled, and
// when SDL takes its first period within half a millisecond of that, the
// fourth period is short (a gap) while the fifth half waits. With the
// device at 192 kHz or below, or at 44100 Hz for a buffer at any frequency,
// the sums leave no such case.
//
// The name the sound server lists for this program's stream (an empty name:
// SDL's default). Handed to SDL when DirectSoundCreate opens the device output,
// so it is called before.
void SetApplicationName(const char* name);

// The name the sound server lists for the stream itself, such as the title
// of what plays (an empty name: SDL's default). Handed to SDL each time the
// device opens, which is at the first Play after a rest.
void SetStreamName(const char* name);
}  // namespace dsound
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

constexpr DWORD DS3D_IMMEDIATE = 0;
constexpr DWORD DS3D_DEFERRED = 1;
constexpr DWORD DS3DMODE_NORMAL = 0;
constexpr DWORD DS3DMODE_HEADRELATIVE = 1;
constexpr DWORD DS3DMODE_DISABLE = 2;
constexpr D3DVALUE DS3D_MINDISTANCEFACTOR = 1.175494351e-38f;
constexpr D3DVALUE DS3D_MAXDISTANCEFACTOR = 3.402823466e+38f;
constexpr D3DVALUE DS3D_DEFAULTDISTANCEFACTOR = 1.0f;
constexpr D3DVALUE DS3D_MINROLLOFFFACTOR = 0.0f;
constexpr D3DVALUE DS3D_MAXROLLOFFFACTOR = 10.0f;
constexpr D3DVALUE DS3D_DEFAULTROLLOFFFACTOR = 1.0f;
constexpr D3DVALUE DS3D_MINDOPPLERFACTOR = 0.0f;
constexpr D3DVALUE DS3D_MAXDOPPLERFACTOR = 10.0f;
constexpr D3DVALUE DS3D_DEFAULTDOPPLERFACTOR = 1.0f;
constexpr D3DVALUE DS3D_DEFAULTMINDISTANCE = 1.0f;
constexpr D3DVALUE DS3D_DEFAULTMAXDISTANCE = 1000000000.0f;
constexpr DWORD DS3D_MINCONEANGLE = 0;
constexpr DWORD DS3D_MAXCONEANGLE = 360;
constexpr DWORD DS3D_DEFAULTCONEANGLE = 360;
constexpr LONG DS3D_DEFAULTCONEOUTSIDEVOLUME = DSBVOLUME_MAX;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IDirectSoundBuffer : public IUnknown {
 public:
  virtual HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) = 0;
  virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) = 0;
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT GetPan(LONG* pan) = 0;
  virtual HRESULT GetFrequency(DWORD* frequency) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** audioPtr1, DWORD* audioBytes1,
                       void** audioPtr2, DWORD* audioBytes2, DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD newPosition) = 0;
  virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT SetPan(LONG pan) = 0;
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(void* audioPtr1, DWORD audioBytes1, void* audioPtr2,
                         DWORD audioBytes2) = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

class IDirectSound : public IUnknown {
 public:
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                    IUnknown* outer) = 0;
  virtual HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original,
                                       IDirectSoundBuffer** duplicate) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;

 protected:
  ~IDirectSound() = default;
};

class IDirectSoundNotify : public IUnknown {
 public:
  virtual HRESULT SetNotificationPositions(DWORD count, const DSBPOSITIONNOTIFY* positions) = 0;

 protected:
  ~IDirectSoundNotify() = default;
};

// Every setter takes DS3D_IMMEDIATE or DS3D_DEFERRED. A deferred value is
// held until the listener's CommitDeferredSettings; an immediate one replaces
// the committed value and any deferred value of the same member. The getters
// report the values as last set, deferred ones included. A setter is refused
// with DSERR_INVALIDPARAM, changing nothing, when a record it would leave
// (the one as set and, for an immediate change, the committed one) fails the
// checks of SetAllParameters.
class IDirectSound3DBuffer : public IUnknown {
 public:
  virtual HRESULT GetAllParameters(DS3DBUFFER* parameters) = 0;
  virtual HRESULT GetConeAngles(DWORD* inside, DWORD* outside) = 0;
  virtual HRESULT GetConeOrientation(D3DVECTOR* orientation) = 0;
  virtual HRESULT GetConeOutsideVolume(LONG* volume) = 0;
  virtual HRESULT GetMaxDistance(D3DVALUE* distance) = 0;
  virtual HRESULT GetMinDistance(D3DVALUE* distance) = 0;
  virtual HRESULT GetMode(DWORD* mode) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  virtual HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) = 0;
  virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
  virtual HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) = 0;
  virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;

 protected:
  ~IDirectSound3DBuffer() = default;
};

// The same deferral rules as IDirectSound3DBuffer. CommitDeferredSettings
// applies the deferred values of the listener and of every 3D buffer of the
// device at once.
class IDirectSound3DListener : public IUnknown {
 public:
  virtual HRESULT CommitDeferredSettings() = 0;
  virtual HRESULT GetAllParameters(DS3DLISTENER* parameters) = 0;
  virtual HRESULT GetDistanceFactor(D3DVALUE* factor) = 0;
  virtual HRESULT GetDopplerFactor(D3DVALUE* factor) = 0;
  virtual HRESULT GetOrientation(D3DVECTOR* front, D3DVECTOR* top) = 0;
  virtual HRESULT GetPosition(D3DVECTOR* position) = 0;
  virtual HRESULT GetRolloffFactor(D3DVALUE* factor) = 0;
  virtual HRESULT GetVelocity(D3DVECTOR* velocity) = 0;
  virtual HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) = 0;
  virtual HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) = 0;
  virtual HRESULT SetDopplerFactor(D3DVALUE factor, DWORD apply) = 0;
  virtual HRESULT SetOrientation(D3DVALUE xFront, D3DVALUE yFront, D3DVALUE zFront, D3DVALUE xTop,
                                 D3DVALUE yTop, D3DVALUE zTop, DWORD apply) = 0;
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetRolloffFactor(D3DVALUE factor, DWORD apply) = 0;
  virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;

 protected:
  ~IDirectSound3DListener() = default;
};

// Opens the selected output (output/output_selection.h; the SDL device by default). device
// must be null (the default device) and outer null.
HRESULT DirectSoundCreate(const GUID* device, IDirectSound** directSound, IUnknown* outer);
