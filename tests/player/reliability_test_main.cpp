// The main of the reliability tests: sound that only the test renders, and
// a Halt that no test asked for fails the run.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dsound/output/output_selection.h"
#include "platform/rtl/halt.h"

#if defined(__SANITIZE_ADDRESS__)
// Damaged chained files make libvorbisfile lose the headers of the links it
// had read when it refuses the file (tests/lsan.supp names it). Those blocks
// are allocated inside libvorbis, which keeps no frame pointers, so only the
// slow unwinder reaches the libvorbisfile frame the suppression matches.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rtl::SetShutdownHandler([] {
    std::fputs("unexpected end of the program through Halt\n", stderr);
    std::_Exit(3);
  });
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  return RUN_ALL_TESTS();
}
