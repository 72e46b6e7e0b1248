#include "platform/dsound/mix/sample_conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "platform/dsound/mix/vector_clones.h"

namespace dsound {
namespace {

constexpr float k16BitScale = 1.0f / 32768.0f;
constexpr float k8BitScale = 1.0f / 128.0f;

// Round to nearest (ties to even) without a library call, so the loops
// vectorise: adding 1.5 * 2^23 leaves the rounded integer in the low
// mantissa bits. Valid for |x| < 2^22, which the clamp before it ensures.
int32_t RoundToInt(float x) {
  constexpr float kMagic = 12582912.0f;
  // From 2^23 to 2^24 neighbouring floats are 1 apart, so the two bit patterns differ by the
  // rounded value: x = 2.6 gives 12582915, and the subtraction yields 3.
  return std::bit_cast<int32_t>(x + kMagic) - std::bit_cast<int32_t>(kMagic);
}

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kInfinityBits = 0x7f800000u;

uint32_t MaskOf(bool condition) {
  return 0u - static_cast<uint32_t>(condition);
}

// The limits are applied to the bit pattern, in whose magnitude the floats
// keep their order, with integer masks: the loops then vectorise. With float
// comparisons, or with selects the compiler turns back into branches, the
// rounding's float addition would sit behind a branch, and the compiler does
// not hoist an operation that may trap out of one.

// x limited to [-limit, limit]; a NaN comes out as itself.
float LimitMagnitude(float x, float limit) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const uint32_t magnitude = bits & ~kSignBit;
  const uint32_t over =
      MaskOf(magnitude > std::bit_cast<uint32_t>(limit)) & ~MaskOf(magnitude > kInfinityBits);
  return std::bit_cast<float>((bits & ~over) |
                              (((bits & kSignBit) | std::bit_cast<uint32_t>(limit)) & over));
}

// x times 2^(kBits - 1), rounded to nearest and saturated to a signed sample
// of kBits bits; a NaN is silence (0).
template <int kBits>
int32_t Saturate(float x) {
  constexpr float kScale = 1 << (kBits - 1);
  constexpr int32_t kHighest = (1 << (kBits - 1)) - 1;
  const float scaled = x * kScale;
  const uint32_t nan = MaskOf((std::bit_cast<uint32_t>(scaled) & ~kSignBit) > kInfinityBits);
  // kScale itself rounds to one past the highest sample.
  const int32_t rounded = RoundToInt(LimitMagnitude(scaled, kScale));
  const int32_t sample = rounded > kHighest ? kHighest : rounded;
  return static_cast<int32_t>(static_cast<uint32_t>(sample) & ~nan);
}

// Inlined, so that it is built for each of EncodeFrames' targets.
template <class Sample, class Convert>
[[gnu::always_inline]] inline void Interleave(const float* left, const float* right, uint32_t count,
                                              uint16_t channels, void* destination,
                                              Convert convert) {
  auto* out = static_cast<Sample*>(destination);
  if (channels == 2) {
#pragma omp simd
    for (size_t i = 0; i < count; ++i) {
      out[2 * i] = convert(left[i]);
      out[2 * i + 1] = convert(right[i]);
    }
  } else {
#pragma omp simd
    for (size_t i = 0; i < count; ++i) out[i] = convert(0.5f * (left[i] + right[i]));
  }
}

}  // namespace

// Next after the dot products in the mixer's cost.
ZELK_VECTOR_CLONES
void DecodeFrames(const uint8_t* bytes, PcmLayout layout, uint32_t count, float* left,
                  float* right) {
  if (layout.bits == 16) {
    // PCM is little-endian, as this machine is; copying into aligned int16
    // lets the conversion loops vectorise.
    const size_t samples = size_t{count} * layout.channels;
    // Holds 512 stereo or 1024 mono frames. The even size keeps a stereo frame from being split
    // between passes, so done / channels is a whole frame index: 600 stereo frames take passes of
    // 1024 and 176 samples, the second starting at frame 512.
    int16_t pcm[2 * 512];
    for (size_t done = 0; done < samples;) {
      const size_t n = std::min(samples - done, std::size(pcm));
      std::memcpy(pcm, bytes + 2 * done, 2 * n);
      const size_t frame = done / layout.channels;
      if (layout.channels == 2) {
#pragma omp simd
        for (size_t i = 0; i < n / 2; ++i) {
          left[frame + i] = pcm[2 * i] * k16BitScale;
          right[frame + i] = pcm[2 * i + 1] * k16BitScale;
        }
      } else {
#pragma omp simd
        for (size_t i = 0; i < n; ++i) left[frame + i] = pcm[i] * k16BitScale;
      }
      done += n;
    }
  } else if (layout.channels == 2) {
#pragma omp simd
    for (uint32_t i = 0; i < count; ++i) {
      left[i] = (bytes[2 * i] - 128) * k8BitScale;
      right[i] = (bytes[2 * i + 1] - 128) * k8BitScale;
    }
  } else {
#pragma omp simd
    for (uint32_t i = 0; i < count; ++i) left[i] = (bytes[i] - 128) * k8BitScale;
  }
  if (layout.channels == 1 && right != nullptr) std::memcpy(right, left, count * sizeof(float));
}

uint32_t RenderFormat::bytesPerFrame() const {
  switch (type) {
    case SampleType::U8:
      return channels;
    case SampleType::S16:
      return 2u * channels;
    case SampleType::S32:
    case SampleType::F32:
      return 4u * channels;
  }
  return 0;
}

ZELK_VECTOR_CLONES
void EncodeFrames(const float* left, const float* right, uint32_t count, RenderFormat format,
                  void* destination) {
  switch (format.type) {
    case SampleType::U8:
      Interleave<uint8_t>(left, right, count, format.channels, destination,
                          [](float x) { return static_cast<uint8_t>(Saturate<8>(x) + 128); });
      break;
    case SampleType::S16:
      Interleave<int16_t>(left, right, count, format.channels, destination,
                          [](float x) { return static_cast<int16_t>(Saturate<16>(x)); });
      break;
    case SampleType::S32:
      Interleave<int32_t>(left, right, count, format.channels, destination, [](float x) {
        // float cannot hold 2^31 - 1; the largest float below 2^31 is the limit.
        const double scaled =
            std::clamp(static_cast<double>(x) * 2147483648.0, -2147483648.0, 2147483520.0);
        return static_cast<int32_t>(scaled);
      });
      break;
    case SampleType::F32:
      Interleave<float>(left, right, count, format.channels, destination,
                        [](float x) { return LimitMagnitude(x, 1.0f); });
      break;
  }
}

}  // namespace dsound
