/*
 * Ties each FFTW plan to a pair of buffers allocated for it. The buffers live in the base class
 * and the plan in the derived one, so they exist before planning starts and are freed only after
 * the plan is destroyed.
 */
#include "player/loops/fft_plan.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace Loops {
namespace {

// One lock for the whole process, made on first use, which C++ guarantees to be thread-safe.
std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}

template <typename T>
T* AlignedArray(size_t count) {
  void* memory = fftwf_malloc(count * sizeof(T));
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

}  // namespace

void FftwDeleter::operator()(void* memory) const {
  fftwf_free(memory);
}

FftwPlan::FftwPlan(Direction direction, size_t size, float* real, std::complex<float>* bins) {
  // std::complex<float> has the layout of float[2], which FFTW's type is.
  fftwf_complex* fftwBins = reinterpret_cast<fftwf_complex*>(bins);
  const int n = static_cast<int>(size);
  std::lock_guard lock(PlannerLock());
  FPlan = direction == Direction::Forward ? fftwf_plan_dft_r2c_1d(n, real, fftwBins, FFTW_ESTIMATE)
                                          : fftwf_plan_dft_c2r_1d(n, fftwBins, real, FFTW_ESTIMATE);
  if (FPlan == nullptr) throw std::bad_alloc();
}

FftwPlan::~FftwPlan() {
  std::lock_guard lock(PlannerLock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(FPlan));
}

void FftwPlan::Run() {
  fftwf_execute(static_cast<fftwf_plan>(FPlan));
}

FftBuffers::FftBuffers(size_t size)
    : FSize(size),
      FReal(AlignedArray<float>(size)),
      FBins(AlignedArray<std::complex<float>>(size / 2 + 1)) {}

RealFft::RealFft(size_t size)
    : FftBuffers(size), FPlan(FftwPlan::Direction::Forward, size, FReal.get(), FBins.get()) {}

InverseRealFft::InverseRealFft(size_t size)
    : FftBuffers(size), FPlan(FftwPlan::Direction::Inverse, size, FReal.get(), FBins.get()) {}

// Doubles from 1 until n fits: 1000 gives 1024, 1024 stays 1024, and 0 and 1 both give 1.
size_t FftSizeFor(size_t n) {
  size_t size = 1;
  while (size < n) size *= 2;
  return size;
}

}  // namespace Loops
