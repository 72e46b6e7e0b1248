#pragma once
// An engine loaded on the virtual output at 44100 Hz, 16-bit stereo, with
// waves of that format, so that a playing buffer renders its own bytes.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/zelk.h"
#include "tests/engine/engine_fixture.h"

namespace engine_test {

class PlayingTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A wave of `frames` frames holding RampBytes(frames, base).
  std::unique_ptr<TZELKGenWave> MakeWave(bool streaming, uint32_t frames, int16_t base);
  // The next `frames` frames of the mix.
  std::vector<uint8_t> Render(uint32_t frames);
  TZELKChannel* Channel(int index) { return engine.zelk->GetChannel(index); }

  LoadedEngine engine;
};

// bytes[from, from + count)
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count);

}  // namespace engine_test
