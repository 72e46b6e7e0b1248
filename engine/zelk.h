#pragma once
// The sound engine: the component that owns the sound device, its channels,
// the wave buffers made through it, the notification thread of a streaming
// buffer, 3D parameters and the listener, and the one way the engine reports
// failures.
//
// Threads: everything here runs on the UI thread except WriteBlock, which the
// refill handler also calls on a notification thread, and the reporting
// functions, which any thread may call.
//
// Ownership: the form owns its TZELK (TComponent frees it); TZELK owns its
// channels, its listener object and platform interfaces; each channel owns
// its 3D parameters and 3D interface; whoever creates a wave buffer frees it,
// and must do so before the TZELK it was made with is destroyed.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/thread.h"

class TZELKChannel;
class TZELKGenWave;
class TZELKListener;
class TZELKNotifyThread;
class TZELKParams3D;

// ---------------------------------------------------------------------------
// Failure reporting

// The members of TZELKDebugOption; each member's value is its bit number.
enum TZELKDebugOptionMember : uint8_t {
  dsoHaltOnError = 0,
  dsoDebugMessage = 1,
  dsoExceptOnError = 2,
};

// A set of TZELKDebugOptionMember stored in one byte, bit n for member n.
class TZELKDebugOption {
 public:
  constexpr TZELKDebugOption() = default;
  constexpr TZELKDebugOption(std::initializer_list<TZELKDebugOptionMember> members) {
    for (TZELKDebugOptionMember m : members) Include(m);
  }

  constexpr bool Contains(TZELKDebugOptionMember m) const { return (FBits & Bit(m)) != 0; }
  constexpr void Include(TZELKDebugOptionMember m) { FBits = static_cast<uint8_t>(FBits | Bit(m)); }
  constexpr uint8_t Bits() const { return FBits; }
  friend constexpr bool operator==(TZELKDebugOption, TZELKDebugOption) = default;

 private:
  static constexpr uint8_t Bit(TZELKDebugOptionMember m) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(m));
  }
  uint8_t FBits = 0;
};

// Raised by DebugMessage when the switches ask for an exception; distinct
// from the plain rtl::Exception the engine raises for other reasons.
class EZELK : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The process-wide switches, set only by TZELK::SetDebugOption, and the number
// of log lines written in this run.
bool HaltOnErrorEnabled();
bool DebugMessageEnabled();
bool ExceptOnErrorEnabled();
int32_t DebugLineCount();

// 0 passes. Any other code is reported: Msg + "(Error Code(%x))" goes to
// DebugMessage, then the program ends when HaltOnErrorEnabled. Returns Code.
int32_t CheckResult(int32_t Code, const std::string& Msg);

// Appends a numbered line to "zelk.debug" in the executable's folder when
// DebugMessageEnabled (rtl::EInOutError when the log cannot be written), then
// raises EZELK with Msg when ExceptOnErrorEnabled.
void DebugMessage(const std::string& Msg);

// ---------------------------------------------------------------------------
// The component

class TZELK : public rtl::TComponent {
 public:
  // In a designed form, a second TZELK raises rtl::Exception.
  explicit TZELK(rtl::TComponent* AOwner);
  ~TZELK() override;

  TZELKDebugOption DebugOption() const { return FDebugOption; }
  // Stores the option and sets the process-wide switches from it.
  void SetDebugOption(TZELKDebugOption Value);
  bool Use3D() const { return FUse3D; }
  void SetUse3D(bool Value) { FUse3D = Value; }
  // Read once, when the component is loaded; at least 1.
  uint32_t ChannelCount() const { return FChannelCount; }
  void SetChannelCount(uint32_t Value) { FChannelCount = Value; }
  bool StickyFocus() const { return FStickyFocus; }
  void SetStickyFocus(bool Value) { FStickyFocus = Value; }

  // True once the sound device exists.
  bool Initialized() const { return FInitialized; }

  // Without a device it does nothing. Raises rtl::ERangeError or
  // rtl::EIntOverflow for arguments that do not fit the format record.
  void SetPrimaryFormat(int32_t Rate, int32_t Bits, bool Stereo);

  // The same channel for the same number for the component's whole life;
  // a number outside the table is reported and gives nullptr.
  TZELKChannel* GetChannel(int32_t Index);

  // Made by the sound initialisation with Use3D; nullptr otherwise.
  TZELKListener* Listener() const { return FListener.get(); }

 protected:
  void Loaded() override;

 private:
  friend class TZELKChannel;
  friend class TZELKGenWave;
  friend class TZELKListener;

  bool InitializeSound();
  void MakeChannelTable();
  bool Designing() const;

  IDirectSound* FDirectSound = nullptr;
  IDirectSoundBuffer* FPrimaryBuffer = nullptr;
  IDirectSound3DListener* F3DListener = nullptr;
  uint32_t FChannelCount = 0;
  bool FInitialized = false;
  bool FUse3D = false;
  bool FStickyFocus = false;
  TZELKDebugOption FDebugOption;
  std::vector<std::unique_ptr<TZELKChannel>> FChannels;
  std::unique_ptr<TZELKListener> FListener;
};

// ---------------------------------------------------------------------------
// 3D parameters

// The 3D parameters of one channel's buffer. They reach the platform only
// while the channel has a 3D buffer interface (a TZELKWave3D is attached).
class TZELKParams3D {
 public:
  // Stores Channel (it may be nullptr) and the defaults; applies nothing.
  explicit TZELKParams3D(TZELKChannel* Channel);
  virtual ~TZELKParams3D() = default;
  TZELKParams3D(const TZELKParams3D&) = delete;
  TZELKParams3D& operator=(const TZELKParams3D&) = delete;

  // A copy, first read back from the channel's 3D buffer when it has one.
  DS3DBUFFER GetParams();
  // Takes Source's current parameters and applies them; a refusal is
  // reported. A nullptr Source changes nothing.
  void Assign(TZELKParams3D* Source);
  // Stores Value and applies it as Assign does: how a program places a
  // sound, on a wave's parameters before attaching it or on a channel's.
  void SetParams(const DS3DBUFFER& Value);

 private:
  void Apply();

  TZELKChannel* FChannel;
  DS3DBUFFER FParams;
};

// The listener's parameters, applied to the engine's listener interface.
class TZELKListener {
 public:
  // Stores the defaults and applies them when the engine has a listener
  // interface; a refusal is reported.
  explicit TZELKListener(TZELK* AOwner);
  virtual ~TZELKListener() = default;
  TZELKListener(const TZELKListener&) = delete;
  TZELKListener& operator=(const TZELKListener&) = delete;

  DS3DLISTENER GetParams() const { return FParams; }
  // Stores Value and applies it as the constructor applies the defaults:
  // how a program moves or turns the listener.
  void SetParams(const DS3DLISTENER& Value);

 private:
  void Apply();

  TZELK* FOwner;
  DS3DLISTENER FParams;
};

// ---------------------------------------------------------------------------
// Channels

// One playback slot. A streaming wave is played through its own buffer
// (borrowed); a static wave through a duplicate that the channel owns. Every
// operation on a channel without a buffer does nothing.
class TZELKChannel {
 public:
  explicit TZELKChannel(TZELK* AOwner);
  virtual ~TZELKChannel();
  TZELKChannel(const TZELKChannel&) = delete;
  TZELKChannel& operator=(const TZELKChannel&) = delete;

  // Attaches Wave; nullptr detaches. The buffer keeps its own cursor and
  // settings; nothing starts playing.
  void setWaveData(TZELKGenWave* Wave);
  // From byte 0, looping.
  void Play();
  void Stop();
  // DSBSTATUS_* flags of the buffer; 0 without a buffer or when the query fails.
  uint32_t GetStatus();
  void SetCurrentPosition(uint32_t Position);
  // Base frequency x Factor, truncated; rtl::ERangeError outside 0..4294967295.
  // False, with the buffer and Frequency() as they were, when there is no
  // buffer or the platform refuses the frequency; nothing is reported.
  bool SetFrequencyScale(double Factor);
  void SetVolume(int32_t Volume);
  // Does nothing on a 3D channel: a 3D buffer has no pan control.
  void SetPan(int32_t Pan);
  // The channel's parameters take Value's and are applied (Assign).
  void SetParams3D(TZELKParams3D* Value);

  // What was last applied, and the attached wave's rate.
  int32_t Pan() const { return FPan; }
  uint32_t Frequency() const { return FFrequency; }
  uint32_t BaseFrequency() const { return FBaseFrequency; }
  int32_t Volume() const { return FVolume; }
  TZELKGenWave* Wave() const { return FWave; }
  bool Is3D() const { return FIs3D; }
  TZELKParams3D* Params3D() const { return FParams3D.get(); }

 private:
  friend class TZELKParams3D;

  void ReleaseCurrentBuffer();
  void TakeBuffer(TZELKGenWave* Wave);
  void Take3DBuffer(TZELKGenWave* Wave);

  IDirectSoundBuffer* FBuffer = nullptr;
  TZELK* FOwner = nullptr;
  int32_t FPan = 0;
  uint32_t FFrequency = 0;
  uint32_t FBaseFrequency = 0;
  int32_t FVolume = 0;
  TZELKGenWave* FWave = nullptr;
  bool FStreaming = false;
  IDirectSound3DBuffer* F3DBuffer = nullptr;
  bool FIs3D = false;
  std::unique_ptr<TZELKParams3D> FParams3D;
};

// ---------------------------------------------------------------------------
// Wave buffers

// The refill handler of a streaming buffer: the half [Offset, Offset + Size)
// has just been played. Runs on the buffer's notification thread (or, for a
// buffer whose owner calls it, on the thread that dispatches); it may call
// Sender->WriteBlock but must not destroy Sender.
using TZELKNotifyEvent = std::function<void(TZELKGenWave* Sender, TZELKChannel* Channel,
                                            uint32_t Offset, uint32_t Size)>;

// Who calls a streaming buffer's refill handler.
enum class TZELKNotifyCaller {
  // The buffer's own notification thread, as soon as a half has played.
  Thread,
  // Whoever calls DispatchNotifications, when it does: for an owner that
  // drives the mix itself and would only wait for the thread.
  Owner,
};

// A platform sound buffer with the PCM format of its bytes. Without a device
// it is an empty shell whose operations do nothing. A constructor that raises
// (rtl::ERangeError/EIntOverflow for a bad format, EZELK from a report)
// releases what it had made.
class TZELKGenWave {
 public:
  TZELKGenWave(TZELK* AOwner, uint32_t Rate, uint32_t Bits, bool Stereo, uint32_t Size, bool Is3D,
               bool Streaming, TZELKNotifyCaller Caller = TZELKNotifyCaller::Thread);
  virtual ~TZELKGenWave();
  TZELKGenWave(const TZELKGenWave&) = delete;
  TZELKGenWave& operator=(const TZELKGenWave&) = delete;

  // Copies Size bytes to Offset; a range past the end goes on at byte 0.
  // Callers keep writes to the same bytes apart.
  void WriteBlock(uint32_t Offset, const void* Data, uint32_t Size);

  // For a streaming buffer whose owner calls its handler: calls OnNotify on
  // this thread for each half that has played since the last call (a half
  // reached again before then counts once; called at least once a half, the
  // halves come in the order they played) and returns how many calls it
  // made. A raising handler's exception goes to the caller.
  int DispatchNotifications();

  const WAVEFORMATEX& Format() const { return FFormat; }
  uint32_t BufferSize() const { return FBufferSize; }
  uint32_t HalfSize() const { return FHalfSize; }
  bool Streaming() const { return FStreaming; }
  TZELKChannel* Channel() const { return FChannel.load(); }

  // Assigned after construction and before the buffer first plays.
  TZELKNotifyEvent OnNotify;

 private:
  friend class TZELKChannel;
  friend class TZELKNotifyThread;

  void CreatePlatformBuffer(uint32_t Rate, uint32_t Bits, bool Stereo, bool Is3D);
  void StartNotifications();
  void ReleaseAll() noexcept;
  void DetachFromChannel();
  void StopNotifyThread();
  // For the event at FNotifyEvents[Index].
  void DoNotify(size_t Index);

  IDirectSoundBuffer* FBuffer = nullptr;
  WAVEFORMATEX FFormat{};
  uint32_t FBufferSize = 0;
  TZELK* FOwner = nullptr;
  bool FStreaming = false;
  TZELKNotifyCaller FCaller = TZELKNotifyCaller::Thread;
  uint32_t FHalfSize = 0;
  IDirectSoundNotify* FNotify = nullptr;
  std::array<HANDLE, 3> FNotifyEvents{};
  rtl::TThreadPtr<TZELKNotifyThread> FThread;
  // Written on the UI thread, read by the handler's caller on the
  // notification thread.
  std::atomic<TZELKChannel*> FChannel{nullptr};
};

// The streaming, non-3D buffer the player uses.
class TZELKWaveData : public TZELKGenWave {
 public:
  TZELKWaveData(TZELK* AOwner, uint32_t Rate, uint32_t Bits, bool Stereo, uint32_t Size,
                TZELKNotifyCaller Caller = TZELKNotifyCaller::Thread);
};

// A static buffer made for 3D playing, so that several channels can play it
// at once, each from its own place. A channel that it is attached to starts
// with its parameters. The platform takes only mono 3D buffers: Stereo True
// is refused and reported like any failed creation.
class TZELKWave3D : public TZELKGenWave {
 public:
  TZELKWave3D(TZELK* AOwner, uint32_t Rate, uint32_t Bits, bool Stereo, uint32_t Size);

  // Names no channel: setting them applies nothing until a channel takes
  // them over.
  TZELKParams3D* Params3D() const { return FParams3D.get(); }

 private:
  const std::unique_ptr<TZELKParams3D> FParams3D;
};

// ---------------------------------------------------------------------------
// Notification thread

// Waits for a streaming buffer's three events and turns each half event into
// one OnNotify call. Ends silently when the wait fails or the handler raises.
class TZELKNotifyThread : public rtl::TThread {
 public:
  explicit TZELKNotifyThread(TZELKGenWave* Wave) : TThread("zelk-notify"), FWave(Wave) {}

 protected:
  void Execute() override;

 private:
  friend class TZELKGenWave;

  TZELKGenWave* FWave;
};
