// The program's start when the decoder libraries cannot be loaded: the
// message, then the end with status 0, and no window ever shown.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "decoder/OggVorbisUnit.h"
#include "platform/dsound/output/output_selection.h"
#include "platform/forms/application.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/halt.h"
#include "player/window/Unit1.h"

namespace {

constexpr char kMessageAndNoWindow[] =
    "box: OggVorbisのDLLをロードできません！; window shown: 0\n$";

// In a death test's child: starts the program's form as the program does and
// reports the boxes it shows; the form must end the program itself.
[[noreturn]] void StartTheFormReportingBoxes() {
  forms::Application().RegisterShutdown();
  forms::SetMessageBoxPresenter([](const forms::MessageBoxRequest& request) {
    std::fprintf(stderr, "box: %s; window shown: %d\n", request.text.c_str(),
                 Form1 != nullptr && Form1->Visible() ? 1 : 0);
  });
  forms::Application().CreateForm(Form1);
  std::fputs("went on\n", stderr);
  std::exit(5);
}

TEST(StartUpDeathTest, WithoutADecoderLibraryTheProgramShowsTheMessageAndEnds) {
  for (size_t missing = 0; missing < OggVorbisUnit::libraryFileNames.size(); ++missing) {
    SCOPED_TRACE(OggVorbisUnit::defaultLibraryFileNames[missing]);
    EXPECT_EXIT(
        {
          OggVorbisUnit::libraryFileNames[missing] = "libzelk-there-is-no-such.so.0";
          StartTheFormReportingBoxes();
        },
        ::testing::ExitedWithCode(0), kMessageAndNoWindow);
  }
}

// Sets an environment variable for the scope's life.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A broken copy of a decoder library found first on the library path (here
// an empty file under its name) must not stop the program from starting:
// nothing the program links loads a decoder library before the check. The
// death test's child is a new run of this program, so the dynamic loader
// sees the path from its very start.
TEST(StartUpDeathTest, ABrokenDecoderLibraryOnTheLibraryPathGivesTheMessage) {
  for (const char* name : OggVorbisUnit::defaultLibraryFileNames) {
    SCOPED_TRACE(name);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("zelk-broken-" + std::to_string(getpid()) + "-" + std::string(name));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name).close();
    {
      std::string searched = folder.string();
      if (const char* path = std::getenv("LD_LIBRARY_PATH")) searched.append(":").append(path);
      ScopedEnvironment libraryPath("LD_LIBRARY_PATH", searched);
      EXPECT_EXIT(StartTheFormReportingBoxes(), ::testing::ExitedWithCode(0), kMessageAndNoWindow);
    }
    std::filesystem::remove_all(folder);
  }
}

TEST(StartUp, WithTheLibrariesThePrimaryFormatIsCdQuality) {
  forms::FormPtr<TForm1> form = forms::CreateForm<TForm1>(nullptr);
  ASSERT_NE(dsound::ActiveVirtualOutput(), nullptr);
  const WAVEFORMATEX format = dsound::ActiveVirtualOutput()->format();
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_NE(OggVorbisUnit::ov_read, nullptr);
  EXPECT_EQ(form->ZELK1->DebugOption(), TZELKDebugOption({dsoHaltOnError}));
}

}  // namespace
