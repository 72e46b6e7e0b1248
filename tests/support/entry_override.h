#pragma once
// Replaces one decoder entry (a function pointer of the decoder binding) for
// the life of the object.

template <class Entry>
class EntryOverride {
 public:
  EntryOverride(Entry& entry, Entry replacement) : FEntry(entry), FSaved(entry) {
    FEntry = replacement;
  }
  ~EntryOverride() { FEntry = FSaved; }
  EntryOverride(const EntryOverride&) = delete;
  EntryOverride& operator=(const EntryOverride&) = delete;
  Entry Saved() const { return FSaved; }

 private:
  Entry& FEntry;
  Entry FSaved;
};
