#pragma once
// A 16-bit PCM WAV file written in one go: the header carries the final
// sizes from the start, so the frames must be known in advance, and no more
// than those are written. The file is an OutputFile (output_file.h): it is
// there, replacing what stood at its path, only after Commit.
//
// A loop goes into a sampler chunk ("smpl") after the samples, which
// samplers, game engines and audio editors read as loop points: one forward
// loop, played without end. The samples stay where a plain file has them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "player/output/output_file.h"

// Frames [start, end) of the file, played over and over once reached.
struct WavLoop {
  uint64_t start = 0;
  uint64_t end = 0;
};

class WavFileWriter {
 public:
  // The largest number of frames a WAV file of `channels` holds, with its
  // loop chunk: its sizes are 32-bit.
  static uint64_t MaxFrames(uint16_t channels);

  // Raises std::runtime_error when the frames do not fit a WAV file (before
  // anything is made) or the file cannot be made, std::logic_error for a
  // loop that is empty or reaches past the frames; `reading` as for
  // OutputFile.
  WavFileWriter(const std::string& path, uint32_t rate, uint16_t channels, uint64_t frames,
                std::optional<WavLoop> loop = std::nullopt,
                std::optional<FileIdentity> reading = std::nullopt);
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Interleaved samples; std::runtime_error on a failed write,
  // std::logic_error for more frames than announced.
  void Write(std::span<const int16_t> samples);
  // Makes the file the one at its path; std::logic_error when fewer frames
  // came than its header announces, std::runtime_error when the file cannot
  // be completed.
  void Commit();

 private:
  std::string FPath;
  uint32_t FRate;
  uint16_t FChannels;
  uint64_t FFramesLeft;
  std::optional<WavLoop> FLoop;
  OutputFile FFile;
  // Only where the host's byte order is not the file's.
  std::vector<uint8_t> FBytes;
};
