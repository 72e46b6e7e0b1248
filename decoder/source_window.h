#pragma once
// A reader's window onto a ByteSource: the scans that pass over a whole file
// ask it for the few bytes they look at next, and it reads the source a
// stretch at a time, so a source on disk costs them one buffer of about
// kReadAhead bytes (or of the largest stretch they ask for at once), never
// the file.
//
// A window read a stretch beyond what was asked in the direction the reader
// moves: forward from a request after the window, backward (ending where the
// request ends) from one before it, so that a scan from the end back reads
// each byte about once too.
//
// Contract: one thread; the spans it gives are valid until its next call. A
// source that gives fewer bytes than asked before its end is read on until
// the request is whole. Throws what the source throws.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoder/byte_source.h"

namespace OggVorbisUnit {

class SourceWindow {
 public:
  static constexpr size_t kReadAhead = size_t{256} << 10;

  explicit SourceWindow(const ByteSource& source) : FSource(source), FSize(source.size()) {}

  uint64_t size() const { return FSize; }

  // The bytes [offset, offset + count), fewer only where the source ends.
  std::span<const uint8_t> at(uint64_t offset, size_t count);

  // The bytes from `offset` on that the window holds, at least `least` of
  // them (fewer only where the source ends): for a search that takes
  // whatever comes.
  std::span<const uint8_t> from(uint64_t offset, size_t least);

 private:
  bool holds(uint64_t offset, size_t count) const {
    return offset >= FStart && offset - FStart + count <= FBytes.size();
  }
  // Reads `want` bytes from `start`, at least `needed` of them.
  void load(uint64_t start, size_t want, size_t needed);

  const ByteSource& FSource;
  uint64_t FSize;
  uint64_t FStart = 0;
  std::span<const uint8_t> FBytes;
  std::vector<uint8_t> FScratch;
  // A window the source gave in pieces, put together.
  std::vector<uint8_t> FJoined;
};

}  // namespace OggVorbisUnit
