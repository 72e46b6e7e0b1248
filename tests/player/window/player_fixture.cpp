/*
 * Drives the real form from file bytes to rendered sound on a virtual output. Bytes go to a
 * temporary file, the menu opens it, and the output is advanced by hand while the wave's
 * notification handler refills the halves. Two counts tie these together, refills finished and
 * bytes the cursor has moved, both taken from the last restart, so that Render and Settle can wait
 * for the refills to catch up.
 */
#include "tests/player/window/player_fixture.h"

#include <algorithm>

#include "platform/dsound/output/output_selection.h"
#include "tests/player/ui_doubles.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/reference_decoder.h"

void PlayerTest::SetUp() {
  test_doubles::TakeMessages();
  FForm = forms::CreateForm<TForm1>(nullptr);
  ASSERT_NE(dsound::ActiveVirtualOutput(), nullptr);
}

void PlayerTest::TearDown() {
  // The form goes first, so messages raised while it closes are drained too and don't reach the
  // next test.
  FForm.reset();
  test_doubles::TakeMessages();
}

std::string PlayerTest::WriteFile(const std::vector<uint8_t>& bytes) {
  FFiles.push_back(std::make_unique<test_support::TempFile>(bytes));
  return FFiles.back()->path();
}

std::vector<uint8_t> PlayerTest::MakeOgg(const test_support::FixtureOptions& options) {
  test_support::ensureDecoderLibraries();
  return test_support::makeOgg(options);
}

void PlayerTest::OpenThroughMenu(const std::string& path) {
  test_doubles::QueueDialogAnswer(path);
  FForm->OggVorbis1.Click();
}

void PlayerTest::CountPasses() {
  TZELKWaveData* wave = TForm1Probe::WaveData(*FForm);
  ASSERT_NE(wave, nullptr);
  FPasses->store(0);
  // The count goes up after the original handler returns, so a counted pass is a finished one. The
  // lambda shares ownership of the counter, which therefore lives as long as the handler. A second
  // call on the same wave would wrap the wrapper and count each pass twice.
  TZELKNotifyEvent feeder = wave->OnNotify;
  wave->OnNotify = [feeder, passes = FPasses](TZELKGenWave* sender, TZELKChannel* channel,
                                              uint32_t offset, uint32_t size) {
    feeder(sender, channel, offset, size);
    passes->fetch_add(1);
  };
  RestartCursorCount();
}

void PlayerTest::RestartCursorCount() {
  FPassesAtRestart = FPasses->load();
  FCursorBytes = 0.0;
}

std::vector<uint8_t> PlayerTest::Render(uint64_t frames) {
  TZELKWaveData* wave = TForm1Probe::WaveData(*FForm);
  // A 16-bit stereo wave at 22050 Hz on a 44100 Hz output moves 4 * 22050 / 44100 = 2 bytes per
  // output frame.
  const WAVEFORMATEX& format = wave->Format();
  // Bytes of the wave buffer the cursor moves per output frame.
  const double bytesPerFrame = format.nBlockAlign * static_cast<double>(format.nSamplesPerSec) /
                               dsound::ActiveVirtualOutput()->format().nSamplesPerSec;
  const double half = wave->HalfSize();
  FHalfBytes = half;
  const uint64_t step = std::max<uint64_t>(1, static_cast<uint64_t>(half / bytesPerFrame / 8));
  std::vector<uint8_t> out;
  for (uint64_t done = 0; done < frames;) {
    const uint32_t now = static_cast<uint32_t>(std::min(step, frames - done));
    const std::vector<uint8_t> bytes = dsound::ActiveVirtualOutput()->advance(now);
    out.insert(out.end(), bytes.begin(), bytes.end());
    done += now;
    FCursorBytes += now * bytesPerFrame;
    // Every half left at least a quarter of a half ago has been refilled.
    const auto due = static_cast<uint64_t>(std::max(0.0, (FCursorBytes - half / 4) / half));
    // With the cursor at 2.1 halves, 2.1 - 0.25 truncates to 1 refill due; at 2.3 halves it is 2.
    EXPECT_TRUE(test_doubles::WaitUntil([&] { return FPasses->load() >= FPassesAtRestart + due; }))
        << "the feeder fell behind";
  }
  return out;
}

void PlayerTest::Settle() {
  // No quarter of slack here: 2.1 halves require 2 refills.
  const auto crossed = static_cast<uint64_t>(FCursorBytes / FHalfBytes);
  EXPECT_TRUE(
      test_doubles::WaitUntil([&] { return FPasses->load() >= FPassesAtRestart + crossed; }));
}

std::vector<uint8_t> PlayerTest::LoopPlayPasses(int passes) {
  constexpr uint32_t kHalf = TForm1::kBufferBytes / 2;
  form().N3.Click();
  channel().Stop();
  std::vector<uint8_t> played;
  for (int pass = 0; pass < passes; ++pass) {
    TForm1Probe::WaveNotify(form(), pass % 2 == 0 ? 0 : kHalf, kHalf);
    // This is only a view, so each half is copied out before the next pass.
    const std::span<const uint8_t> staged = TForm1Probe::Feeder(form()).Staged();
    played.insert(played.end(), staged.begin(), staged.begin() + kHalf);
  }
  return played;
}

std::vector<uint8_t> PlayerTest::ReferencePcm(const std::vector<uint8_t>& ogg) {
  test_support::ensureDecoderLibraries();
  return test_support::referenceDecode(ogg).pcmBytes();
}

int64_t DecoderSample(TForm1& f) {
  return TForm1Probe::Feeder(f).WithDecoder(
      [](OggVorbis_File& vf) { return OggVorbisUnit::ov_pcm_tell(&vf); });
}

std::vector<uint8_t> Silence(size_t bytes) {
  return std::vector<uint8_t>(bytes, 0);
}
