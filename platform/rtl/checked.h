#pragma once
// Checked arithmetic: a value that does not fit its target raises ERangeError,
// an overflowing product or sum raises EIntOverflow.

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
    // Compare in the source type; NaN fails both tests.
    if (!(value >= static_cast<From>(std::numeric_limits<To>::min()) &&
          value <= static_cast<From>(std::numeric_limits<To>::max()))) {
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
