#pragma once
// A 16-bit PCM WAV file written in one go: the header carries the final
// sizes from the start, so the frames must be known in advance. The bytes go
// to a hidden file beside the target, which takes the target's name only at
// Commit; a writer destroyed before that removes it, so a failed run leaves
// no partial file behind.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

class WavFileWriter {
 public:
  // Raises std::runtime_error when the file cannot be made or the frames do
  // not fit a WAV file's 32-bit sizes.
  WavFileWriter(const std::string& path, uint32_t rate, uint16_t channels, uint64_t frames);
  ~WavFileWriter();
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;

  // Interleaved samples; std::runtime_error on a failed write,
  // std::logic_error for more frames than announced.
  void Write(std::span<const int16_t> samples);
  // Gives the file its name; std::logic_error when fewer frames came than
  // announced, std::runtime_error when the file cannot be completed.
  void Commit();

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  [[noreturn]] void Fail(const std::string& what) const;

  std::string FPath;
  std::string FTemporaryPath;
  std::unique_ptr<std::FILE, FileCloser> FFile;
  uint16_t FChannels;
  uint64_t FFramesLeft;
  bool FCommitted = false;
  std::vector<uint8_t> FBytes;
};
