/*
 * Verifies that fill_hlat writes 62 row latitudes in radians, falling from the north pole to the
 * south pole, mirrored about the equator and 5/3 degree apart except for one wide step between
 * rows 31 and 32.
 */
#include "grid_layout/grid_layout.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace grid_layout;

namespace {

constexpr double deg = 3.141592653589793 / 180.0;

}  // namespace

TEST(FillHlat, RowsFromPoleToFortyDegreesInEachHemisphere) {
  std::vector<double> h(62);
  fill_hlat(h.data());
  EXPECT_EQ(h[0], 1.5707963267948966);
  EXPECT_EQ(h[61], -1.5707963267948966);
  EXPECT_NEAR(h[30], 40.0 * deg, 1e-15);
  for (int k = 1; k <= 62; ++k) EXPECT_EQ(h[k - 1], -h[62 - k]) << "row " << k;
  for (int k = 1; k < 62; ++k) {
    if (k == 31) continue;  // the gap from 40N to 40S
    EXPECT_NEAR(h[k - 1] - h[k], 5.0 / 3.0 * deg, 1e-15) << "row " << k;
  }
}
