#pragma once
// Real-to-complex and complex-to-real transforms of one size over FFTW's
// single-precision library, each owning its plan and its aligned buffers.
//
// FFTW's planner is not thread-safe: plans are made and destroyed under one
// lock here, while running a plan needs none, so each thread runs plans of
// its own. Plans are made with FFTW_ESTIMATE, which never touches the
// buffers and costs microseconds.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace Loops {

// Frees memory from fftwf_malloc.
struct FftwDeleter {
  void operator()(void* memory) const;
};

// One FFTW plan, made and destroyed under the planner's lock.
class FftwPlan {
 public:
  enum class Direction { Forward, Inverse };
  FftwPlan(Direction direction, size_t size, float* real, std::complex<float>* bins);
  ~FftwPlan();
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  void Run();

 private:
  void* FPlan = nullptr;
};

// The buffers of one transform of `size` real samples and size / 2 + 1 bins.
class FftBuffers {
 public:
  explicit FftBuffers(size_t size);

 protected:
  size_t FSize;
  std::unique_ptr<float[], FftwDeleter> FReal;
  std::unique_ptr<std::complex<float>[], FftwDeleter> FBins;
};

// `size` real samples into size / 2 + 1 bins.
class RealFft : public FftBuffers {
 public:
  explicit RealFft(size_t size);
  std::span<float> Input() { return {FReal.get(), FSize}; }
  std::span<const std::complex<float>> Output() const { return {FBins.get(), FSize / 2 + 1}; }
  void Run() { FPlan.Run(); }

 private:
  FftwPlan FPlan;
};

// The inverse: size / 2 + 1 bins back to `size` real samples, unscaled (the
// result is `size` times the signal); the bins are overwritten.
class InverseRealFft : public FftBuffers {
 public:
  explicit InverseRealFft(size_t size);
  std::span<std::complex<float>> Input() { return {FBins.get(), FSize / 2 + 1}; }
  std::span<const float> Output() const { return {FReal.get(), FSize}; }
  void Run() { FPlan.Run(); }

 private:
  FftwPlan FPlan;
};

// |z|^2, without the square root std::norm takes on the way.
inline double Power(std::complex<float> z) {
  const double re = z.real();
  const double im = z.imag();
  return re * re + im * im;
}

// The smallest power of two not below n.
size_t FftSizeFor(size_t n);

}  // namespace Loops
