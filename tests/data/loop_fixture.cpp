// Writes an Ogg Vorbis file laid out as looped music is (an intro, then a body
// that repeats) for the package test, which runs the packaged program's loop
// finder on it, and prints the body's length in samples: the loop to find.
// Usage: loop_fixture OUT.ogg

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

#include "tests/support/ogg_fixture.h"
#include "tests/support/synth_music.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: loop_fixture OUT.ogg\n", stderr);
    return 2;
  }
  try {
    const long rate = 44100;
    const int64_t intro = 2 * rate + 17;
    const int64_t body = 6 * rate + 5;
    const std::vector<uint8_t> file = test_support::makeOggFromPcm(
        {.channels = 2, .rate = rate},
        test_support::loopedMusic({.rate = rate, .seed = 27}, intro, body, intro + 2 * body));
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "loop_fixture: cannot write %s\n", argv[1]);
      return 1;
    }
    std::printf("%lld\n", static_cast<long long>(body));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loop_fixture: %s\n", error.what());
    return 1;
  }
}
