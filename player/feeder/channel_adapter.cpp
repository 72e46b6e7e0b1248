/*
 * Mixes interleaved 16-bit PCM into one or two output channels through a table of weights, with a
 * row for each output and a column for each source channel. Filled notes what a read left in the
 * scratch and rebuilds the weights when the channel count changes; Drain then converts frames from
 * there over as many calls as the caller needs. Filled starts again at the front of the scratch,
 * so frames still pending when it is called are lost.
 */
#include "player/feeder/channel_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Frames per read; a read of this many frames of the widest link always
// holds at least one frame.
constexpr int kReadFrames = 4096;

enum class Speaker { Left, Right, Center, LeftBack, RightBack, BackCenter, Lfe };

// The order in which the decoder delivers the channels of a stream.
Speaker SpeakerOf(int channels, int index) {
  using S = Speaker;
  static constexpr S three[] = {S::Left, S::Center, S::Right};
  static constexpr S four[] = {S::Left, S::Right, S::LeftBack, S::RightBack};
  static constexpr S five[] = {S::Left, S::Center, S::Right, S::LeftBack, S::RightBack};
  static constexpr S six[] = {S::Left, S::Center, S::Right, S::LeftBack, S::RightBack, S::Lfe};
  static constexpr S seven[] = {S::Left,      S::Center,     S::Right, S::LeftBack,
                                S::RightBack, S::BackCenter, S::Lfe};
  // The side pair and the rear pair are both mixed as back speakers.
  static constexpr S eight[] = {S::Left,      S::Center,   S::Right,     S::LeftBack,
                                S::RightBack, S::LeftBack, S::RightBack, S::Lfe};
  switch (channels) {
    case 1:
      return S::Center;
    case 2:
      return index == 0 ? S::Left : S::Right;
    case 3:
      return three[index];
    case 4:
      return four[index];
    case 5:
      return five[index];
    case 6:
      return six[index];
    case 7:
      return seven[index];
    case 8:
      return eight[index];
    default:
      // Wider layouts have no defined order; alternate the two sides.
      return index % 2 == 0 ? S::Left : S::Right;
  }
}

struct StereoWeight {
  float left;
  float right;
};

// The low-frequency channel weighs nothing on either side and so drops out of the mix. The back
// centre's 0.5 is 0.7071 squared.
StereoWeight WeightOf(Speaker speaker) {
  constexpr float side = 0.70710678f;  // -3 dB
  switch (speaker) {
    case Speaker::Left:
      return {1.0f, 0.0f};
    case Speaker::Right:
      return {0.0f, 1.0f};
    case Speaker::Center:
      return {side, side};
    case Speaker::LeftBack:
      return {side, 0.0f};
    case Speaker::RightBack:
      return {0.0f, side};
    case Speaker::BackCenter:
      return {0.5f, 0.5f};
    case Speaker::Lfe:
      break;
  }
  return {0.0f, 0.0f};
}

// Clamps before narrowing, so 32767.6 rounds to 32768 and becomes 32767 instead of wrapping to
// -32768.
int16_t Saturate(float value) {
  return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

// Both sides are little-endian byte strings, whatever the host.
int16_t SampleAt(const uint8_t* frame, int channel) {
  const uint8_t* bytes = frame + channel * 2;
  // Narrowing through uint16_t keeps the sign: bytes FF FF are 65535 and come out as -1.
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

}  // namespace

// FScratch is sized from FScratchBytes, which must stay declared before it. Six channels take 4096
// * 6 * 2 = 49152 bytes.
PcmChannelAdapter::PcmChannelAdapter(int outChannels, int maxSourceChannels)
    : FOutChannels(outChannels),
      FScratchBytes(kReadFrames * std::clamp(maxSourceChannels, 1, kMaxChannels) * 2),
      FScratch(std::make_unique<uint8_t[]>(static_cast<size_t>(FScratchBytes))) {}

void PcmChannelAdapter::Filled(int bytes, int channels) {
  SetSourceChannels(std::clamp(channels, 1, kMaxChannels));
  FPendingStart = 0;
  // The division drops a trailing part of a frame, and a negative byte count leaves nothing
  // pending.
  FPendingFrames = static_cast<uint32_t>(std::max(bytes, 0) / (FSourceChannels * 2));
}

void PcmChannelAdapter::SetSourceChannels(int channels) {
  if (channels == FSourceChannels) return;
  FSourceChannels = channels;
  for (auto& row : FWeights) row.fill(0.0f);
  if (channels == 1) {
    // A mono source feeds every output channel at full level.
    FWeights[0][0] = 1.0f;
    // This row goes unread when the output is mono.
    FWeights[1][0] = 1.0f;
    return;
  }
  float sumLeft = 0.0f;
  float sumRight = 0.0f;
  for (int c = 0; c < channels; ++c) {
    const StereoWeight w = WeightOf(SpeakerOf(channels, c));
    FWeights[0][static_cast<size_t>(c)] = w.left;
    FWeights[1][static_cast<size_t>(c)] = w.right;
    sumLeft += w.left;
    sumRight += w.right;
  }
  // Scaled so that a full-level signal on every channel cannot clip.
  const float scale = 1.0f / std::max({sumLeft, sumRight, 1.0f});
  // With six channels each side sums to 1 + 0.7071 + 0.7071 = 2.414, so the scale is 0.414 and the
  // centre ends at 0.293.
  for (int c = 0; c < channels; ++c) {
    FWeights[0][static_cast<size_t>(c)] *= scale;
    FWeights[1][static_cast<size_t>(c)] *= scale;
  }
  // Mono output reads row 0 alone, so that row takes the mean of both: a stereo source is weighted
  // 0.5 and 0.5.
  if (FOutChannels == 1) {
    for (int c = 0; c < channels; ++c) {
      const size_t i = static_cast<size_t>(c);
      FWeights[0][i] = (FWeights[0][i] + FWeights[1][i]) / 2.0f;
    }
  }
}

// The destination needs FOutChannels * 2 bytes for each frame asked for. Before the first Filled
// nothing is pending, so the result is 0.
uint32_t PcmChannelAdapter::Drain(uint8_t* destination, uint32_t maxFrames) {
  const uint32_t frames = std::min(maxFrames, FPendingFrames);
  const uint8_t* source = FScratch.get() + static_cast<size_t>(FPendingStart) * FSourceChannels * 2;
  for (uint32_t f = 0; f < frames; ++f) {
    for (int o = 0; o < FOutChannels; ++o) {
      float mixed = 0.0f;
      for (int c = 0; c < FSourceChannels; ++c) {
        // Summed in float, so that only the finished sum is rounded and limited to 16 bits.
        mixed += FWeights[static_cast<size_t>(o)][static_cast<size_t>(c)] * SampleAt(source, c);
      }
      const int16_t sample = Saturate(mixed);
      destination[0] = static_cast<uint8_t>(static_cast<uint16_t>(sample) & 0xFF);
      destination[1] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
      destination += 2;
    }
    source += FSourceChannels * 2;
  }
  FPendingStart += frames;
  FPendingFrames -= frames;
  return frames;
}

// The weights stay, as they depend on the channel counts alone.
void PcmChannelAdapter::Reset() {
  FPendingFrames = 0;
  FPendingStart = 0;
}
