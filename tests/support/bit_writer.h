#pragma once
// Writes fields the way Vorbis packs them: from the least significant bit of
// each byte upwards.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

class BitWriter {
 public:
  void write(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++FBit) {
      if ((FBit & 7) == 0) bytes.push_back(0);
      bytes.back() = static_cast<uint8_t>(bytes.back() | ((value >> i) & 1u) << (FBit & 7));
    }
  }
  std::vector<uint8_t> bytes;

 private:
  size_t FBit = 0;
};

}  // namespace test_support
