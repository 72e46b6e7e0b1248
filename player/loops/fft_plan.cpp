#include "player/loops/fft_plan.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace Loops {
namespace {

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

fftwf_complex* AsFftw(std::complex<float>* bins) {
  // std::complex<float> has the layout of float[2], which FFTW's type is.
  return reinterpret_cast<fftwf_complex*>(bins);
}

void DestroyPlan(void* plan) {
  std::lock_guard lock(PlannerLock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
}

}  // namespace

void FftwDeleter::operator()(void* memory) const {
  fftwf_free(memory);
}

size_t FftSizeFor(size_t n) {
  size_t size = 1;
  while (size < n) size *= 2;
  return size;
}

RealFft::RealFft(size_t size)
    : FSize(size),
      FInput(AlignedArray<float>(size)),
      FOutput(AlignedArray<std::complex<float>>(size / 2 + 1)) {
  std::lock_guard lock(PlannerLock());
  FPlan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), FInput.get(), AsFftw(FOutput.get()),
                                FFTW_ESTIMATE);
  if (FPlan == nullptr) throw std::bad_alloc();
}

RealFft::~RealFft() {
  DestroyPlan(FPlan);
}

void RealFft::Run() {
  fftwf_execute(static_cast<fftwf_plan>(FPlan));
}

InverseRealFft::InverseRealFft(size_t size)
    : FSize(size),
      FInput(AlignedArray<std::complex<float>>(size / 2 + 1)),
      FOutput(AlignedArray<float>(size)) {
  std::lock_guard lock(PlannerLock());
  FPlan = fftwf_plan_dft_c2r_1d(static_cast<int>(size), AsFftw(FInput.get()), FOutput.get(),
                                FFTW_ESTIMATE);
  if (FPlan == nullptr) throw std::bad_alloc();
}

InverseRealFft::~InverseRealFft() {
  DestroyPlan(FPlan);
}

void InverseRealFft::Run() {
  fftwf_execute(static_cast<fftwf_plan>(FPlan));
}

}  // namespace Loops
