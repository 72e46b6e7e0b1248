#pragma once
// PCM bytes to the mixer's float samples and back. Full scale is 1.0: a
// 16-bit sample s is s / 32768, an 8-bit sample u is (u - 128) / 128, so
// every PCM value converts back to itself exactly.

#include <cstdint>

namespace dsound {

struct PcmLayout {
  uint16_t channels;  // 1 or 2
  uint16_t bits;      // 8 or 16
  uint16_t blockAlign() const { return static_cast<uint16_t>(channels * bits / 8); }
};

// Decodes `count` frames starting at `bytes` into left/right (right is left's
// copy for mono sources when right is not null).
void DecodeFrames(const uint8_t* bytes, PcmLayout layout, uint32_t count, float* left,
                  float* right);

enum class SampleType { U8, S16, S32, F32 };

struct RenderFormat {
  uint32_t rate = 44100;
  uint16_t channels = 2;  // 1: the two mix channels are averaged
  SampleType type = SampleType::S16;
  uint32_t bytesPerFrame() const;
};

// Writes `count` mixed frames in `format`, saturating at full scale.
void EncodeFrames(const float* left, const float* right, uint32_t count, RenderFormat format,
                  void* destination);

}  // namespace dsound
