// A voice that plays alone, unchanged, is copied into the output instead of
// mixed: the copy must give the bytes and the positions the mix gives, on
// either side of where it applies, and the mix must go on from it as if it
// had mixed every block.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dsound/mix/mixer.h"
#include "platform/dsound/mix/sample_storage.h"
#include "platform/dsound/mix/voice.h"
#include "tests/dsound/signal.h"

namespace {

using dsound::Mixer;
using dsound::PcmLayout;
using dsound::RenderFormat;
using dsound::SampleStorage;
using dsound::SampleType;
using dsound::StereoGain;
using dsound::Voice;

constexpr DWORD kOutputRate = 44100;
constexpr uint32_t kRingFrames = 5000;

struct VerbatimCase {
  std::string name;
  PcmLayout source;
  uint16_t outputChannels;
  DWORD frequency;
  StereoGain gains;
  StereoGain master;
  int voices;
  bool looping;
  // Whether the voice itself may be copied (the mixer adds its own terms).
  bool copied;
};

void PrintTo(const VerbatimCase& c, std::ostream* out) {
  *out << c.name;
}

void FillRandom(SampleStorage& storage, uint32_t firstByte, uint32_t bytes, unsigned seed) {
  const auto noise = RandomSamples<int16_t>(bytes, seed);
  for (uint32_t i = 0; i < bytes; ++i) {
    storage.bytes()[(firstByte + i) % storage.size()] = static_cast<uint8_t>(noise[i]);
  }
  storage.publish();
}

// One mixer with its voices, each over a ring of its own.
struct Scene {
  explicit Scene(const VerbatimCase& c)
      : format{kOutputRate, c.outputChannels, SampleType::S16}, master(c.master), mixer(format) {
    mixer.setMasterGain(c.master);
    for (int v = 0; v < c.voices; ++v) {
      auto storage =
          std::make_shared<SampleStorage>(kRingFrames * c.source.blockAlign(), c.source.bits);
      FillRandom(*storage, 0, storage->size(), 11 + static_cast<unsigned>(v));
      auto voice = std::make_shared<Voice>(storage, c.source, c.frequency, kOutputRate);
      voice->setGains(c.gains);
      rings.push_back(storage);
      voices.push_back(voice);
      mixer.addVoice(voice);
    }
    for (const auto& voice : voices) voice->play(c.looping);
  }

  std::vector<uint8_t> render(uint32_t frames) {
    std::vector<uint8_t> out(size_t{frames} * format.bytesPerFrame());
    mixer.render(frames, out.data());
    return out;
  }

  // As a mixer that copies nothing mixes one block (at most
  // Voice::kMaxBlockFrames) of the voices: summed in their order, times the
  // master gain, encoded.
  std::vector<uint8_t> mixByHand(uint32_t frames) {
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    dsound::SignalSink sink;
    for (const auto& voice : voices) voice->render(frames, {left.data(), right.data()}, sink);
    if (master.left != 1.0f || master.right != 1.0f) {
      for (uint32_t i = 0; i < frames; ++i) {
        left[i] *= master.left;
        right[i] *= master.right;
      }
    }
    std::vector<uint8_t> out(size_t{frames} * format.bytesPerFrame());
    dsound::EncodeFrames(left.data(), right.data(), frames, format, out.data());
    return out;
  }

  // New bytes where a writer may put them: from the write cursor round to
  // the play cursor, which takes in the frames the mix has just passed.
  void refill(unsigned seed) {
    for (size_t v = 0; v < voices.size(); ++v) {
      DWORD play = 0;
      DWORD write = 0;
      voices[v]->currentPosition(&play, &write);
      const DWORD size = rings[v]->size();
      FillRandom(*rings[v], write, (play + size - write) % size, seed);
    }
  }

  RenderFormat format;
  StereoGain master;
  Mixer mixer;
  std::vector<std::shared_ptr<SampleStorage>> rings;
  std::vector<std::shared_ptr<Voice>> voices;
};

class VerbatimMixTest : public ::testing::TestWithParam<VerbatimCase> {};

// Against the same voices mixed by hand, through
// blocks of every size, ring wraps, refills behind the cursor, a volume
// ramp and back, a retune and back, and a jump.
TEST_P(VerbatimMixTest, GivesWhatTheMixGives) {
  const VerbatimCase c = GetParam();
  Scene copied(c);
  Scene mixed(c);
  const uint32_t blocks[] = {700,  1024, 1024, 333,  1024, 1,  1024, 900,  1024, 1024, 1024,
                             1024, 517,  1024, 1024, 1024, 64, 1024, 1024, 1024, 1024, 1024};
  for (size_t b = 0; b < std::size(blocks); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    for (Scene* scene : {&copied, &mixed}) {
      auto& voice = *scene->voices.front();
      if (b == 6) voice.setGains({0.5f, 0.25f});
      if (b == 8) voice.setGains(c.gains);
      if (b == 12) voice.setFrequency(48000);
      if (b == 14) voice.setFrequency(c.frequency);
      if (b == 16) voice.setPosition(1234 * c.source.blockAlign());
    }
    ASSERT_EQ(copied.render(blocks[b]), mixed.mixByHand(blocks[b]));
    for (size_t v = 0; v < copied.voices.size(); ++v) {
      DWORD play[2] = {};
      DWORD write[2] = {};
      copied.voices[v]->currentPosition(&play[0], &write[0]);
      mixed.voices[v]->currentPosition(&play[1], &write[1]);
      EXPECT_EQ(play[0], play[1]);
      EXPECT_EQ(write[0], write[1]);
      EXPECT_EQ(copied.voices[v]->status(), mixed.voices[v]->status());
    }
    copied.refill(100 + static_cast<unsigned>(b));
    mixed.refill(100 + static_cast<unsigned>(b));
  }
}

// The voice's own part: once it plays on from a mixed block, it is copied
// exactly where nothing would change its bytes.
TEST_P(VerbatimMixTest, CopiesOnlyWhatPlaysUnchanged) {
  const VerbatimCase c = GetParam();
  Scene scene(c);
  Scene mixed(c);
  scene.render(1000);
  mixed.mixByHand(1000);
  Voice& voice = *scene.voices.front();
  std::vector<uint8_t> out(size_t{1024} * scene.format.bytesPerFrame());
  dsound::SignalSink sink;
  ASSERT_EQ(voice.renderVerbatim(1024, scene.format, out.data(), sink), c.copied);
  if (c.copied && c.voices == 1 && c.master.left == 1.0f && c.master.right == 1.0f) {
    EXPECT_EQ(out, mixed.mixByHand(1024));
  }
}

constexpr StereoGain kUnity{1.0f, 1.0f};
constexpr PcmLayout kStereo16{2, 16};
constexpr PcmLayout kMono16{1, 16};

INSTANTIATE_TEST_SUITE_P(
    Cases, VerbatimMixTest,
    ::testing::Values(
        VerbatimCase{"StereoAlone", kStereo16, 2, kOutputRate, kUnity, kUnity, 1, true, true},
        VerbatimCase{"MonoIntoMono", kMono16, 1, kOutputRate, kUnity, kUnity, 1, true, true},
        VerbatimCase{"SinglePassToItsEnd", kStereo16, 2, kOutputRate, kUnity, kUnity, 1, false,
                     true},
        VerbatimCase{"MonoIntoStereo", kMono16, 2, kOutputRate, kUnity, kUnity, 1, true, false},
        VerbatimCase{"StereoIntoMono", kStereo16, 1, kOutputRate, kUnity, kUnity, 1, true, false},
        VerbatimCase{"EightBit", PcmLayout{2, 8}, 2, kOutputRate, kUnity, kUnity, 1, true, false},
        VerbatimCase{"OtherFrequency", kStereo16, 2, 44101, kUnity, kUnity, 1, true, false},
        VerbatimCase{"Volume", kStereo16, 2, kOutputRate, {0.5f, 0.5f}, kUnity, 1, true, false},
        VerbatimCase{"Pan", kStereo16, 2, kOutputRate, {1.0f, 0.7f}, kUnity, 1, true, false},
        VerbatimCase{
            "MasterVolume", kStereo16, 2, kOutputRate, kUnity, {0.5f, 0.5f}, 1, true, true},
        VerbatimCase{"MasterPan", kStereo16, 2, kOutputRate, kUnity, {1.0f, 0.7f}, 1, true, true},
        VerbatimCase{"TwoVoices", kStereo16, 2, kOutputRate, kUnity, kUnity, 2, true, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
