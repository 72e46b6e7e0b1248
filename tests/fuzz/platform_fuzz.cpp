// Fuzzes the sound platform and the engine with a command list read from the
// input: buffers of any format and size, Lock ranges that wrap or run past
// the end, frequency, volume and pan at and beyond their limits, notification
// positions, 3D parameters, and play, stop, duplicate and release in any
// order, while the virtual output mixes between the commands. Refusals are
// the platform's answers; only a crash, a sanitizer report or a leak fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/zelk.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/kernel/events.h"
#include "platform/rtl/component.h"
#include "platform/rtl/window_handle.h"
#include "platform/rtl/windowless_owner.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Objects::Buffer takes a slot byte modulo this count, so byte 7 means slot 1.
constexpr size_t kSlots = 6;
constexpr int kMaxCommands = 64;

// Interesting values first; the rest of the byte picks from the input.
constexpr std::array<DWORD, 8> kSizes = {0, 3, 4, 5, 4096, 65537, DSBSIZE_MAX + 1, 1 << 20};
constexpr std::array<DWORD, 8> kFrequencies = {0,      99,     100,         44100,
                                               200000, 200001, 0xffffffffu, 22050};
// Volume runs from -10000 to 0 and pan from -10000 to 10000, so 1 is over the limit as a volume
// but valid as a pan. INT32_MIN has no positive counterpart in 32 bits, which tries code that
// negates a level.
constexpr std::array<LONG, 8> kLevels = {-10001, -10000, -1, 0, 1, 10000, 10001, INT32_MIN};

// Bytes below 2 * N pick a table entry; for the others a raw T is read next. With eight entries,
// byte 10 gives entry 2, while byte 16 takes the following sizeof(T) bytes as the value. Past the
// end of the input the choice is 0, so the first entry comes back.
template <class T, size_t N>
T Pick(fuzz::InputReader& in, const std::array<T, N>& table) {
  const uint8_t choice = in.Take<uint8_t>();
  if (choice < 2 * N) return table[choice % N];
  return in.Take<T>();
}

// Objects of the sound API made by one input, released at its end.
class Objects {
 public:
  // Buffers go before the device that made them.
  ~Objects() {
    for (IDirectSoundBuffer*& buffer : FBuffers) Release(buffer);
    Release(FDevice);
  }
  IDirectSound*& Device() { return FDevice; }
  IDirectSoundBuffer*& Buffer(uint8_t slot) { return FBuffers[slot % kSlots]; }

  // Takes the pointer by reference to clear the caller's own copy, so a second release of the same
  // slot does nothing.
  template <class T>
  static void Release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
  }

 private:
  IDirectSound* FDevice = nullptr;
  std::array<IDirectSoundBuffer*, kSlots> FBuffers{};
};

class Events {
 public:
  Events() {
    for (HANDLE& event : FEvents) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  ~Events() {
    for (HANDLE event : FEvents) CloseHandle(event);
  }
  HANDLE Get(uint8_t i) const { return FEvents[i % FEvents.size()]; }

 private:
  std::array<HANDLE, 4> FEvents{};
};

// Reads a format and a description that may contradict each other, then asks for a buffer in a
// slot. How many bytes it consumes depends on the values read, so an added or moved read shifts
// the meaning of the rest of an input, the seed lists included.
void CreateBuffer(fuzz::InputReader& in, Objects& objects) {
  WAVEFORMATEX format{};
  format.wFormatTag = in.Take<uint8_t>() % 8 == 0 ? 3 : WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(in.Take<uint8_t>() % 4);
  format.nSamplesPerSec = Pick(in, kFrequencies);
  format.wBitsPerSample = static_cast<WORD>((in.Take<uint8_t>() % 4) * 8);
  format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
  // One byte value in eight swaps the computed alignment for a raw one; stereo at 16 bits gives 4,
  // and any other number then disagrees with the format.
  if (in.Take<uint8_t>() % 8 == 0) format.nBlockAlign = in.Take<uint8_t>();
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags =
      in.Take<uint32_t>() & (DSBCAPS_PRIMARYBUFFER | DSBCAPS_STATIC | DSBCAPS_CTRL3D |
                             DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                             DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2);
  desc.dwBufferBytes = (desc.dwFlags & DSBCAPS_PRIMARYBUFFER) != 0 ? 0 : Pick(in, kSizes);
  // Keep each buffer small enough that a run of them stays within memory.
  if (desc.dwBufferBytes > (1u << 20) && desc.dwBufferBytes <= DSBSIZE_MAX) {
    // Sizes above DSBSIZE_MAX stay as they are, so a request beyond the limit still reaches the
    // platform.
    desc.dwBufferBytes = 1u << 20;
  }
  desc.lpwfxFormat = (desc.dwFlags & DSBCAPS_PRIMARYBUFFER) != 0 ? nullptr : &format;
  IDirectSoundBuffer*& slot = objects.Buffer(in.Take<uint8_t>());
  // The old buffer must go first: the create call receives the address of this slot, and
  // overwriting a live pointer would leak its reference.
  Objects::Release(slot);
  objects.Device()->CreateSoundBuffer(&desc, &slot, nullptr);
}

void LockAndWrite(fuzz::InputReader& in, IDirectSoundBuffer* buffer) {
  const DWORD offset = in.Take<uint8_t>() % 2 == 0 ? in.Take<uint16_t>() : in.Take<uint32_t>();
  const DWORD bytes = in.Take<uint8_t>() % 2 == 0 ? in.Take<uint16_t>() : in.Take<uint32_t>();
  const DWORD flags = in.Take<uint8_t>() & (DSBLOCK_FROMWRITECURSOR | DSBLOCK_ENTIREBUFFER);
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0;
  DWORD secondBytes = 0;
  if (buffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, flags) != DS_OK) {
    return;
  }
  const uint8_t fill = in.Take<uint8_t>();
  // Both parts are filled to the full length reported, so a length beyond the buffer's memory can
  // show up as a sanitizer report.
  if (first != nullptr) std::memset(first, fill, firstBytes);
  if (second != nullptr) std::memset(second, fill, secondBytes);
  // Unlocking fewer bytes than were locked is allowed; more is refused.
  const DWORD less = in.Take<uint8_t>();
  // The cap keeps the unsigned subtraction from wrapping: of 100 locked bytes, 30 less leaves 70
  // and 200 less leaves 0.
  buffer->Unlock(first, firstBytes - std::min(less, firstBytes), second, secondBytes);
}

void SetNotifications(fuzz::InputReader& in, IDirectSoundBuffer* buffer, const Events& events) {
  IDirectSoundNotify* notify = nullptr;
  // A successful query adds a reference, which the Release at the end gives back.
  if (buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)) != DS_OK) {
    return;
  }
  std::array<DSBPOSITIONNOTIFY, 8> positions{};
  // Modulo 9 gives 0 to 8, so the array can be full but not overrun; byte 17 gives 8.
  const DWORD count = in.Take<uint8_t>() % (positions.size() + 1);
  for (DWORD i = 0; i < count; ++i) {
    positions[i].dwOffset = in.Take<uint8_t>() % 4 == 0 ? DSBPN_OFFSETSTOP : in.Take<uint32_t>();
    positions[i].hEventNotify = events.Get(in.Take<uint8_t>());
  }
  notify->SetNotificationPositions(count, count == 0 ? nullptr : positions.data());
  notify->Release();
}

void Set3D(fuzz::InputReader& in, IDirectSoundBuffer* buffer) {
  IDirectSound3DBuffer* buffer3d = nullptr;
  if (buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&buffer3d)) !=
      DS_OK) {
    return;
  }
  DS3DBUFFER parameters{};
  parameters.dwSize = in.Take<uint8_t>() % 4 == 0 ? in.Take<uint8_t>() : sizeof(parameters);
  // Braces evaluate left to right, so the three floats follow the input's order. Raw bits can also
  // form infinities and NaN.
  parameters.vPosition = {in.Take<float>(), in.Take<float>(), in.Take<float>()};
  parameters.vVelocity = {in.Take<float>(), in.Take<float>(), in.Take<float>()};
  parameters.dwInsideConeAngle = in.Take<uint16_t>();
  parameters.dwOutsideConeAngle = in.Take<uint16_t>();
  parameters.vConeOrientation = {in.Take<float>(), in.Take<float>(), in.Take<float>()};
  parameters.lConeOutsideVolume = Pick(in, kLevels);
  parameters.flMinDistance = in.Take<float>();
  parameters.flMaxDistance = in.Take<float>();
  parameters.dwMode = in.Take<uint8_t>() % 4;
  buffer3d->SetAllParameters(&parameters, in.Take<uint8_t>() % 2);
  buffer3d->Release();
}

// One command on the buffer of a slot; false when the command needs a buffer
// and the slot has none.
void BufferCommand(uint8_t command, fuzz::InputReader& in, Objects& objects, const Events& events) {
  IDirectSoundBuffer*& buffer = objects.Buffer(in.Take<uint8_t>());
  if (buffer == nullptr) return;
  DWORD unused = 0;
  switch (command) {
    case 0:
      LockAndWrite(in, buffer);
      break;
    case 1:
      buffer->Play(0, 0, in.Take<uint8_t>() % 2 == 0 ? DSBPLAY_LOOPING : 0);
      break;
    case 2:
      buffer->Stop();
      break;
    case 3:
      buffer->SetFrequency(Pick(in, kFrequencies));
      break;
    case 4:
      buffer->SetVolume(Pick(in, kLevels));
      break;
    case 5:
      buffer->SetPan(Pick(in, kLevels));
      break;
    case 6:
      buffer->SetCurrentPosition(in.Take<uint32_t>());
      break;
    case 7:
      SetNotifications(in, buffer, events);
      break;
    case 8:
      Set3D(in, buffer);
      break;
    case 9:
      buffer->GetCurrentPosition(&unused, &unused);
      buffer->GetStatus(&unused);
      break;
    case 10: {
      IDirectSoundBuffer*& duplicate = objects.Buffer(in.Take<uint8_t>());
      // Duplicating a buffer into its own slot would release the source before the call uses it.
      if (duplicate == buffer) return;
      Objects::Release(duplicate);
      objects.Device()->DuplicateSoundBuffer(buffer, &duplicate);
      break;
    }
    // LLVMFuzzerTestOneInput handles 12 to 14 itself, so 11 and 15 arrive here.
    default:
      Objects::Release(buffer);
      break;
  }
}

// The engine's wave buffers and channel commands, errors raised as exceptions.
using HostForm = rtl::TWindowlessOwner;

// Builds an engine with one to three channels, then runs commands on them and on one shared wave.
// A channel byte comes before each command byte, even when the command has no use for the channel.
void EngineCommands(fuzz::InputReader& in) {
  HostForm form;
  auto* zelk = new TZELK(&form);  // owned by the form
  zelk->BeginLoading();
  zelk->SetDebugOption({dsoExceptOnError});
  zelk->SetChannelCount(1 + in.Take<uint8_t>() % 3);
  zelk->EndLoading();
  std::unique_ptr<TZELKWaveData> wave;
  std::vector<uint8_t> block;
  for (int i = 0; i < kMaxCommands && !in.Empty(); ++i) {
    // The try stands inside the loop, so a refused call ends one command and the list goes on.
    try {
      // Index 3 is past the last channel even when there are three, so a bad index is tried too.
      TZELKChannel* channel = zelk->GetChannel(in.Take<uint8_t>() % 4);
      switch (in.Take<uint8_t>() % 9) {
        case 0:
          if (channel != nullptr) channel->setWaveData(nullptr);
          // Freed before the new wave is built: when the constructor throws, wave stays null and
          // later writes are skipped.
          wave.reset();
          wave = std::make_unique<TZELKWaveData>(
              zelk, Pick(in, kFrequencies), (in.Take<uint8_t>() % 3) * 8,
              in.Take<uint8_t>() % 2 == 0, Pick(in, kSizes) % (1u << 20));
          break;
        case 1:
          if (channel != nullptr) channel->setWaveData(wave.get());
          break;
        case 2:
          if (channel != nullptr) channel->Play();
          break;
        case 3:
          if (channel != nullptr) channel->Stop();
          break;
        case 4:
          if (channel != nullptr) channel->SetFrequencyScale(in.Take<uint8_t>() / 10.0);
          break;
        case 5:
          if (channel != nullptr) channel->SetVolume(Pick(in, kLevels));
          break;
        case 6:
          if (channel != nullptr) channel->SetPan(Pick(in, kLevels));
          break;
        case 7:
          if (wave != nullptr) {
            block.assign(in.Take<uint16_t>(), in.Take<uint8_t>());
            // The offset reaches up to 7 bytes past the wave's end, and the 8 keeps the divisor
            // above zero for an empty wave.
            wave->WriteBlock(in.Take<uint32_t>() % (wave->BufferSize() + 8), block.data(),
                             static_cast<uint32_t>(block.size()));
          }
          break;
        default:
          if (dsound::VirtualOutput* output = dsound::ActiveVirtualOutput()) {
            output->advance(in.Take<uint16_t>() % 8192);
          }
          break;
      }
    } catch (const std::exception&) {
      // The engine's reports of refused calls, and its range checks.
    }
  }
  // Channels are stopped before the wave they may be playing is freed; the wave in turn goes
  // before the form and the engine it owns.
  for (uint32_t c = 0; c < zelk->ChannelCount(); ++c) zelk->GetChannel(c)->Stop();
  wave.reset();
}

}  // namespace

// The first byte picks engine or platform; an empty input reads as 0 and runs the engine. The
// virtual output is selected before either path opens a device.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  fuzz::InputReader in(data, size);
  if (in.Take<uint8_t>() % 4 == 0) {
    EngineCommands(in);
    return 0;
  }
  Objects objects;
  Events events;
  if (DirectSoundCreate(nullptr, &objects.Device(), nullptr) != DS_OK) return 0;
  int window = 0;
  // Levels run from 0 to 4, while DirectSound's own begin at 1. The answer is not checked, so the
  // commands also run after a refused level.
  objects.Device()->SetCooperativeLevel(reinterpret_cast<HWND>(&window), in.Take<uint8_t>() % 5);
  dsound::VirtualOutput* output = dsound::ActiveVirtualOutput();
  for (int i = 0; i < kMaxCommands && !in.Empty(); ++i) {
    const uint8_t command = in.Take<uint8_t>() % 16;
    if (command == 12) {
      CreateBuffer(in, objects);
    } else if (command == 13 || command == 14) {
      if (output != nullptr) output->advance(in.Take<uint16_t>() % 8192);
    } else {
      BufferCommand(command, in, objects, events);
    }
  }
  return 0;
}
