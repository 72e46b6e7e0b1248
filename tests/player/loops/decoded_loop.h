#pragma once
// What the decoder and the player's loop reader make of link 0's comments.

#include <cstdint>
#include <optional>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "player/feeder/loop_tags.h"
#include "tests/support/decoder_state.h"

inline std::optional<SampleLoop> DecodedLoop(const std::vector<uint8_t>& file) {
  test_support::OwnDecoder decoder(file);
  return LoopFromComments(OggVorbisUnit::ov_comment(decoder.File(), 0),
                          OggVorbisUnit::ov_pcm_total(decoder.File(), -1));
}
