/*
 * Sets up an engine whose mix can be compared byte for byte with what a test wrote. The primary
 * format set here is also the one given to the waves. The engine goes before the base fixture is
 * torn down.
 */
#include "tests/engine/wave_fixture.h"

#include "platform/dsound/output/output_selection.h"

namespace engine_test {

void PlayingTest::SetUp() {
  EngineTest::SetUp();
  engine = LoadEngine({.debugOption = {dsoExceptOnError}});
  engine.zelk->SetPrimaryFormat(44100, 16, true);
}

void PlayingTest::TearDown() {
  engine.Destroy();
  EngineTest::TearDown();
}

std::unique_ptr<TZELKGenWave> PlayingTest::MakeWave(bool streaming, uint32_t frames, int16_t base) {
  // A frame is 4 bytes, so 100 frames make a buffer of 400 bytes.
  auto wave =
      std::make_unique<TZELKGenWave>(engine.zelk, 44100, 16, true, frames * 4, false, streaming);
  const std::vector<uint8_t> bytes = RampBytes(frames, base);
  wave->WriteBlock(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return wave;
}

std::vector<uint8_t> PlayingTest::Render(uint32_t frames) {
  return dsound::ActiveVirtualOutput()->advance(frames);
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

}  // namespace engine_test
