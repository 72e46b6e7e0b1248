// The resamplers our mixer was chosen against, each rendering the same
// scene as mixer_bench.cpp (looping 16-bit stereo sources, volume -600,
// pan 300, mixed in float, saturated to int16): libsamplerate's modes,
// speexdsp at several qualities, and a plain linear interpolator. Same
// counters: ns_per_frame for the whole mix, snr_db for one tone.

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/mixer_scene.h"
#include "bench/mixer_signal.h"
#include "platform/dsound/mix/gain_law.h"

namespace mixer_bench {
namespace {

constexpr uint32_t kBlock = 1024;

// A looping source as float frames.
class LoopingSource {
 public:
  // `start` must be below kSourceRate, because peek() reads at the position before it first wraps.
  LoopingSource(double tone, uint32_t start) : samples_(SineSource(tone, 0.5)), next_(start) {}
  // Writes `frames` frames from the read position on; does not move it.
  void peek(uint32_t frames, float* out) const {
    uint32_t at = next_;
    for (uint32_t i = 0; i < frames; ++i, at = (at + 1) % kSourceRate) {
      out[2 * i] = samples_[2 * at] / 32768.0f;
      out[2 * i + 1] = samples_[2 * at + 1] / 32768.0f;
    }
  }
  // Separate from peek() so that a voice can offer a resampler more frames than it needs and then
  // advance by just those it used.
  void skip(uint32_t frames) { next_ = (next_ + frames) % kSourceRate; }

 private:
  std::vector<int16_t> samples_;
  uint32_t next_;
};

// One resampled voice: renders `frames` stereo float frames.
class Voice {
 public:
  virtual ~Voice() = default;
  // Successive calls continue the same stream, so an implementation carries its position and
  // filter state from one block to the next.
  virtual void render(uint32_t frames, float* out) = 0;
};

// Interpolates between the two source frames around each output position. `scale` is source frames
// per output frame.
class LinearVoice final : public Voice {
 public:
  LinearVoice(double scale, double tone, uint32_t start) : source_(tone, start), scale_(scale) {}
  void render(uint32_t frames, float* out) override {
    // The last output may read frame k + 1, where k is at most the truncated end position, hence
    // the 2 extra frames. From position 0 at scale 1.5, 1024 outputs get 1538 frames.
    const auto needed = static_cast<uint32_t>(position_ + frames * scale_) + 2;
    input_.resize(needed * 2);
    source_.peek(needed, input_.data());
    for (uint32_t i = 0; i < frames; ++i) {
      const double at = position_ + i * scale_;
      const auto k = static_cast<uint32_t>(at);
      const auto f = static_cast<float>(at - k);
      for (int c = 0; c < 2; ++c) {
        out[2 * i + c] = input_[2 * k + c] + f * (input_[2 * k + 2 + c] - input_[2 * k + c]);
      }
    }
    const double end = position_ + frames * scale_;
    // Only whole frames are skipped and the fraction is kept, so blocks join without a jump: 1024
    // frames at scale 1.37 end at 1402.88, which skips 1402 and leaves 0.88.
    const auto consumed = static_cast<uint32_t>(end);
    source_.skip(consumed);
    position_ = end - consumed;
  }

 private:
  LoopingSource source_;
  double scale_;
  double position_ = 0.0;
  std::vector<float> input_;
};

// Streams through one libsamplerate state, which holds the filter history between blocks; the
// voice owns it and frees it in the destructor.
class SamplerateVoice final : public Voice {
 public:
  SamplerateVoice(int converter, double scale, double tone, uint32_t start)
      : source_(tone, start), scale_(scale) {
    int error = 0;
    state_ = src_new(converter, 2, &error);
  }
  ~SamplerateVoice() override { src_delete(state_); }
  void render(uint32_t frames, float* out) override {
    uint32_t done = 0;
    // One call may make fewer frames than asked for, above all while the filter fills at the
    // start, so it repeats until the block is full.
    while (done < frames) {
      // The estimated need plus a margin, which also keeps the offer above zero when few outputs
      // remain. 1024 outputs at scale 1.5 are offered 1552 frames.
      const auto offered = static_cast<uint32_t>((frames - done) * scale_) + 16;
      input_.resize(offered * 2);
      source_.peek(offered, input_.data());
      // Zero-initialised, so end_of_input stays 0 and the library treats the source as a stream
      // that goes on.
      SRC_DATA data{};
      data.data_in = input_.data();
      data.input_frames = offered;
      data.data_out = out + 2 * done;
      data.output_frames = frames - done;
      // libsamplerate wants output over input, the inverse of `scale`.
      data.src_ratio = 1.0 / scale_;
      src_process(state_, &data);
      // Frames offered but not used are peeked again on the next pass; skipping the whole offer
      // would cut pieces out of the tone.
      source_.skip(static_cast<uint32_t>(data.input_frames_used));
      done += static_cast<uint32_t>(data.output_frames_gen);
    }
  }

 private:
  LoopingSource source_;
  double scale_;
  SRC_STATE* state_ = nullptr;
  std::vector<float> input_;
};

// The same offer-and-advance loop as SamplerateVoice on a speexdsp state, which takes a pair of
// rates instead of a ratio.
class SpeexVoice final : public Voice {
 public:
  SpeexVoice(int quality, double scale, DWORD outputRate, double tone, uint32_t start)
      : source_(tone, start), scale_(scale) {
    int error = 0;
    // scale is source frames per output frame.
    const auto inputRate = static_cast<spx_uint32_t>(std::lrint(outputRate * scale));
    state_ = speex_resampler_init(2, inputRate, outputRate, quality, &error);
    // Drops the zeros of the filter's initial delay, so that output starts with the signal.
    speex_resampler_skip_zeros(state_);
  }
  ~SpeexVoice() override { speex_resampler_destroy(state_); }
  void render(uint32_t frames, float* out) override {
    uint32_t done = 0;
    while (done < frames) {
      const auto offered = static_cast<uint32_t>((frames - done) * scale_) + 16;
      input_.resize(offered * 2);
      source_.peek(offered, input_.data());
      // Both counts go in as limits and come back as what was really consumed and produced, in
      // frames per channel.
      spx_uint32_t used = offered;
      spx_uint32_t made = frames - done;
      speex_resampler_process_interleaved_float(state_, input_.data(), &used, out + 2 * done,
                                                &made);
      source_.skip(used);
      done += made;
    }
  }

 private:
  LoopingSource source_;
  double scale_;
  SpeexResamplerState* state_ = nullptr;
  std::vector<float> input_;
};

using VoiceFactory =
    std::function<std::unique_ptr<Voice>(double scale, DWORD rate, double tone, uint32_t start)>;

// `name` becomes part of the benchmark's name; `make` creates one voice, whose `scale` already
// accounts for the output rate.
struct Candidate {
  const char* name;
  VoiceFactory make;
};

// Must stay at namespace scope and above `registered`: the registered benchmarks keep references
// to these elements, and the table has to be initialised before it is walked.
const Candidate kCandidates[] = {
    {"linear",
     [](double s, DWORD, double t, uint32_t p) { return std::make_unique<LinearVoice>(s, t, p); }},
    {"libsamplerate_sinc_fastest",
     [](double s, DWORD, double t, uint32_t p) {
       return std::make_unique<SamplerateVoice>(SRC_SINC_FASTEST, s, t, p);
     }},
    {"libsamplerate_sinc_medium",
     [](double s, DWORD, double t, uint32_t p) {
       return std::make_unique<SamplerateVoice>(SRC_SINC_MEDIUM_QUALITY, s, t, p);
     }},
    {"libsamplerate_sinc_best",
     [](double s, DWORD, double t, uint32_t p) {
       return std::make_unique<SamplerateVoice>(SRC_SINC_BEST_QUALITY, s, t, p);
     }},
    {"speexdsp_q3", [](double s, DWORD r, double t,
                       uint32_t p) { return std::make_unique<SpeexVoice>(3, s, r, t, p); }},
    {"speexdsp_q5", [](double s, DWORD r, double t,
                       uint32_t p) { return std::make_unique<SpeexVoice>(5, s, r, t, p); }},
    {"speexdsp_q8", [](double s, DWORD r, double t,
                       uint32_t p) { return std::make_unique<SpeexVoice>(8, s, r, t, p); }},
};

// Mixes the voices as our mixer does: gains, float sum, saturation to int16.
class CandidateMix {
 public:
  CandidateMix(const Candidate& candidate, int voices, double scale, DWORD rate, LONG volume,
               LONG pan, double tone)
      : gains_(dsound::ChannelGains(volume, pan)), scratch_(kBlock * 2), mix_(kBlock * 2) {
    for (int i = 0; i < voices; ++i) {
      // Start positions are spread over the loop, so voices do not all read the same samples; the
      // eighth starts at frame 30863.
      voices_.push_back(candidate.make(scale, rate, tone, static_cast<uint32_t>(i * 4409)));
    }
  }
  // Writes exactly kBlock stereo frames, so `out` needs room for 2 * kBlock samples.
  void render(int16_t* out) {
    std::fill(mix_.begin(), mix_.end(), 0.0f);
    for (auto& voice : voices_) {
      // Each voice overwrites the scratch buffer; only the mix accumulates.
      voice->render(kBlock, scratch_.data());
      for (uint32_t i = 0; i < kBlock; ++i) {
        mix_[2 * i] += gains_.left * scratch_[2 * i];
        mix_[2 * i + 1] += gains_.right * scratch_[2 * i + 1];
      }
    }
    for (uint32_t i = 0; i < kBlock * 2; ++i) {
      // Clamped before the conversion, since a sum of several voices can pass full scale and would
      // not fit an int16; 1.0 becomes 32767.
      out[i] =
          static_cast<int16_t>(std::lrint(std::clamp(mix_[i] * 32768.0f, -32768.0f, 32767.0f)));
    }
  }

 private:
  dsound::StereoGain gains_;
  std::vector<std::unique_ptr<Voice>> voices_;
  std::vector<float> scratch_;
  std::vector<float> mix_;
};

// Builds the mix once, outside the loop, so set-up is not timed and the voices play on from block
// to block. The figure is per output frame of the whole mix, not per voice.
void CandidateCost(benchmark::State& state, const Candidate& candidate) {
  const auto voices = static_cast<int>(state.range(0));
  const double scale = state.range(1) / 1000.0;
  const auto rate = static_cast<DWORD>(state.range(2));
  // Turns the frequency scale into source frames per output frame: 1.5 at 44100 Hz into 48000 Hz
  // is 1.378125.
  CandidateMix mix(candidate, voices, scale * kSourceRate / rate, rate, -600, 300, 1000.0);
  std::vector<int16_t> out(kBlock * 2);
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    mix.render(out.data());
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] =
      static_cast<double>(spent.count()) / (static_cast<double>(state.iterations()) * kBlock);
}

// Plays one voice at volume and pan 0 and measures the tone after the mix has been rounded to
// int16.
void CandidateSnr(benchmark::State& state, const Candidate& candidate) {
  const double tone = static_cast<double>(state.range(0));
  const double scale = state.range(1) / 1000.0;
  const auto rate = static_cast<DWORD>(state.range(2));
  double snr = 0.0;
  for (auto _ : state) {
    // A fresh mix per iteration, so each starts from the same state.
    CandidateMix mix(candidate, 1, scale * kSourceRate / rate, rate, 0, 0, tone);
    constexpr uint32_t kSettleBlocks = 4;
    constexpr uint32_t kMeasuredBlocks = 64;
    std::vector<int16_t> out((kSettleBlocks + kMeasuredBlocks) * kBlock * 2);
    for (uint32_t b = 0; b < kSettleBlocks + kMeasuredBlocks; ++b) {
      mix.render(out.data() + b * kBlock * 2);
    }
    // Leaves out the first 4 blocks, 4096 frames, so that the resampler's start-up does not count
    // as noise; 65536 frames are measured.
    const std::span<const int16_t> measured(out.data() + kSettleBlocks * kBlock * 2,
                                            kMeasuredBlocks * kBlock * 2);
    // The scale shifts the pitch, so a 1000 Hz tone at scale 1.5 is looked for at 1500 Hz,
    // whatever the output rate.
    snr = ToneSnrDb(measured, 2, 0, tone * scale, rate);
  }
  state.counters["snr_db"] = snr;
}

// Its initialiser registers two benchmarks per candidate before main() runs; the value itself
// carries nothing.
const bool registered = [] {
  for (const Candidate& candidate : kCandidates) {
    auto* cost = benchmark::RegisterBenchmark(
        (std::string("BM_CandidateCost/") + candidate.name).c_str(),
        [&candidate](benchmark::State& state) { CandidateCost(state, candidate); });
    // The names follow the order in which CandidateCost reads state.range(), and so must the
    // values given to Args().
    cost->ArgNames({"buffers", "scale_milli", "rate"});
    for (const int64_t rate : {44100, 48000}) {
      for (const int64_t scale : {1500, 1370, 500}) {
        for (const int64_t buffers : {1, 8}) cost->Args({buffers, scale, rate});
      }
    }
    auto* snr = benchmark::RegisterBenchmark(
        (std::string("BM_CandidateToneSnr/") + candidate.name).c_str(),
        [&candidate](benchmark::State& state) { CandidateSnr(state, candidate); });
    // One iteration is enough, as the result is a level and not a time.
    snr->ArgNames({"tone", "scale_milli", "rate"})->Iterations(1)->Unit(benchmark::kMillisecond);
    for (const int64_t rate : {44100, 48000}) {
      for (const int64_t scale : {1500, 500, 1370}) {
        for (const int64_t tone : {1000, 8000}) snr->Args({tone, scale, rate});
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace mixer_bench
