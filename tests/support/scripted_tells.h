#pragma once
// The decoder's position made up for a test: while the object lives,
// ov_pcm_tell answers `pcm` and each ov_time_tell is counted before the real
// decoder answers it, so a test sees whether the time was asked where the
// decoder could not tell one.

#include <type_traits>

#include "decoder/OggVorbisUnit.h"
#include "tests/support/entry_override.h"

namespace test_support {

class ScriptedTells {
 public:
  ScriptedTells() { realTime = FTimeTell.Saved(); }

  static inline ogg_int64_t pcm = 0;
  static inline int timeTells = 0;

 private:
  using TimeTell = std::remove_reference_t<decltype(OggVorbisUnit::ov_time_tell)>;
  static ogg_int64_t PcmTell(OggVorbis_File*) { return pcm; }
  static double CountedTimeTell(OggVorbis_File* vf) {
    ++timeTells;
    return realTime(vf);
  }
  static inline TimeTell realTime = nullptr;

  EntryOverride<std::remove_reference_t<decltype(OggVorbisUnit::ov_pcm_tell)>> FPcmTell{
      OggVorbisUnit::ov_pcm_tell, &PcmTell};
  EntryOverride<TimeTell> FTimeTell{OggVorbisUnit::ov_time_tell, &CountedTimeTell};
};

}  // namespace test_support
