/*
 * Gives a StreamFeeder all it needs to run outside the player: a virtual sound output, a host form
 * with a TZELK, and a wave buffer whose notifications call the feeder's Refill. SetUp makes the
 * output and the TZELK, Open then connects one stream to channel 0, and TearDown takes both apart.
 * The bytes that a refill stages can be compared with those of an OwnDecoder, a second decoder
 * state over the same stream.
 */
#include "tests/player/feeder_fixture.h"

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
  // Reads and empties the list under one lock, so nothing shown between two calls is lost or
  // returned twice.
  return std::exchange(FShown, {});
}

OwnDecoder::OwnDecoder(const std::vector<uint8_t>& ogg) : FStream(new rtl::TMemoryStream) {
  static_cast<rtl::TMemoryStream*>(FStream)->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
  EXPECT_EQ(OggVorbisUnit::ov_open_callbacks(&FStream, &FFile, nullptr, 0,
                                             OggVorbisUnit::OggVorbisCallbacks),
            0);
}

OwnDecoder::~OwnDecoder() {
  OggVorbisUnit::ov_clear(&FFile);
}

std::vector<uint8_t> OwnDecoder::Read(size_t bytes) {
  std::vector<uint8_t> out(bytes);
  size_t got = 0;
  int link = 0;
  // One ov_read may give fewer bytes than asked; 0 (the end) or a negative error stops the loop
  // and leaves the result short.
  while (got < bytes) {
    const long r = OggVorbisUnit::ov_read(&FFile, reinterpret_cast<char*>(out.data() + got),
                                          static_cast<int>(bytes - got), 0, 2, 1, &link);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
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
  // Stopped first, because a notification would call Refill on the feeder closed next. The form
  // goes last: it owns the TZELK that the wave was made with.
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
  // After a failed open FWave stays null, so check the result before using the buffer.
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
  return {staged.begin(), staged.begin() + size};
}

std::optional<size_t> FirstDifference(const std::vector<uint8_t>& a,
                                      const std::vector<uint8_t>& b) {
  const size_t common = std::min(a.size(), b.size());
  const auto mismatch =
      std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(common), b.begin());
  if (mismatch.first != a.begin() + static_cast<ptrdiff_t>(common)) {
    return static_cast<size_t>(mismatch.first - a.begin());
  }
  // One is a prefix of the other: {1, 2} against {1, 2, 3} gives 2.
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

}  // namespace feeder_test
