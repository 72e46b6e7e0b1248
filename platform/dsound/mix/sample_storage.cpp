/*
 * Fills new sample bytes with silence, 0x80 at 8 bits and zero otherwise, and orders writes before
 * reads through one mutex.
 */
#include "platform/dsound/mix/sample_storage.h"

#include <cstring>

namespace dsound {

SampleStorage::SampleStorage(DWORD size, WORD bitsPerSample)
    : bytes_(std::make_unique<uint8_t[]>(size)), size_(size) {
  std::memset(bytes_.get(), bitsPerSample == 8 ? 0x80 : 0x00, size);
}

void SampleStorage::publish() const {
  std::lock_guard lock(order_);
}

void SampleStorage::acquire() const {
  std::lock_guard lock(order_);
}

}  // namespace dsound
