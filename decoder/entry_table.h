#pragma once
// Per-library halves of the table's bookkeeping, for the loader.

namespace OggVorbisUnit {

void clearOggEntries();
void clearVorbisEntries();
void clearVorbisEncEntries();
void clearVorbisFileEntries();

// True when every vorbisfile entry that the player calls is set.
bool calledEntriesResolved();

}  // namespace OggVorbisUnit
