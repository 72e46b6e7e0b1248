/*
 * Fills, clears and checks a table of function pointers looked up by name in four libraries. One
 * name list per library drives the count, the lookup and the clearing, so these cannot fall out of
 * step. A library's handle must be stored before its resolver runs, because the resolver reads it
 * from the global; the loader clears the entries once the module they point into is released.
 */
#include "decoder/entry_table.h"

#include "decoder/OggVorbisUnit.h"
#include "platform/kernel/libraries.h"

namespace OggVorbisUnit {
namespace {

// Each name becomes +1, so a list of three names gives 0 +1 +1 +1, which is 3 at compile time.
#define OGGVORBIS_COUNT_ENTRY(name) +1
constexpr int oggEntryCount = 0 OGGVORBIS_OGG_ENTRIES(OGGVORBIS_COUNT_ENTRY);
constexpr int vorbisEntryCount = 0 OGGVORBIS_VORBIS_ENTRIES(OGGVORBIS_COUNT_ENTRY);
constexpr int vorbisEncEntryCount = 0 OGGVORBIS_VORBISENC_ENTRIES(OGGVORBIS_COUNT_ENTRY);
constexpr int vorbisFileEntryCount = 0 OGGVORBIS_VORBISFILE_ENTRIES(OGGVORBIS_COUNT_ENTRY);
#undef OGGVORBIS_COUNT_ENTRY

static_assert(oggEntryCount == 47 && vorbisEntryCount == 29 && vorbisEncEntryCount == 6 &&
                  vorbisFileEntryCount == 24,
              "the four libraries' name lists have 47, 29, 6 and 24 names");
// One contiguous block of pointers, with nothing between the entries.
static_assert(sizeof(EntryTable) == 106 * sizeof(FARPROC));

// A name the module does not export gives null, which replaces whatever the entry held.
template <typename Entry>
void resolve(Entry& entry, HMODULE handle, const char* name) {
  // The platform hands back an untyped address; the entry's own type is the
  // prototype the library's header gives for that name.
  entry = reinterpret_cast<Entry>(GetProcAddress(handle, name));
}

}  // namespace

// The field and the looked-up string come from one token, so an entry cannot be filled under
// another name.
#define OGGVORBIS_RESOLVE_ENTRY(name) resolve(entryTable.name, handle, #name);
#define OGGVORBIS_CLEAR_ENTRY(name) entryTable.name = nullptr;

void ResolveOggEntries() {
  const HMODULE handle = OggHandle;
  // Without a handle the old entries stay as they are; clearing them is the caller's part.
  if (handle == nullptr) return;
  OGGVORBIS_OGG_ENTRIES(OGGVORBIS_RESOLVE_ENTRY)
}

void ResolveVorbisEntries() {
  const HMODULE handle = VorbisHandle;
  if (handle == nullptr) return;
  OGGVORBIS_VORBIS_ENTRIES(OGGVORBIS_RESOLVE_ENTRY)
}

void ResolveVorbisEncEntries() {
  const HMODULE handle = VorbisEncHandle;
  if (handle == nullptr) return;
  OGGVORBIS_VORBISENC_ENTRIES(OGGVORBIS_RESOLVE_ENTRY)
}

void ResolveVorbisFileEntries() {
  const HMODULE handle = VorbisFileHandle;
  if (handle == nullptr) return;
  OGGVORBIS_VORBISFILE_ENTRIES(OGGVORBIS_RESOLVE_ENTRY)
}

void clearOggEntries() {
  OGGVORBIS_OGG_ENTRIES(OGGVORBIS_CLEAR_ENTRY)
}
void clearVorbisEntries() {
  OGGVORBIS_VORBIS_ENTRIES(OGGVORBIS_CLEAR_ENTRY)
}
void clearVorbisEncEntries() {
  OGGVORBIS_VORBISENC_ENTRIES(OGGVORBIS_CLEAR_ENTRY)
}
void clearVorbisFileEntries() {
  OGGVORBIS_VORBISFILE_ENTRIES(OGGVORBIS_CLEAR_ENTRY)
}

void ClearOggVorbisEntries() {
  clearOggEntries();
  clearVorbisEntries();
  clearVorbisEncEntries();
  clearVorbisFileEntries();
}

bool calledEntriesResolved() {
// Chains one null test per listed name onto `true`; entries outside this list may be null and the
// result still holds.
#define OGGVORBIS_IS_SET(name) &&entryTable.name != nullptr
  return true OGGVORBIS_CALLED_ENTRIES(OGGVORBIS_IS_SET);
#undef OGGVORBIS_IS_SET
}

#undef OGGVORBIS_CLEAR_ENTRY
#undef OGGVORBIS_RESOLVE_ENTRY

}  // namespace OggVorbisUnit
