#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "player/loops/fft_plan.h"

namespace {

// Errors of a forward and back transform of a tone, in plans of many sizes.
double RoundTripError(size_t size) {
  Loops::RealFft forward(size);
  Loops::InverseRealFft inverse(size);
  for (size_t i = 0; i < size; ++i) {
    forward.Input()[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 3.0 * i / size));
  }
  forward.Run();
  const double peak = std::abs(forward.Output()[3]) / (size / 2.0);
  std::copy(forward.Output().begin(), forward.Output().end(), inverse.Input().begin());
  inverse.Run();
  double error = std::abs(peak - 1.0);
  for (size_t i = 0; i < size; ++i) {
    error = std::max(
        error, std::abs(static_cast<double>(inverse.Output()[i]) / size - forward.Input()[i]));
  }
  return error;
}

// FFTW's planner keeps shared tables; plans made on several threads at once
// must still transform correctly.
TEST(FftPlan, PlansMadeOnManyThreadsAtOnceTransformCorrectly) {
  std::vector<double> worst(8, 0.0);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < worst.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 50; ++round) {
          for (size_t size = 16; size <= 8192; size *= 2) {
            worst[t] = std::max(worst[t], RoundTripError(size + (round % 3) * 6));
          }
        }
      });
    }
  }
  for (double error : worst) EXPECT_LT(error, 1e-3);
}

}  // namespace
