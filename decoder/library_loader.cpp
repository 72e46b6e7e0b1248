#include "decoder/OggVorbisUnit.h"
#include "decoder/entry_table.h"
#include "platform/kernel/libraries.h"

namespace OggVorbisUnit {
namespace {

// A failed release is of no use to anyone at this point: the handle is given
// up either way.
void releaseLibrary(HMODULE& handle) {
  if (handle == nullptr) return;
  FreeLibrary(handle);
  handle = nullptr;
}

bool openLibrary(const std::string& fileName, HMODULE& handle, void (*resolveEntries)(),
                 void (*clearEntries)()) {
  const HMODULE loaded = LoadLibraryA(fileName.c_str());
  if (handle != nullptr) {
    // Each module is held once, so that one release really lets it go; the
    // entries that pointed into the old module go with it.
    FreeLibrary(handle);
    clearEntries();
  }
  handle = loaded;
  if (loaded == nullptr) return false;
  resolveEntries();
  return true;
}

std::string libraryFileName(std::size_t index) {
  const char* name = libraryFileNames[index];
  return name == nullptr ? std::string() : std::string(name);
}

}  // namespace

bool LoadOggLibrary(const std::string& FileName) {
  return openLibrary(FileName, OggHandle, ResolveOggEntries, clearOggEntries);
}

bool LoadVorbisLibrary(const std::string& FileName) {
  return openLibrary(FileName, VorbisHandle, ResolveVorbisEntries, clearVorbisEntries);
}

bool LoadVorbisEncLibrary(const std::string& FileName) {
  return openLibrary(FileName, VorbisEncHandle, ResolveVorbisEncEntries, clearVorbisEncEntries);
}

bool LoadVorbisFileLibrary(const std::string& FileName) {
  if (!openLibrary(FileName, VorbisFileHandle, ResolveVorbisFileEntries, clearVorbisFileEntries)) {
    return false;
  }
  if (calledEntriesResolved()) return true;
  // Nothing checks an entry before calling it, so a library that lacks one the
  // player calls is treated as one that could not be loaded.
  releaseLibrary(VorbisFileHandle);
  clearVorbisFileEntries();
  return false;
}

bool LoadOggVorbisLibraries() {
  return LoadOggLibrary(libraryFileName(0)) && LoadVorbisLibrary(libraryFileName(1)) &&
         LoadVorbisEncLibrary(libraryFileName(2)) && LoadVorbisFileLibrary(libraryFileName(3));
}

void FreeOggVorbisLibraries() {
  releaseLibrary(OggHandle);
  releaseLibrary(VorbisHandle);
  releaseLibrary(VorbisEncHandle);
  releaseLibrary(VorbisFileHandle);
  ClearOggVorbisEntries();
}

}  // namespace OggVorbisUnit
