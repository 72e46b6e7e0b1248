/*
 * Builds a table of SDL functions by looking each one up in the library loaded at run time. The
 * table is all or nothing: one missing entry discards it. LoadSdlLibrary() keeps the outcome in a
 * static that its callers share.
 */
#include "platform/dsound/output/sdl_library.h"

#include <optional>

#include "platform/kernel/libraries.h"

namespace dsound {
namespace {

// Entry is deduced from the field, so the cast takes the type declared there.
template <class Entry>
bool Resolve(HMODULE module, const char* name, Entry* entry) {
  *entry = reinterpret_cast<Entry>(GetProcAddress(module, name));
  return *entry != nullptr;
}

std::optional<SdlLibrary> Load() {
  HMODULE module = LoadLibraryA(kSdlLibraryName);
  if (module == nullptr) return std::nullopt;
  SdlLibrary sdl{};
  // The && chain stops at the first missing name.
  const bool complete = Resolve(module, "SDL_SetHint", &sdl.SetHint) &&
                        Resolve(module, "SDL_InitSubSystem", &sdl.InitSubSystem) &&
                        Resolve(module, "SDL_QuitSubSystem", &sdl.QuitSubSystem) &&
                        Resolve(module, "SDL_OpenAudioDevice", &sdl.OpenAudioDevice) &&
                        Resolve(module, "SDL_CloseAudioDevice", &sdl.CloseAudioDevice) &&
                        Resolve(module, "SDL_PauseAudioDevice", &sdl.PauseAudioDevice) &&
                        Resolve(module, "SDL_GetAudioDeviceStatus", &sdl.GetAudioDeviceStatus) &&
                        Resolve(module, "SDL_TLSCleanup", &sdl.TLSCleanup);
  if (!complete) {
    // Entries already resolved point into this module, so they are dropped with it.
    FreeLibrary(module);
    return std::nullopt;
  }
  return sdl;
}

}  // namespace

const SdlLibrary* LoadSdlLibrary() {
  static const std::optional<SdlLibrary> library = Load();
  return library ? &*library : nullptr;
}

}  // namespace dsound
