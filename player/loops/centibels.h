#pragma once
// Band energies as the finder keeps them: 1000 log10 of the energy, that is
// hundredths of a dB, as 16-bit integers. A long stream has millions of
// them, so they are worked out without the library's logarithm and rounding
// wherever that gives the same number.

#include <cstdint>

namespace Loops {

// Band energies below this one count as this one.
inline constexpr double kLeastEnergy = 1e-30;

// std::lround of a value well inside int64_t's range, without the library
// call: halves away from zero.
inline int64_t RoundHalfAway(double x) {
  auto rounded = static_cast<int64_t>(x);
  // Exact, for the integer part of x is a double too.
  const double fraction = x - static_cast<double>(rounded);
  if (fraction >= 0.5) ++rounded;
  if (fraction <= -0.5) --rounded;
  return rounded;
}

// 1000 log10 of max(energy, kLeastEnergy), clamped to +-32000 and rounded
// half away from zero: always the number std::log10 and std::lround give.
int16_t EnergyCentibels(double energy);

}  // namespace Loops
