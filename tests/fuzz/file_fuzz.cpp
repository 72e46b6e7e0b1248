// Fuzzes the player's handling of a file: the input's bytes but its last
// eight are the file, opened through the memory stream and the decoder's
// callbacks, then played as the player plays it on the virtual output: play,
// loop play from a loop start, a raw seek, stop, close. The last eight bytes
// choose the loop start, the seek position and the frequency bar.
//
// Debian's libogg drops a page whose checksum is wrong, so the mutator
// repairs every page's checksum after each mutation; otherwise almost every
// mutation would stop at the first damaged page.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/player/feeder/feeder_session.h"
#include "tests/support/ogg_fixture.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// libvorbisfile loses the headers of the links it had read when it refuses a
// damaged chained file (tests/lsan.supp names it). Those blocks are allocated
// inside libvorbis, which keeps no frame pointers, so only the slow unwinder
// reaches the libvorbisfile frame that the suppression matches.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

constexpr size_t kTrailer = 8;

struct Trailer {
  double loopStart = 0.0;
  int64_t rawSeek = 0;
  int frequencyPosition = 10;
};

Trailer ReadTrailer(const uint8_t* data, size_t size) {
  if (size < kTrailer) return {};
  fuzz::InputReader reader(data + size - kTrailer, kTrailer);
  Trailer trailer;
  trailer.loopStart = reader.Take<uint16_t>() / 1000.0;
  trailer.rawSeek = reader.Take<int32_t>();
  // The bar's range, 1 to 40, and a little beyond it at each end.
  trailer.frequencyPosition = reader.Take<uint8_t>() % 44;
  return trailer;
}

feeder_session::FeederSession& Session() {
  static feeder_session::FeederSession session;
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t fileSize = size >= kTrailer ? size - kTrailer : size;
  const std::vector<uint8_t> file(data, data + fileSize);
  const Trailer trailer = ReadTrailer(data, size);
  feeder_session::FeederSession& session = Session();
  if (session.Open(file) != StreamFeeder::OpenResult::Opened) return 0;
  constexpr uint64_t kSecond = 44100;
  try {
    session.SetFrequencyPosition(trailer.frequencyPosition);
  } catch (const EZELK&) {
    // A frequency the platform refuses is reported, as the window reports it.
  }
  // A feeder that falls that far behind is a hang: the target's time-out
  // reports it.
  constexpr int kTimeoutMs = 60000;
  session.Play();
  session.Render(kSecond, true, kTimeoutMs);
  session.LoopPlay(trailer.loopStart);
  session.Render(kSecond, true, kTimeoutMs);
  session.RawSeek(trailer.rawSeek);
  session.Render(kSecond / 2, true, kTimeoutMs);
  session.Stop();
  session.Close();
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (size <= kTrailer) return size;
  std::vector<uint8_t> file(data, data + size - kTrailer);
  test_support::repairOggPageChecksums(file);
  std::copy(file.begin(), file.end(), data);
  return size;
}
