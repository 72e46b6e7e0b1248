#pragma once
// Fits decoded PCM to the wave buffer's channel layout when a stream's
// channels differ from it: more than two channels are mixed down, and a link
// of a chained stream whose count differs from the first link's is mixed down
// (to mono) or duplicated (to stereo). Written as is, such PCM would play as
// garbled noise at the wrong speed.
//
// The decoder writes whole reads into Scratch(); Drain converts as many
// pending frames as the caller has room for and keeps the rest for the next
// call, so nothing that was decoded is lost and a read is never too small
// for a frame. All memory is taken by the constructor; the other operations
// allocate nothing. Not thread-safe: the owner guards it with the decoder.

#include <array>
#include <cstdint>
#include <memory>

class PcmChannelAdapter {
 public:
  static constexpr int kMaxChannels = 255;

  // outChannels is 1 or 2; maxSourceChannels the most any link has.
  PcmChannelAdapter(int outChannels, int maxSourceChannels);

  char* Scratch() { return reinterpret_cast<char*>(FScratch.get()); }
  int ScratchBytes() const { return FScratchBytes; }

  // The decoder wrote `bytes` of `channels`-channel PCM into Scratch().
  void Filled(int bytes, int channels);
  bool Empty() const { return FPendingFrames == 0; }
  // Converts up to maxFrames pending frames to the output layout at
  // destination (little-endian 16-bit); returns the frames written.
  uint32_t Drain(uint8_t* destination, uint32_t maxFrames);
  // Forgets what is pending, as after a reposition of the decoder.
  void Reset();

 private:
  void SetSourceChannels(int channels);

  int FOutChannels;
  int FScratchBytes;
  std::unique_ptr<uint8_t[]> FScratch;  // little-endian 16-bit PCM
  int FSourceChannels = 0;
  uint32_t FPendingFrames = 0;
  uint32_t FPendingStart = 0;  // first pending frame in the scratch
  std::array<std::array<float, kMaxChannels>, 2> FWeights{};
};
