#include "player/loops/centibels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace Loops {
namespace {

// The mantissa's leading bits pick a cell of the table; within a cell the
// logarithm is a short series.
constexpr int kCellBits = 7;
constexpr int kCells = 1 << kCellBits;
constexpr int kMantissaBits = 52;
constexpr uint64_t kMantissaMask = (uint64_t{1} << kMantissaBits) - 1;
constexpr int kExponentBias = 1023;
constexpr double kCentibelsPerNeper = 1000.0 / std::numbers::ln10;
// The quick logarithm is within about 1e-11 centibels of the library's
// (both are within a few units in the last place of the true one), so
// outside this distance from a rounding boundary both round alike.
constexpr double kDecidedMargin = 1e-6;
// Within this, the clamp at +-32000 leaves the value alone.
constexpr double kUnclampedRange = 31999.0;

struct CellTable {
  std::array<double, kCells> logOfCentre;
  std::array<double, kCells> inverseOfCentre;
};

const CellTable& Cells() {
  static const CellTable table = [] {
    CellTable cells;
    for (int i = 0; i < kCells; ++i) {
      const double centre = 1.0 + (i + 0.5) / kCells;
      cells.logOfCentre[i] = std::log(centre);
      cells.inverseOfCentre[i] = 1.0 / centre;
    }
    return cells;
  }();
  return table;
}

// 1000 log10 of a positive energy, to within about 1e-11 centibels for a
// normal one (anything else lands far outside the range that is used).
double QuickCentibels(double energy) {
  const uint64_t bits = std::bit_cast<uint64_t>(energy);
  const int exponent = static_cast<int>(bits >> kMantissaBits) - kExponentBias;
  const int cell = static_cast<int>((bits >> (kMantissaBits - kCellBits)) & (kCells - 1));
  const double mantissa =
      std::bit_cast<double>((bits & kMantissaMask) | (uint64_t{kExponentBias} << kMantissaBits));
  const CellTable& cells = Cells();
  const double centre = 1.0 + (cell + 0.5) / kCells;
  // |r| <= 2^-(kCellBits + 1): the series to r^5 leaves less than 1e-15.
  const double r = (mantissa - centre) * cells.inverseOfCentre[cell];
  const double logOfRatio = r * (1.0 - r * (0.5 - r * (1.0 / 3.0 - r * (0.25 - r * 0.2))));
  return kCentibelsPerNeper * (exponent * std::numbers::ln2 + cells.logOfCentre[cell] + logOfRatio);
}

}  // namespace

int16_t EnergyCentibels(double energy) {
  const double floored = std::max(energy, kLeastEnergy);
  const double quick = QuickCentibels(floored);
  // False for a NaN, too.
  if (std::abs(quick) < kUnclampedRange) {
    const int64_t rounded = RoundHalfAway(quick - kDecidedMargin);
    if (rounded == RoundHalfAway(quick + kDecidedMargin)) return static_cast<int16_t>(rounded);
  }
  const double centibels = 1000.0 * std::log10(floored);
  return static_cast<int16_t>(std::lround(std::clamp(centibels, -32000.0, 32000.0)));
}

}  // namespace Loops
