#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "player/loops/centibels.h"

namespace {

// What the finder's frames held before the quick logarithm: any other
// number for any energy changes the candidates.
int16_t LibraryCentibels(double energy) {
  const double centibels = 1000.0 * std::log10(std::max(energy, Loops::kLeastEnergy));
  return static_cast<int16_t>(std::lround(std::clamp(centibels, -32000.0, 32000.0)));
}

// The energies nearest to where 1000 log10 rounds the other way, a few
// units in the last place either side, over the whole range a band's energy
// takes and beyond the clamps.
std::vector<double> EnergiesAtRoundingBoundaries() {
  std::vector<double> energies;
  for (int centibels = -33000; centibels <= 33000; ++centibels) {
    const double boundary = std::pow(10.0, (centibels + 0.5) / 1000.0);
    double below = boundary;
    double above = boundary;
    for (int step = 0; step < 4; ++step) {
      energies.push_back(below);
      energies.push_back(above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, std::numeric_limits<double>::infinity());
    }
  }
  return energies;
}

TEST(Centibels, EveryEnergyGetsTheNumberOfTheLibrarysLogarithmAndRounding) {
  std::vector<double> energies = EnergiesAtRoundingBoundaries();
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-40.0, 40.0);
  for (int i = 0; i < 2'000'000; ++i) energies.push_back(std::pow(10.0, exponent(random)));
  for (const double special :
       {0.0, -0.0, Loops::kLeastEnergy, 1e-300, 1.0, 1e31, 1e32, 1e33,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::infinity()}) {
    energies.push_back(special);
  }
  int64_t mismatches = 0;
  double first = 0;
  for (const double energy : energies) {
    if (Loops::EnergyCentibels(energy) != LibraryCentibels(energy)) {
      if (mismatches++ == 0) first = energy;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at an energy of " << first;
}

TEST(Centibels, RoundingGoesHalfAwayFromZeroAsTheLibrarysDoes) {
  for (const double x : {0.0, 0.49999999999999994, 0.5, 1.5, 2.5, -0.5, -1.5, -2.4999999999999996,
                         31999.5, -31999.5, 12345.678, -12345.678}) {
    EXPECT_EQ(Loops::RoundHalfAway(x), std::lround(x)) << x;
  }
}

}  // namespace
