#pragma once
// Checked arithmetic: a value that does not fit its target raises ERangeError,
// an overflowing product or sum raises EIntOverflow.

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace rtl {

template <class To, class From>
To RangeChecked(From value) {
  static_assert(std::is_arithmetic_v<To> && std::is_arithmetic_v<From>);
  if constexpr (std::is_floating_point_v<From>) {
    static_assert(std::is_integral_v<To>);
    // Compare in the source type against bounds it holds exactly: the
    // target's maximum itself may round up to one past it (2^63 for
    // int64_t in a double). NaN fails both tests.
    const From end = std::ldexp(From{1}, std::numeric_limits<To>::digits);
    if (!(value >= static_cast<From>(std::numeric_limits<To>::min()) && value < end)) {
      throw ERangeError();
    }
    return static_cast<To>(value);
  } else {
    if (!std::in_range<To>(value)) throw ERangeError();
    return static_cast<To>(value);
  }
}

template <class T>
T CheckedMul(T a, T b) {
  static_assert(std::is_integral_v<T>);
  T result;
  if (__builtin_mul_overflow(a, b, &result)) throw EIntOverflow();
  return result;
}

template <class T>
T CheckedAdd(T a, T b) {
  static_assert(std::is_integral_v<T>);
  T result;
  if (__builtin_add_overflow(a, b, &result)) throw EIntOverflow();
  return result;
}

}  // namespace rtl
