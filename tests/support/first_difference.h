#pragma once
// Where two byte strings first differ: the message a sample-exact comparison
// gives when it fails.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace test_support {

// The first index at which they differ (the shorter one's length when one is
// a prefix of the other), or nothing when they are equal.
inline std::optional<size_t> FirstDifference(const std::vector<uint8_t>& a,
                                             const std::vector<uint8_t>& b) {
  const size_t common = std::min(a.size(), b.size());
  const auto mismatch =
      std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(common), b.begin());
  if (mismatch.first != a.begin() + static_cast<ptrdiff_t>(common)) {
    return static_cast<size_t>(mismatch.first - a.begin());
  }
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

}  // namespace test_support
