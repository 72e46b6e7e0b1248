// The player's own path through the SDL device output (on SDL's disk driver,
// which takes the device's periods at the pace they play): a stream at a
// high rate played faster still, refilled by the feeder half by half.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dsound/output/output_selection.h"
#include "tests/player/feeder/feeder_fixture.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/reference_decoder.h"

namespace feeder_test {
namespace {

class HighRateDevice : public FeederTest {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    FFile = (std::filesystem::temp_directory_path() /
             ("feeder_high_rate_" + std::to_string(getpid()) + ".raw"))
                .string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", FFile.c_str(), 1);
    dsound::SelectOutput(dsound::OutputKind::Device);
    FForm = std::make_unique<HostForm>();
    FZelk = new TZELK(FForm.get());  // owned by the form
    FZelk->BeginLoading();
    FZelk->SetDebugOption({dsoExceptOnError});
    FZelk->EndLoading();
  }
  void TearDown() override {
    FeederTest::TearDown();
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    std::filesystem::remove(FFile);
  }

  // Waits, with a generous time-out, until the disk driver has written
  // `bytes`.
  bool WaitForRecorded(uintmax_t bytes) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code error;
    while (std::filesystem::file_size(FFile, error) < bytes || error) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<int16_t> Recorded() const {
    std::ifstream in(FFile, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  std::string FFile;
};

// A 96 kHz stream at frequency x2.0 plays at 192 kHz, a half of the player's
// buffer in less than a device period. With the device at that rate the
// buffer plays sample for sample: after the buffer's silence the stream is
// heard as it decodes, pass after pass, never with a half of the pass before.
TEST_F(HighRateDevice, A96kHzStreamAtTwiceItsSpeedIsHeardAsItDecodes) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 96000, .frames = 96000 * 2});
  FZelk->SetPrimaryFormat(192000, 16, true);
  ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
  TZELKChannel& channel = *FZelk->GetChannel(0);
  ASSERT_TRUE(channel.SetFrequencyScale(2.0));
  channel.Play();
  // Six seconds of the device's output.
  constexpr size_t kSeconds = 6;
  ASSERT_TRUE(WaitForRecorded(kSeconds * 192000 * 4)) << "the device wrote too little";
  channel.Stop();
  const std::vector<int16_t> recorded = Recorded();

  const std::vector<int16_t> stream = test_support::referenceDecode(ogg).links.at(0).samples;
  // The tones start from silence: look for the stream a little way in.
  constexpr size_t kProbe = 2000;
  const auto found = std::search(recorded.begin(), recorded.end(), stream.begin() + kProbe,
                                 stream.begin() + kProbe + 32);
  ASSERT_NE(found, recorded.end()) << "the stream is not in the output";
  const auto first = static_cast<size_t>(found - recorded.begin()) - kProbe;
  // What follows is the stream over and over, up to where the recording
  // was taken, less the last device period or so that may still be silence
  // of the stop.
  const size_t compared = recorded.size() - first - 192000 / 2 * 2;
  ASSERT_GT(compared, 2 * stream.size()) << "less than two passes were heard";
  size_t stale = 0;
  size_t firstStale = compared;
  for (size_t i = 0; i < compared; ++i) {
    if (recorded[first + i] != stream[i % stream.size()]) {
      ++stale;
      firstStale = std::min(firstStale, i);
    }
  }
  EXPECT_EQ(stale, 0u) << "the first " << (firstStale / 2) / 192.0 << " ms into the stream";
}

}  // namespace
}  // namespace feeder_test
