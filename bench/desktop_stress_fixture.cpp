// The file desktop_stress.sh plays, and what it must sound like: an Ogg
// Vorbis file from the test support's fixture maker (stereo, 44100 Hz, a
// tone that changes every second, the two channels at different levels) and
// its reference decode as raw 16-bit little-endian stereo.
//
// Usage: desktop_stress_fixture OUT.ogg OUT.raw SECONDS

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"

namespace {

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.ogg OUT.raw SECONDS\n", argv[0]);
    return 2;
  }
  test_support::FixtureOptions options;
  options.channels = 2;
  options.rate = 44100;
  options.frames = options.rate * std::atol(argv[3]);
  options.quality = 0.5f;
  const auto ogg = test_support::makeOgg(options);
  const auto decoded = test_support::referenceDecode(ogg).pcmBytes();
  WriteFile(argv[1], ogg.data(), ogg.size());
  WriteFile(argv[2], decoded.data(), decoded.size());
  return 0;
}
