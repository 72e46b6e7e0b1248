#pragma once
// The PCM bytes of a secondary buffer, shared by the buffer and its
// duplicates.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/kernel/win_types.h"

namespace dsound {

class SampleStorage {
 public:
  // Filled with the silence of its sample width.
  SampleStorage(DWORD size, WORD bitsPerSample);

  uint8_t* bytes() const { return bytes_.get(); }
  DWORD size() const { return size_; }

  // Writers call publish() after writing (Unlock); the mixer calls
  // acquire() before it reads. Both hold the lock for no work at all: they
  // only order the writer's bytes before the mixer's reads, for every buffer
  // that shares these bytes.
  void publish() const;
  void acquire() const;

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  DWORD size_;
  mutable std::mutex order_;
};

}  // namespace dsound
