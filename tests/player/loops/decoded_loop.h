#pragma once
// What the decoder and the player's loop reader make of link 0's comments.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"
#include "player/feeder/loop_tags.h"

inline std::optional<SampleLoop> DecodedLoop(const std::vector<uint8_t>& file) {
  namespace ov = OggVorbisUnit;
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(file.data(), static_cast<int64_t>(file.size()));
  rtl::TStream* source = stream.get();
  OggVorbis_File vf;
  if (ov::ov_open_callbacks(&source, &vf, nullptr, 0, ov::OggVorbisCallbacks) != 0) {
    ADD_FAILURE() << "the decoder does not open the file";
    return std::nullopt;
  }
  stream.release();
  const std::optional<SampleLoop> loop =
      LoopFromComments(ov::ov_comment(&vf, 0), ov::ov_pcm_total(&vf, -1));
  ov::ov_clear(&vf);
  return loop;
}
