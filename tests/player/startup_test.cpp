// The program's start when the decoder libraries cannot be loaded: the
// message, then the end with status 0, and no window ever shown.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "decoder/OggVorbisUnit.h"
#include "platform/dsound/outputs.h"
#include "platform/forms/application.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/halt.h"
#include "player/Unit1.h"

namespace {

// Each pass breaks one library name and leaves the others alone, so every library is shown to be
// needed by itself. The death test runs its block in a child process, so the changed name and the
// presenter never reach the next pass.
TEST(StartUpDeathTest, WithoutADecoderLibraryTheProgramShowsTheMessageAndEnds) {
  for (size_t missing = 0; missing < OggVorbisUnit::libraryFileNames.size(); ++missing) {
    SCOPED_TRACE(OggVorbisUnit::defaultLibraryFileNames[missing]);
    // The pattern ends right after the box's newline. If CreateForm returned, "went on" would
    // spoil the match and status 5 would fail the exit check.
    EXPECT_EXIT(
        {
          OggVorbisUnit::libraryFileNames[missing] = "libzelk-there-is-no-such.so.0";
          forms::Application().RegisterShutdown();
          forms::SetMessageBoxPresenter([](const forms::MessageBoxRequest& request) {
            // The box can appear while CreateForm is still at work, so Form1 is tested for null
            // before Visible is called.
            std::fprintf(stderr, "box: %s; window shown: %d\n", request.text.c_str(),
                         Form1 != nullptr && Form1->Visible() ? 1 : 0);
          });
          forms::Application().CreateForm(Form1);
          std::fputs("went on\n", stderr);
          std::exit(5);
        },
        ::testing::ExitedWithCode(0),
        "box: OggVorbisのDLLをロードできません！; window shown: 0\n$");
  }
}

TEST(StartUp, WithTheLibrariesThePrimaryFormatIsCdQuality) {
  forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
  // Asserted, not merely expected, because the next line dereferences the pointer.
  ASSERT_NE(dsound::ActiveVirtualOutput(), nullptr);
  const WAVEFORMATEX format = dsound::ActiveVirtualOutput()->format();
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_NE(OggVorbisUnit::ov_read, nullptr);
  EXPECT_EQ(form->ZELK1->DebugOption(), TZELKDebugOption({dsoHaltOnError}));
}

}  // namespace
