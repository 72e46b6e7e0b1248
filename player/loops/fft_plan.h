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

class RealFft {
 public:
  // A transform of `size` real samples into size / 2 + 1 bins.
  explicit RealFft(size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  size_t Size() const { return FSize; }
  std::span<float> Input() { return {FInput.get(), FSize}; }
  std::span<const std::complex<float>> Output() const { return {FOutput.get(), FSize / 2 + 1}; }
  void Run();

 private:
  size_t FSize;
  std::unique_ptr<float[], FftwDeleter> FInput;
  std::unique_ptr<std::complex<float>[], FftwDeleter> FOutput;
  void* FPlan = nullptr;
};

// The inverse: size / 2 + 1 bins back to `size` real samples, unscaled (the
// result is `size` times the signal).
class InverseRealFft {
 public:
  explicit InverseRealFft(size_t size);
  ~InverseRealFft();
  InverseRealFft(const InverseRealFft&) = delete;
  InverseRealFft& operator=(const InverseRealFft&) = delete;

  size_t Size() const { return FSize; }
  std::span<std::complex<float>> Input() { return {FInput.get(), FSize / 2 + 1}; }
  std::span<const float> Output() const { return {FOutput.get(), FSize}; }
  void Run();

 private:
  size_t FSize;
  std::unique_ptr<std::complex<float>[], FftwDeleter> FInput;
  std::unique_ptr<float[], FftwDeleter> FOutput;
  void* FPlan = nullptr;
};

// The smallest power of two not below n.
size_t FftSizeFor(size_t n);

}  // namespace Loops
