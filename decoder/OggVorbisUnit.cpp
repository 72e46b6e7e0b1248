#include "decoder/OggVorbisUnit.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace OggVorbisUnit {

EntryTable entryTable;

HMODULE OggHandle = nullptr;
HMODULE VorbisHandle = nullptr;
HMODULE VorbisEncHandle = nullptr;
HMODULE VorbisFileHandle = nullptr;

std::array<const char*, 4> libraryFileNames = defaultLibraryFileNames;

ov_callbacks OggVorbisCallbacks{};

namespace {

// The unit's start-up and end-of-program steps. It lives in the same file as
// the table so that any program using the unit also links these steps.
class UnitLifetime {
 public:
  UnitLifetime() {
    ClearOggVorbisEntries();
    OggVorbisCallbacks.read_func = StreamRead;
    OggVorbisCallbacks.seek_func = StreamSeek;
    OggVorbisCallbacks.close_func = StreamClose;
    OggVorbisCallbacks.tell_func = StreamTell;
  }
  ~UnitLifetime() {
#if defined(__SANITIZE_ADDRESS__)
    // The leak check would otherwise run after the unload, where a block the
    // decoder libraries lost shows no module that a suppression can name.
    __lsan_do_leak_check();
#endif
    FreeOggVorbisLibraries();
  }
  UnitLifetime(const UnitLifetime&) = delete;
  UnitLifetime& operator=(const UnitLifetime&) = delete;
};

const UnitLifetime unitLifetime;

}  // namespace
}  // namespace OggVorbisUnit
