// What the 3D step adds to a block: for each of 8 moving 3D buffers, the
// committed snapshot and the model's gains and Doppler factor, against the
// plain mix of 8 buffers at x1.5 in the same run. Counters: ns_per_frame of
// each, per output frame, and step_over_plain, their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/mixer_scene.h"
#include "platform/dsound/api/secondary_buffer.h"
#include "platform/dsound/mix/spatial_render.h"

namespace mixer_bench {
namespace {

constexpr uint32_t kBlock = 1024;
constexpr int kBuffers = 8;

class SpatialScene {
 public:
  SpatialScene() {
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    DirectSoundCreate(nullptr, &device_, nullptr);
    static int window;
    device_->SetCooperativeLevel(reinterpret_cast<HWND>(&window), DSSCL_PRIORITY);
    DSBUFFERDESC desc{
        DSBUFFERDESC_V1_SIZE, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
    device_->CreateSoundBuffer(&desc, &primary_, nullptr);
    primary_->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener_));
    WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, kSourceRate, kSourceRate * 2, 2, 16, 0};
    for (int i = 0; i < kBuffers; ++i) {
      desc = {DSBUFFERDESC_V1_SIZE,
              DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY,
              kSourceRate * 2,
              0,
              &mono,
              {}};
      IDirectSoundBuffer* buffer = nullptr;
      device_->CreateSoundBuffer(&desc, &buffer, nullptr);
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

 private:
  IDirectSound* device_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  IDirectSound3DListener* listener_ = nullptr;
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

}  // namespace
}  // namespace mixer_bench
