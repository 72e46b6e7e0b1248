/*
 * Builds an engine on the virtual output for each test, and lets Open connect a feeder, a wave
 * buffer and channel 0 so that buffer notifications call Refill. Reports from those passes collect
 * in the recording display, whose mutex lets a test take them while passes still run.
 */
#include "tests/player/feeder/feeder_fixture.h"

#include <algorithm>

#include "platform/dsound/output/output_selection.h"
#include "tests/support/decoder_libraries.h"

namespace feeder_test {

void RecordingDisplay::ShowFeederPosition(const FeederDisplay& display) {
  std::lock_guard lock(FLock);
  FShown.push_back(display);
}

std::vector<FeederDisplay> RecordingDisplay::Take() {
  std::lock_guard lock(FLock);
  return std::exchange(FShown, {});
}

void FeederTest::SetUp() {
  test_support::ensureDecoderLibraries();
  dsound::SelectOutput(dsound::OutputKind::Virtual);
  FForm = std::make_unique<HostForm>();
  FZelk = new TZELK(FForm.get());  // owned by the form
  FZelk->BeginLoading();
  FZelk->SetDebugOption({dsoExceptOnError});
  FZelk->EndLoading();
  FZelk->SetPrimaryFormat(44100, 16, true);
  ASSERT_NE(dsound::ActiveVirtualOutput(), nullptr);
}

void FeederTest::TearDown() {
  // Playback stops first, then the feeder closes, then the buffer goes, and the form goes last
  // because it owns the engine that the buffer was made with.
  if (FZelk != nullptr) FZelk->GetChannel(0)->Stop();
  FFeeder.Close();
  FWave.reset();
  FForm.reset();
}

std::vector<uint8_t> FeederTest::MakeOgg(const test_support::FixtureOptions& options) {
  test_support::ensureDecoderLibraries();
  return test_support::makeOgg(options);
}

StreamFeeder::OpenResult FeederTest::Open(const std::vector<uint8_t>& ogg) {
  FFeeder.Close();
  FWave.reset();
  auto stream = std::make_unique<rtl::TMemoryStream>();
  stream->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
  const StreamFeeder::OpenResult result = FFeeder.Open(std::move(stream));
  // A refused file leaves FWave null, since the previous buffer was already dropped above.
  if (result != StreamFeeder::OpenResult::Opened) return result;
  FWave = std::make_unique<TZELKWaveData>(FZelk, static_cast<uint32_t>(FFeeder.Rate()), 16,
                                          FFeeder.Stereo(), kBuffer);
  FWave->OnNotify = [this](TZELKGenWave*, TZELKChannel*, uint32_t offset, uint32_t size) {
    FFeeder.Refill(offset, size);
  };
  FFeeder.Attach(FWave.get());
  FZelk->GetChannel(0)->setWaveData(FWave.get());
  FFeeder.SilenceBuffer();
  return result;
}

std::vector<uint8_t> FeederTest::Staged(uint32_t size) const {
  const std::span<const uint8_t> staged = FFeeder.Staged();
  // The size must not exceed the staged span, because the end iterator is not checked.
  return {staged.begin(), staged.begin() + size};
}

}  // namespace feeder_test
