#pragma once
// Reads the values a fuzz input carries, one after another; past its end
// every value reads as 0, so any input is a complete command list.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  template <class T>
  T Take() {
    T value{};
    const size_t n = FAt < FSize ? std::min(sizeof(T), FSize - FAt) : 0;
    if (n > 0) std::memcpy(&value, FData + FAt, n);
    FAt += sizeof(T);
    return value;
  }
  bool Empty() const { return FAt >= FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

}  // namespace fuzz
