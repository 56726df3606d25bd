/*
 * Exercises the two halves of carrying a gridded field to geographic points: grdset turns
 * latitudes and longitudes into a cell (ix, iy) and weights (wx, wy) on the 37 x 62 grid, and
 * grdtrp applies that mapping to field values. map_points and map_one supply the grid, so a test
 * gives just its points. The tests go from single points with known answers, through longitude
 * wrapping and a field that bilinear weights must reproduce, to a comparison with a Python script.
 * Indices count from 1, arrays store longitude fastest, and grdset has to run first because grdtrp
 * takes its result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "grid_layout/grid_layout.hpp"
#include "grids/geo_mapping.hpp"
#include "grids/grid_fixture.hpp"
#include "support/test_support.hpp"

using namespace grid_layout;
using namespace grids;

namespace {

using grid_fixture::two_hemisphere_latitudes;

constexpr double pi = 3.141592653589793;
constexpr double deg = pi / 180.0;

/// grdset's mapping for geographic arrays of leading extent ld, nlon x nlat points.
GeoMapping map_points(const std::vector<double>& alat, const std::vector<double>& alon, int ld, int nlon,
                      int nlat) {
  // The latitudes die when this function returns, so the mapping handed back must not depend on a
  // pointer to them.
  const std::vector<double> hlat = two_hemisphere_latitudes();
  return grdset(alat.data(), alon.data(), ld, nlon, nlat, 37, 62, hlat.data(), -3.141592653589793);
}

GeoMapping map_one(double lat, double lon) { return map_points({lat}, {lon}, 1, 1, 1); }

std::vector<double> scrambled_field(int nx, int ny) { return grid_fixture::scrambled_field(nx, ny, 777u); }

}  // namespace

TEST(Grdset, CellsAndWeightsOfChosenPoints) {
  const std::vector<double> hlat = two_hemisphere_latitudes();
  const double float_half_pi = static_cast<double>(static_cast<float>(pi / 2));  // just above pi/2
  // The nearest float to pi lies above pi, so one step towards zero gives the largest float below
  // it, about 1.5e-7 short of pi. In units of 10-degree columns that is about 8.7e-7, less than
  // single precision can resolve near 36.
  const double float_below_pi = static_cast<double>(std::nextafter(static_cast<float>(pi), 0.0f));
  struct Case {
    const char* what;
    double lat, lon;
    int ix, iy;
    double wx, wy;
  };
  // Longitude becomes x = (lon + pi) * 36 / (2 pi) + 36, whose remainder by 36 picks the column.
  // For 175 degrees x is 71.5, the remainder 35.5, hence column 36 with weight 0.5. A point on a
  // row belongs to two brackets and the larger wins with wy 0; the south pole has no row below it,
  // so it stays in bracket 61 with wy 1. Just below a meridian the column may snap forward, which
  // leaves wx slightly negative: -1e-10 gives column 19 and wx of about -5.7e-10.
  const Case cases[] = {
      {"latitude 0: across the gap", 0.0, -pi, 1, 31, 0.0, 0.5},
      {"north pole", 1.5707963267948966, -pi, 1, 1, 0.0, 0.0},
      {"south pole", -1.5707963267948966, -pi, 1, 61, 0.0, 1.0},
      {"on row 31 (40N): the larger bracket", hlat[30], -pi, 1, 31, 0.0, 0.0},
      {"on row 10", hlat[9], -pi, 1, 10, 0.0, 0.0},
      {"on row 40 (south)", hlat[39], -pi, 1, 40, 0.0, 0.0},
      {"halfway between rows 5 and 6", 0.5 * (hlat[4] + hlat[5]), -pi, 1, 5, 0.0, 0.5},
      {"pole rounded above pi/2: row 1", float_half_pi, -pi, 1, 1, 0.0, 0.0},
      {"pole rounded below -pi/2: row 62", -float_half_pi, -pi, 1, 61, 0.0, 1.0},
      {"far above the grid: row 1", 2.0, -pi, 1, 1, 0.0, 0.0},
      {"longitude pi: the meridian of column 1", 0.0, pi, 1, 31, 0.0, 0.5},
      {"longitude 0", 0.0, 0.0, 19, 31, 0.0, 0.5},
      {"longitude 175", 0.0, 175.0 * deg, 36, 31, 0.5, 0.5},
      {"longitude -175", 0.0, -175.0 * deg, 1, 31, 0.5, 0.5},
      {"longitude 179.9", 0.0, 179.9 * deg, 36, 31, 0.99, 0.5},
      {"a hair below longitude 0: onto column 19", 0.0, -1e-10, 19, 31, -1e-10 * 36 / (2 * pi), 0.5},
      {"float just below pi: column 1, not 37", 0.0, float_below_pi, 1, 31,
       -(pi - float_below_pi) * 36 / (2 * pi), 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GeoMapping m = map_one(c.lat, c.lon);
    EXPECT_EQ(m.ix[0], c.ix);
    EXPECT_EQ(m.iy[0], c.iy);
    EXPECT_NEAR(m.wx[0], c.wx, 1e-12);
    EXPECT_NEAR(m.wy[0], c.wy, 1e-12);
  }
  // Values that must come out exact, not merely close.
  EXPECT_EQ(map_one(0.0, -pi).wy[0], 0.5);
  EXPECT_EQ(map_one(0.0, -pi).wx[0], 0.0);
  EXPECT_LT(map_one(0.0, float_below_pi).wx[0], 0.0);
}

TEST(Grdset, LongitudeOneTurnUpLandsOnTheSameCell) {
  for (double lon : {-3.1, -2.0, -1.234, 0.0, 0.5, 2.9, 175.0 * deg, 3.14}) {
    SCOPED_TRACE("longitude " + std::to_string(lon));
    const GeoMapping a = map_one(0.3, lon);
    const GeoMapping b = map_one(0.3, lon + 2 * pi);
    EXPECT_EQ(a.ix[0], b.ix[0]);
    // Adding 2 pi rounds the longitude, so wx may differ in its last digits. The row index and wy
    // come from the latitude alone and must agree exactly.
    EXPECT_NEAR(a.wx[0], b.wx[0], 1e-12);
    EXPECT_EQ(a.iy[0], b.iy[0]);
    EXPECT_EQ(a.wy[0], b.wy[0]);
  }
}

// Bilinear weights reproduce f = a + b lon + c lat + d lon lat exactly (up to rounding)
// on any cell, across the gap between 40N and 40S too. The geographic arrays have a
// leading extent beyond nlon and the field one beyond nmlon, to show both strides.
TEST(Grdtrp, ReproducesABilinearFieldAndKeepsToItsExtents) {
  // Each leading extent exceeds the points in use (75 against 73, and 40 against 37), so code that
  // confuses an extent with a point count reads or writes the wrong element.
  constexpr int ld = 75, nlon = 73, nlat = 36, nmx = 40;
  auto f = [](double lon, double lat) { return 2.0 + 3.0 * lon - 5.0 * lat + 0.75 * lon * lat; };

  const std::vector<double> hlat = two_hemisphere_latitudes();
  // Columns 38 to 40 keep their NaN, so a read beyond column 37 turns the interpolated value into
  // NaN and fails the comparison below.
  std::vector<double> fmag(nmx * 62, std::nan(""));
  for (int r = 1; r <= 62; ++r)
    for (int l = 1; l <= 37; ++l) fmag[(l - 1) + nmx * (r - 1)] = f(-pi + (l - 1) * 10.0 * deg, hlat[r - 1]);

  std::vector<double> alat(ld * nlat, 0.0), alon(ld * nlat, 0.0);
  for (int j = 1; j <= nlat; ++j)
    for (int i = 1; i <= nlon; ++i) {
      alat[(i - 1) + ld * (j - 1)] = -pi / 2 + (j - 1) * pi / 35.0;
      // The largest longitude is pi - 0.1 + 0.036, still below pi. It has to stay there: f is not
      // periodic, and a point at pi would be mapped to column 1, where the field holds f(-pi). The
      // 0.001 * j term gives the rows different longitudes.
      alon[(i - 1) + ld * (j - 1)] = -pi + (i - 1) * (2 * pi - 0.1) / 72.0 + 0.001 * j;
    }
  GeoMapping m = map_points(alat, alon, ld, nlon, nlat);
  // This must be set before grdtrp runs. With a stride of 37, row 2 would start at offset 37,
  // which is the NaN column 38 of row 1.
  m.nmx = nmx;  // fields wider than the grid's 37 columns
  std::vector<double> fgeo(ld * nlat, -12345.0);
  grdtrp(m, fmag.data(), fgeo.data());

  for (int j = 1; j <= nlat; ++j) {
    for (int i = 1; i <= nlon; ++i) {
      const int at = (i - 1) + ld * (j - 1);
      ASSERT_NEAR(fgeo[at], f(alon[at], alat[at]), 1e-12 * 50) << i << "," << j;
    }
    for (int i = nlon + 1; i <= ld; ++i) {
      EXPECT_EQ(fgeo[(i - 1) + ld * (j - 1)], -12345.0) << "written beyond nlon at " << i << "," << j;
      EXPECT_EQ(m.ix[(i - 1) + ld * (j - 1)], 0) << "written beyond nlon at " << i << "," << j;
    }
  }
}

namespace {

// grdset and grdtrp written once more from their formulas in Python (whose floats are
// the same doubles; struct rounds to single precision), to compare value for value.
constexpr const char* python_mapping = R"PY(
import sys, math, struct
def single(v): return struct.unpack('f', struct.pack('f', v))[0]
it = iter(sys.stdin.read().split())
nmlat = int(next(it)); ymlat = [float(next(it)) for _ in range(nmlat)]
nmlon = int(next(it)); xmlon0 = float(next(it))
fmag = [float(next(it)) for _ in range(nmlon * nmlat)]
npts = int(next(it))
pi = 4 * math.atan(1.0)
N = nmlon - 1
F = lambda i, j: fmag[(i - 1) + nmlon * (j - 1)]
for _ in range(npts):
    lat, lon = float(next(it)), float(next(it))
    iy = 0
    for k in range(1, nmlat):
        if (ymlat[k] - lat) * (lat - ymlat[k - 1]) >= 0: iy = k
    x = (lon - xmlon0) * N / (2 * pi) + N
    ix = 1 + math.trunc(single(math.fmod(x + 1e-8, N)))
    wx = x - math.trunc(single(x))
    wy = (lat - ymlat[iy - 1]) / (ymlat[iy] - ymlat[iy - 1])
    g = (wx * F(ix + 1, iy + 1) * wy + (1 - wx) * F(ix, iy + 1) * wy) \
        + (wx * F(ix + 1, iy) * (1 - wy) + (1 - wy) * (1 - wx) * F(ix, iy))
    print(ix, iy, repr(wx), repr(wy), repr(g))
)PY";

}  // namespace

// Compares with EXPECT_EQ even for doubles, so a change that merely regroups the sums in grdset or
// grdtrp can fail here by one unit in the last place.
TEST(Grdtrp, AgreesValueForValueWithAnIndependentComputation) {
  using grid_fixture::python;
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no " << python;

  const std::vector<double> hlat = two_hemisphere_latitudes();
  const std::vector<double> fmag = scrambled_field(37, 62);
  // Chosen points (poles, rows, the gap, column meridians) and a spread of others,
  // longitudes from -pi up to 3pi.
  std::vector<double> alat = {0.0, pi / 2, -pi / 2, hlat[30], hlat[31], hlat[12], 0.1, -0.2};
  std::vector<double> alon = {-pi, pi, 0.0, 175.0 * deg, -1e-10, 2 * pi, 10.0 * deg, 3.0};
  // A fixed seed makes the points the same in every run. The arithmetic wraps modulo 2^32 by the
  // rules for unsigned; the low bits of such a generator repeat quickly, hence the shift by 4
  // below. Results run from 0 to 0.999999.
  unsigned s = 99u;
  auto uniform = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<double>((s >> 4) % 1000000u) / 1e6;
  };
  // Adds 392 points to the 8 chosen ones. Latitude and longitude are pushed together so that both
  // arrays stay the same length and index p names one point in both.
  while (alat.size() < 400) {
    alat.push_back(-pi / 2 + pi * uniform());
    alon.push_back(-pi + 4 * pi * uniform());
  }
  const int n = static_cast<int>(alat.size());

  std::ostringstream in;
  auto put = [&](double v) { in << grid_fixture::exact(v); };
  in << "62 ";
  // The script reads its input by position: row count, latitudes, column count, first longitude,
  // field, point count, then latitude and longitude by turns. A change of order here needs the
  // same change in the script.
  for (double v : hlat) put(v);
  in << "\n37 ";
  put(-3.141592653589793);
  for (double v : fmag) put(v);
  in << "\n" << n << "\n";
  for (int p = 0; p < n; ++p) {
    put(alat[p]);
    put(alon[p]);
  }

  const testsupport::RunResult r = grid_fixture::run_python(python_mapping, in.str());
  ASSERT_EQ(r.exit_status, 0) << r.err;

  // Treats the points as one row of length n, so the leading extent is n too and p indexes the
  // results directly.
  const GeoMapping m = map_points(alat, alon, n, n, 1);
  std::vector<double> fgeo(n);
  grdtrp(m, fmag.data(), fgeo.data());

  std::istringstream got(r.out);
  for (int p = 0; p < n; ++p) {
    int ix = 0, iy = 0;
    double wx = 0, wy = 0, g = 0;
    got >> ix >> iy >> wx >> wy >> g;
    // Stops at the first failed read; otherwise the remaining points would be compared with zeros
    // and bury the real cause.
    ASSERT_TRUE(got) << "Python output ended at point " << p;
    EXPECT_EQ(m.ix[p], ix) << "point " << p;
    EXPECT_EQ(m.iy[p], iy) << "point " << p;
    EXPECT_EQ(m.wx[p], wx) << "point " << p;
    EXPECT_EQ(m.wy[p], wy) << "point " << p;
    EXPECT_EQ(fgeo[p], g) << "point " << p;
  }
}
