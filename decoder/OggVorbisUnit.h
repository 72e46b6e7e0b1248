#pragma once
// The run-time binding of the Ogg Vorbis libraries: the entry-point table and
// its loader, and the memory-stream callbacks through which the decoder reads.
//
// Nothing in the product links the decoder libraries. They are opened by file
// name at run time and every call goes through the table below, typed with the
// prototypes of the libraries' own headers.
//
// Contract:
// - Loading, releasing and clearing run on the main thread only, before any
//   file is open and after the last one is closed. While libraries are loaded
//   the table does not change, so the entries may be called from any thread
//   without a lock.
// - Call the entries qualified, `OggVorbisUnit::ov_read(...)`: the unqualified
//   names are the libraries' own functions, which are declared by the headers
//   but never linked.
// - The unit's start-up clears the table and fills `OggVorbisCallbacks`; its
//   end-of-program step runs `FreeOggVorbisLibraries`. Static initialisers of
//   other files must not use the unit: its start-up may run after them.

// The headers' ready-made stdio callbacks are unused static objects; they
// would break a warnings-as-errors build of every file that includes us.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <array>
#include <cstddef>
#include <string>

#include "decoder/entry_lists.h"
#include "platform/kernel/win_types.h"

namespace OggVorbisUnit {

// One block of 106 entries in table order: ogg, vorbis, vorbisenc, vorbisfile.
// Each entry is null until its library's resolver has run, and null afterwards
// too when the library does not export the name.
struct EntryTable {
#define OGGVORBIS_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
  OGGVORBIS_OGG_ENTRIES(OGGVORBIS_DECLARE_ENTRY)
  OGGVORBIS_VORBIS_ENTRIES(OGGVORBIS_DECLARE_ENTRY)
  OGGVORBIS_VORBISENC_ENTRIES(OGGVORBIS_DECLARE_ENTRY)
  OGGVORBIS_VORBISFILE_ENTRIES(OGGVORBIS_DECLARE_ENTRY)
#undef OGGVORBIS_DECLARE_ENTRY
};

extern EntryTable entryTable;

// Each entry under its own name, so that a call reads like a call of the
// library function: `OggVorbisUnit::ov_read(&file, ...)`.
#define OGGVORBIS_ALIAS_ENTRY(name) inline decltype(&::name)& name = entryTable.name;
OGGVORBIS_OGG_ENTRIES(OGGVORBIS_ALIAS_ENTRY)
OGGVORBIS_VORBIS_ENTRIES(OGGVORBIS_ALIAS_ENTRY)
OGGVORBIS_VORBISENC_ENTRIES(OGGVORBIS_ALIAS_ENTRY)
OGGVORBIS_VORBISFILE_ENTRIES(OGGVORBIS_ALIAS_ENTRY)
#undef OGGVORBIS_ALIAS_ENTRY

// One module handle per library; null while that library is not loaded.
extern HMODULE OggHandle;
extern HMODULE VorbisHandle;
extern HMODULE VorbisEncHandle;
extern HMODULE VorbisFileHandle;

// The file names LoadOggVorbisLibraries loads, in load order: ogg, vorbis,
// vorbisenc, vorbisfile. Bare names, so the system's library search applies.
inline constexpr std::array<const char*, 4> defaultLibraryFileNames = {
    "libogg.so.0", "libvorbis.so.0", "libvorbisenc.so.2", "libvorbisfile.so.3"};

// Test seam: the names LoadOggVorbisLibraries actually uses. Tests replace one
// with a missing name or the path of a library of their own to reproduce a
// missing or incomplete library; the pointed-to texts must outlive the load.
// The product never changes it.
extern std::array<const char*, 4> libraryFileNames;

// Loads the four libraries in order and stops at the first that fails; the
// ones loaded before it stay loaded, with their entries, until
// FreeOggVorbisLibraries. True only when all four are loaded.
bool LoadOggVorbisLibraries();

// Opens one library and resolves its entries. The handle is stored whatever
// the result; a handle the variable held before is released, so each module is
// held once. False when the library cannot be opened. A vorbisfile library that
// lacks one of the entries the player calls counts as not loaded: it is
// released again and its entries stay null.
bool LoadOggLibrary(const std::string& FileName);
bool LoadVorbisLibrary(const std::string& FileName);
bool LoadVorbisEncLibrary(const std::string& FileName);
bool LoadVorbisFileLibrary(const std::string& FileName);

// Set every entry of one library from its handle; do nothing while the handle
// is null. A name the library does not export leaves a null entry.
void ResolveOggEntries();
void ResolveVorbisEntries();
void ResolveVorbisEncEntries();
void ResolveVorbisFileEntries();

// Releases every loaded library (ogg, vorbis, vorbisenc, vorbisfile), nulls
// the handles and clears the table. Safe to call any number of times.
void FreeOggVorbisLibraries();

// Nulls all 106 entries; the handles are left alone.
void ClearOggVorbisEntries();

// The decoder's callbacks over a stream object. The data source handed to
// ov_open_callbacks is the address of a variable of type `rtl::TStream*` (not
// the stream itself); each callback reads the stream from that variable when
// it is called. Once the decoder has opened the stream it owns it: StreamClose
// (run by ov_clear) deletes the object and leaves the variable as it was. When
// ov_open_callbacks fails the stream is still the caller's.
//
// No exception leaves a callback. A null data source is a failure; a variable
// that holds null behaves like a stream that fails, except that closing it
// succeeds.
extern "C" {
// Whole elements read; 0 at the end, on failure, and for a size or count of 0.
// The bytes of a partial last element are consumed all the same. A request
// larger than the stream's 32-bit count is cut to the whole elements that fit.
size_t StreamRead(void* ptr, size_t size, size_t nmemb, void* datasource) noexcept;
// 0 when done, also for a whence other than 0, 1, 2 (nothing moves) and a
// position past the end; -1 on failure and for an offset outside the stream's
// signed 32-bit range.
int StreamSeek(void* datasource, ogg_int64_t offset, int whence) noexcept;
// Deletes the stream; 0 when done, -1 for a null data source.
int StreamClose(void* datasource) noexcept;
// The stream's position; -1 on failure.
long StreamTell(void* datasource) noexcept;
}

// read_func = StreamRead, seek_func = StreamSeek, close_func = StreamClose,
// tell_func = StreamTell; filled at start-up, then only read. Pass it by value
// to ov_open_callbacks.
extern ov_callbacks OggVorbisCallbacks;

}  // namespace OggVorbisUnit
