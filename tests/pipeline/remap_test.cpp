#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/remap.hpp"

using namespace grid_layout;
using namespace pipeline;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double deg = pi / 180.0;
constexpr int sol_size = 37 * 55;
constexpr int hemi_size = 37 * 62;

double& sol(std::vector<double>& f, int i, int ith) { return f[i + 37 * ith]; }
double hemi(const std::vector<double>& f, int l, int r) { return f[(l - 1) + 37 * (r - 1)]; }

/// A solution grid with unstructured values in rows 0..30, column 36 equal to column 0
/// (the same meridian), and NaN in the rows a record does not fill.
std::vector<double> solution_field(unsigned seed) {
  std::vector<double> f(sol_size, std::nan(""));
  for (int ith = 0; ith <= 30; ++ith) {
    for (int i = 0; i < 36; ++i) {
      seed = seed * 1103515245u + 12345u;
      sol(f, i, ith) = static_cast<double>((seed >> 8) % 100000u) / 29.0 - 1500.0;
    }
    sol(f, 36, ith) = sol(f, 0, ith);
  }
  return f;
}

/// The value a column of the two-hemisphere grid should take at ihr:imin UT, worked
/// out in whole minutes: column l lies (l - 1) * 40 minutes of MLT east of column 1,
/// and at 16:40 UT column 1 is at MLT 0.
double expected_value(std::vector<double>& f, int ihr, int imin, int l, int ith) {
  const int q = ((ihr * 60 + imin) + 40 * (l - 1) - 1000 + 2 * 1440) % 1440;  // minutes of MLT
  const int below = q / 40;
  const double frac = (q % 40) / 40.0;
  return (1.0 - frac) * sol(f, below, ith) + frac * sol(f, below + 1, ith);
}

}  // namespace

TEST(RemapDetail, MltOfAColumnAndItsSourceColumns) {
  EXPECT_NEAR(remap_detail::hours_to_reference(16, 40), 0.0, 1e-14);
  EXPECT_NEAR(remap_detail::column_mlt(19, remap_detail::hours_to_reference(16, 40)), 12.0, 1e-14);
  EXPECT_EQ(remap_detail::column_mlt(1, remap_detail::hours_to_reference(0, 0)), 7.333333333333332);

  struct Case {
    double t;
    int c, cu;
    double w;
  };
  const Case cases[] = {
      {0.0, 0, 1, 0.0},
      {0.5, 0, 1, 0.75},
      {7.333333333333332, 11, 12, 0.0},
      {12.0, 18, 19, 0.0},
      {2.0 / 3.0 - 0.005, 1, 2, -0.0075},  // just below column 1: onto it
      {23.7, 35, 36, 0.55},
      {23.99, 35, 36, 0.985},
      {23.995, 36, 1, -0.0075},  // onto column 36; the column after it is 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("t = " + std::to_string(c.t));
    const remap_detail::MltBracket b = remap_detail::mlt_bracket(c.t);
    EXPECT_EQ(b.c, c.c);
    EXPECT_EQ(b.cu, c.cu);
    EXPECT_NEAR(b.w, c.w, 1e-12);
  }
  EXPECT_LT(remap_detail::mlt_bracket(23.995).w, 0.0);
}

TEST(RemapHemisphere, RotatesEachColumnToItsMagneticLocalTime) {
  struct Time {
    int ihr, imin;
  };
  // 16:40 and 00:00 fall on source columns (columns 0 and 11 at longitude -180);
  // the others fall between columns.
  const Time times[] = {{16, 40}, {0, 0}, {4, 40}, {16, 20}, {0, 20}, {12, 7}, {23, 59}, {5, 33}};
  std::vector<double> ekev = solution_field(1), eflx = solution_field(2), pot = solution_field(3);
  for (const Time& tm : times) {
    SCOPED_TRACE(std::to_string(tm.ihr) + ":" + std::to_string(tm.imin));
    std::vector<double> hekev(hemi_size), heflx(hemi_size), hpot(hemi_size);
    remap_hemisphere(Hemisphere::north, tm.ihr, tm.imin, ekev.data(), eflx.data(), pot.data(), hekev.data(),
                     heflx.data(), hpot.data());
    for (int ith = 0; ith <= 30; ++ith)
      for (int l = 1; l <= 37; ++l) {
        ASSERT_NEAR(hemi(hekev, l, ith + 1), expected_value(ekev, tm.ihr, tm.imin, l, ith), 1e-9) << l << "," << ith;
        ASSERT_NEAR(hemi(heflx, l, ith + 1), expected_value(eflx, tm.ihr, tm.imin, l, ith), 1e-9) << l << "," << ith;
        ASSERT_NEAR(hemi(hpot, l, ith + 1), expected_value(pot, tm.ihr, tm.imin, l, ith), 1e-9) << l << "," << ith;
      }
  }
  // Longitude 0 at noon at 16:40 UT; longitude -180 on source column 11 at 00:00 UT.
  std::vector<double> hekev(hemi_size), heflx(hemi_size), hpot(hemi_size);
  remap_hemisphere(Hemisphere::north, 16, 40, ekev.data(), eflx.data(), pot.data(), hekev.data(), heflx.data(),
                   hpot.data());
  EXPECT_NEAR(hemi(hpot, 19, 5), sol(pot, 18, 4), 1e-9);  // longitude 0 at noon
  EXPECT_NEAR(hemi(hpot, 1, 5), sol(pot, 0, 4), 1e-9);    // longitude -180 at midnight
  remap_hemisphere(Hemisphere::north, 0, 0, ekev.data(), eflx.data(), pot.data(), hekev.data(), heflx.data(),
                   hpot.data());
  EXPECT_NEAR(hemi(hpot, 1, 5), sol(pot, 11, 4), 1e-9);
  EXPECT_NEAR(hemi(hpot, 37, 5), hemi(hpot, 1, 5), 1e-9);
}

// NH rows 1..31 take source rows 0..30 in order, SH rows 62 down to 32; each call
// writes only its own hemisphere's rows, rotated with its own time.
TEST(RemapHemisphere, EachHemisphereFillsOnlyItsOwnRows) {
  std::vector<double> n_ekev = solution_field(11), n_eflx = solution_field(12), n_pot = solution_field(13);
  std::vector<double> s_ekev = solution_field(21), s_eflx = solution_field(22), s_pot = solution_field(23);
  std::vector<double> hekev(hemi_size, -7.0), heflx(hemi_size, -7.0), hpot(hemi_size, -7.0);

  remap_hemisphere(Hemisphere::north, 10, 0, n_ekev.data(), n_eflx.data(), n_pot.data(), hekev.data(),
                   heflx.data(), hpot.data());
  for (int r = 32; r <= 62; ++r)
    for (int l = 1; l <= 37; ++l) ASSERT_EQ(hemi(hpot, l, r), -7.0) << "NH call wrote row " << r;
  const std::vector<double> north_pot = hpot;

  remap_hemisphere(Hemisphere::south, 10, 20, s_ekev.data(), s_eflx.data(), s_pot.data(), hekev.data(),
                   heflx.data(), hpot.data());
  for (int ith = 0; ith <= 30; ++ith)
    for (int l = 1; l <= 37; ++l) {
      ASSERT_EQ(hemi(hpot, l, ith + 1), hemi(north_pot, l, ith + 1)) << "SH call changed row " << ith + 1;
      ASSERT_NEAR(hemi(hekev, l, ith + 1), expected_value(n_ekev, 10, 0, l, ith), 1e-9);
      ASSERT_NEAR(hemi(heflx, l, ith + 1), expected_value(n_eflx, 10, 0, l, ith), 1e-9);
      ASSERT_NEAR(hemi(hpot, l, ith + 1), expected_value(n_pot, 10, 0, l, ith), 1e-9);
      ASSERT_NEAR(hemi(hekev, l, 62 - ith), expected_value(s_ekev, 10, 20, l, ith), 1e-9);
      ASSERT_NEAR(hemi(heflx, l, 62 - ith), expected_value(s_eflx, 10, 20, l, ith), 1e-9);
      ASSERT_NEAR(hemi(hpot, l, 62 - ith), expected_value(s_pot, 10, 20, l, ith), 1e-9);
    }
}

TEST(LocateCusp, CrossingOfRowNineBetweenColumnsNineAndTwentySeven) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    double (*row9)(int j);  // potential of row 9 at columns 9..28
    int nan_column;         // -1 for none
    double lon;
  };
  const Case cases[] = {
      {"sign change between 12 and 13: below 10 h, clamped", [](int j) { return j - 12.5; }, -1,
       -0.5235987755982988},
      {"crossing at 11.5 h", [](int j) { return j - 17.25; }, -1, -7.5 * deg},
      {"crossing at 13 h", [](int j) { return 2.0 * (j - 19.5); }, -1, 15.0 * deg},
      {"crossing at 15 h: clamped to 14 h", [](int j) { return j - 22.5; }, -1, 0.5235987755982988},
      {"zeros at 9 and 10: 0/0 becomes 10 h", [](int j) { return j <= 10 ? 0.0 : j - 17.25; }, -1,
       -0.5235987755982988},
      {"NaN at column 11 stops the search", [](int j) { return j - 17.25; }, 11, -0.5235987755982988},
      {"no sign change, rising: extrapolated below 10 h", [](int j) { return 1.0 * j; }, -1,
       -0.5235987755982988},
      {"no sign change, falling: extrapolated beyond 14 h", [](int j) { return 40.0 - j; }, -1,
       0.5235987755982988},
      {"no sign change: extrapolated from 27 and 28 to 12 h",
       [](int j) { return j >= 27 ? j - 18.0 : 1.0; }, -1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Other rows cross elsewhere, and row 9 changes sign often outside columns 9..28.
    std::vector<double> pot(sol_size);
    for (int ith = 0; ith <= 54; ++ith)
      for (int i = 0; i <= 36; ++i) sol(pot, i, ith) = i - 20.5;
    for (int i = 0; i <= 36; ++i) sol(pot, i, 9) = (i % 2 ? 1000.0 : -1000.0);
    for (int j = 9; j <= 28; ++j) sol(pot, j, 9) = c.row9(j);
    if (c.nan_column >= 0) sol(pot, c.nan_column, 9) = nan;

    const Cusp cusp = locate_cusp(pot.data());
    EXPECT_EQ(cusp.colat, 0.2617993877991494);
    EXPECT_NEAR(cusp.lon, c.lon, 1e-15);
  }
}
