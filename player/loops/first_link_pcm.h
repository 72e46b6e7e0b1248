#pragma once
// The decoded PCM of a file's first link, which is what the loop finder reads
// and what loop tags count samples of: a chained file's later links are left
// out.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "player/loops/find_control.h"

namespace Loops {

struct PcmAudio {
  long rate = 0;
  int channels = 0;
  // Interleaved, full scale at +-1.
  std::vector<float> samples;

  int64_t Frames() const {
    return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels;
  }
};

// Decodes link 0 of an Ogg Vorbis file through the decoder binding, whose
// libraries must be loaded; the control hears the share decoded. Throws
// std::runtime_error for bytes the decoder refuses or cannot survive and for
// a read that fails, LoopSearchCancelled once the control's flag is set.
PcmAudio DecodeFirstLink(std::span<const uint8_t> file, const FindControl& control = {});

// The same for a file on disk, read as a command reads its input
// (player/output/command_input.h); std::runtime_error also when it cannot be read.
PcmAudio DecodeFirstLinkOfFile(const std::string& path, const FindControl& control = {});

}  // namespace Loops
