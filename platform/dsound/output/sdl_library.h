#pragma once
// The SDL2 entries the device output uses, found at run time.
//
// The program links no audio library: SDL and the sound server clients it
// pulls in (and their own codec libraries) are loaded only when the first
// device output is made, long after the decoder libraries have been checked.
// The types come from SDL's headers; nothing of SDL is linked.

#include <SDL.h>

namespace dsound {

struct SdlLibrary {
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
  decltype(&SDL_TLSCleanup) TLSCleanup;
};

inline constexpr char kSdlLibraryName[] = "libSDL2-2.0.so.0";

// Loads SDL on the first call. Null, now and on every later call, when the
// library is missing or lacks one of the entries. Thread-safe. The library
// stays loaded until the program ends: SDL keeps threads and handlers of its
// own that must not lose their code while the process runs down.
const SdlLibrary* LoadSdlLibrary();

}  // namespace dsound
