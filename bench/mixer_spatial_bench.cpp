// What 3D costs, against the plain mix of 8 buffers at x1.5 in the same run.
// - BM_SpatialStepAgainstPlainMix: the 3D step alone (for each of 8 moving
//   3D buffers, the committed snapshot and the model's gains and Doppler
//   factor). Counters: plain_ns_per_frame, step_ns_per_frame, step_over_plain.
// - BM_Moving3DAgainstPlainMix: the whole mix of 8 moving 3D buffers at x1.5
//   (mono, as 3D buffers are; Doppler on, so their pitch moves with them and
//   their gains ramp every block) against 8 plain stereo buffers at x1.5,
//   8 plain mono ones at x1.5, and 8 plain mono ones whose frequencies are
//   set before each block to what the Doppler factor makes of their 3D
//   twins' (what is left is what 3D adds to the resampling itself: a ratio
//   of exactly 1.5 reads only two phases of its kernel, a moving ratio all of
//   them). Counters, per output frame: plain_ns_per_frame,
//   plain_mono_ns_per_frame, retuned_ns_per_frame, spatial_ns_per_frame, and
//   spatial_over_plain, spatial_over_plain_mono, spatial_over_retuned.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/mixer_scene.h"
#include "platform/dsound/api/secondary_buffer.h"
#include "platform/dsound/mix/spatial_render.h"
#include "platform/dsound/output/output_selection.h"

namespace mixer_bench {
namespace {

constexpr uint32_t kBlock = 1024;
constexpr int kBuffers = 8;

// 8 looping mono 3D buffers playing a tone at `scale` times their rate.
class SpatialScene {
 public:
  explicit SpatialScene(double scale = 1.5) {
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    DirectSoundCreate(nullptr, &device_, nullptr);
    static int window;
    device_->SetCooperativeLevel(reinterpret_cast<HWND>(&window), DSSCL_PRIORITY);
    DSBUFFERDESC desc{
        DSBUFFERDESC_V1_SIZE, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
    device_->CreateSoundBuffer(&desc, &primary_, nullptr);
    primary_->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener_));
    WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, kSourceRate, kSourceRate * 2, 2, 16, 0};
    WAVEFORMATEX output{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    primary_->SetFormat(&output);
    output_ = dsound::ActiveVirtualOutput();
    const std::vector<int16_t> source = SineSource(1000.0, 0.5, 1);
    for (int i = 0; i < kBuffers; ++i) {
      desc = {DSBUFFERDESC_V1_SIZE,
              DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY,
              kSourceRate * 2,
              0,
              &mono,
              {}};
      IDirectSoundBuffer* buffer = nullptr;
      device_->CreateSoundBuffer(&desc, &buffer, nullptr);
      void* p1;
      void* p2;
      DWORD n1;
      DWORD n2;
      buffer->Lock(0, kSourceRate * 2, &p1, &n1, &p2, &n2, 0);
      std::memcpy(p1, source.data(), n1);
      buffer->Unlock(p1, n1, p2, n2);
      buffer->SetFrequency(static_cast<DWORD>(std::lrint(kSourceRate * scale)));
      buffer->SetCurrentPosition(static_cast<DWORD>(i * 2 * 4409 % (kSourceRate * 2)));
      buffer->Play(0, 0, DSBPLAY_LOOPING);
      IDirectSound3DBuffer* buffer3D = nullptr;
      buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&buffer3D));
      states_.push_back(dsound::SecondaryCoreOf(buffer)->spatial());
      buffers_.push_back(buffer);
      buffers3D_.push_back(buffer3D);
    }
  }
  ~SpatialScene() {
    for (auto* b : buffers3D_) b->Release();
    for (auto* b : buffers_) b->Release();
    listener_->Release();
    primary_->Release();
    device_->Release();
  }
  SpatialScene(const SpatialScene&) = delete;
  SpatialScene& operator=(const SpatialScene&) = delete;

  // Moves every source a little, deferred, and commits: what a program does
  // between blocks.
  void move(int tick) {
    for (int i = 0; i < kBuffers; ++i) {
      const auto x = static_cast<float>((tick + i * 7) % 41 - 20);
      buffers3D_[i]->SetPosition(x, 1.0f, 6.0f, DS3D_DEFERRED);
      buffers3D_[i]->SetVelocity(-x, 0.0f, 3.0f, DS3D_DEFERRED);
    }
    listener_->CommitDeferredSettings();
  }

  // The step a voice takes once per block, for every buffer.
  double step() {
    double sum = 0.0;
    for (const auto& state : states_) {
      const dsound::SpatialRender r = dsound::RenderSpatial(state->snapshot());
      sum += r.gain.left + r.gain.right + r.frequencyRatio;
    }
    return sum;
  }

  void render(uint32_t frames, int16_t* destination) { output_->advanceInto(frames, destination); }

  // What the Doppler factor makes of buffer i's frequency for the next block.
  DWORD shiftedFrequency(int i, double scale) const {
    const double ratio =
        dsound::RenderSpatial(states_[static_cast<size_t>(i)]->snapshot()).frequencyRatio;
    return static_cast<DWORD>(std::lrint(kSourceRate * scale * ratio));
  }

 private:
  IDirectSound* device_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  IDirectSound3DListener* listener_ = nullptr;
  dsound::VirtualOutput* output_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
  std::vector<IDirectSound3DBuffer*> buffers3D_;
  std::vector<std::shared_ptr<dsound::Buffer3DState>> states_;
};

void BM_SpatialStepAgainstPlainMix(benchmark::State& state) {
  MixerScene plain(44100, kBuffers, 1.5, -600, 300, 1000.0, 0.5);
  SpatialScene spatial;
  std::vector<int16_t> out(kBlock * 2);
  std::chrono::nanoseconds plainSpent{0};
  std::chrono::nanoseconds stepSpent{0};
  int tick = 0;
  for (auto _ : state) {
    spatial.move(++tick);
    const auto start = std::chrono::steady_clock::now();
    plain.render(kBlock, out.data());
    const auto middle = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(spatial.step());
    const auto end = std::chrono::steady_clock::now();
    plainSpent += middle - start;
    stepSpent += end - middle;
    benchmark::DoNotOptimize(out.data());
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["plain_ns_per_frame"] = static_cast<double>(plainSpent.count()) / frames;
  state.counters["step_ns_per_frame"] = static_cast<double>(stepSpent.count()) / frames;
  state.counters["step_over_plain"] =
      static_cast<double>(stepSpent.count()) / static_cast<double>(plainSpent.count());
}

BENCHMARK(BM_SpatialStepAgainstPlainMix);

void BM_Moving3DAgainstPlainMix(benchmark::State& state) {
  MixerScene plain(44100, kBuffers, 1.5, -600, 300, 1000.0, 0.5);
  MixerScene plainMono(44100, kBuffers, 1.5, -600, 300, 1000.0, 0.5, 1);
  MixerScene retuned(44100, kBuffers, 1.5, -600, 300, 1000.0, 0.5, 1);
  SpatialScene spatial(1.5);
  std::vector<int16_t> out(kBlock * 2);
  std::chrono::nanoseconds plainSpent{0};
  std::chrono::nanoseconds monoSpent{0};
  std::chrono::nanoseconds retunedSpent{0};
  std::chrono::nanoseconds spatialSpent{0};
  int tick = 0;
  for (auto _ : state) {
    spatial.move(++tick);
    for (int i = 0; i < kBuffers; ++i) retuned.setFrequency(i, spatial.shiftedFrequency(i, 1.5));
    const auto start = std::chrono::steady_clock::now();
    plain.render(kBlock, out.data());
    const auto afterPlain = std::chrono::steady_clock::now();
    plainMono.render(kBlock, out.data());
    const auto afterMono = std::chrono::steady_clock::now();
    retuned.render(kBlock, out.data());
    const auto afterRetuned = std::chrono::steady_clock::now();
    spatial.render(kBlock, out.data());
    const auto end = std::chrono::steady_clock::now();
    plainSpent += afterPlain - start;
    monoSpent += afterMono - afterPlain;
    retunedSpent += afterRetuned - afterMono;
    spatialSpent += end - afterRetuned;
    benchmark::DoNotOptimize(out.data());
  }
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  const auto perFrame = [&](std::chrono::nanoseconds spent) {
    return static_cast<double>(spent.count()) / frames;
  };
  state.counters["plain_ns_per_frame"] = perFrame(plainSpent);
  state.counters["plain_mono_ns_per_frame"] = perFrame(monoSpent);
  state.counters["retuned_ns_per_frame"] = perFrame(retunedSpent);
  state.counters["spatial_ns_per_frame"] = perFrame(spatialSpent);
  state.counters["spatial_over_plain"] = perFrame(spatialSpent) / perFrame(plainSpent);
  state.counters["spatial_over_plain_mono"] = perFrame(spatialSpent) / perFrame(monoSpent);
  state.counters["spatial_over_retuned"] = perFrame(spatialSpent) / perFrame(retunedSpent);
}

BENCHMARK(BM_Moving3DAgainstPlainMix);

}  // namespace
}  // namespace mixer_bench
