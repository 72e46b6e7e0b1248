/*
 * Tests conversions and arithmetic that throw where plain C++ would wrap or be undefined:
 * RangeChecked raises ERangeError, CheckedMul and CheckedAdd raise EIntOverflow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "platform/rtl/checked.h"

namespace {

TEST(Checked, RangeCheckedRefusesValuesOutsideTheTarget) {
  EXPECT_EQ(rtl::RangeChecked<uint16_t>(65535u), 65535);
  EXPECT_THROW(rtl::RangeChecked<uint16_t>(65536u), rtl::ERangeError);
  EXPECT_THROW(rtl::RangeChecked<uint32_t>(-1), rtl::ERangeError);
  EXPECT_EQ(rtl::RangeChecked<uint32_t>(4294967295.0L), 4294967295u);
  EXPECT_THROW(rtl::RangeChecked<uint32_t>(4294967296.0L), rtl::ERangeError);
  EXPECT_THROW(rtl::RangeChecked<uint32_t>(-1.0L), rtl::ERangeError);
  EXPECT_THROW(rtl::RangeChecked<int32_t>(std::nan("")), rtl::ERangeError);
  // INT64_MAX as a double rounds up to 2^63, one past the largest int64_t.
  EXPECT_THROW(rtl::RangeChecked<int64_t>(9223372036854775808.0), rtl::ERangeError);
  // This is 2^63 - 1024, the largest double below 2^63, so the limit is approached as closely as a
  // double can.
  EXPECT_EQ(rtl::RangeChecked<int64_t>(9223372036854774784.0), INT64_C(9223372036854774784));
  EXPECT_EQ(rtl::RangeChecked<int64_t>(-9223372036854775808.0), INT64_MIN);
}

TEST(Checked, OverflowingProductRaisesOverflow) {
  EXPECT_EQ(rtl::CheckedMul<int32_t>(4, 44100), 176400);
  // 131070 * 200000 is 26214000000, far above INT32_MAX at 2147483647.
  EXPECT_THROW(rtl::CheckedMul<int32_t>(65535 * 2, 200000), rtl::EIntOverflow);
  EXPECT_THROW(rtl::CheckedAdd<int32_t>(INT32_MAX, 1), rtl::EIntOverflow);
}

TEST(Checked, RangeAndOverflowAreDistinct) {
  // The range handler stands first, so an EIntOverflow derived from ERangeError would be caught
  // there and fail the test.
  try {
    rtl::CheckedMul<int32_t>(INT32_MAX, 2);
  } catch (const rtl::ERangeError&) {
    FAIL() << "an overflow is not a range error";
  } catch (const rtl::EIntOverflow&) {
  }
}

}  // namespace
