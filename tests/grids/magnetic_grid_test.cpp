/*
 * Tests the step from the 37 x 62 input grid to the 81 x 97 output grid: defmag supplies the
 * output latitudes, aterset derives brackets and weights from both grids, and aterp applies them
 * to a field. to_output_grid runs that chain from start to end for a given field, so most tests
 * differ only in the field they feed in and the property they demand. Input rows run from north to
 * south and output rows from south to north, so the row order flips on the way. A grid worked by
 * hand and a Python version of the formulas complete the set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "grid_layout/grid_layout.hpp"
#include "grids/magnetic_grid.hpp"
#include "grids/grid_fixture.hpp"
#include "support/test_support.hpp"

using namespace grid_layout;
using namespace grids;

namespace {

using grid_fixture::two_hemisphere_latitudes;

constexpr double half_pi = 1.5707963267948966;
constexpr double deg = 3.141592653589793 / 180.0;

// With 97 latitudes, an odd number, index 49 falls on the equator and index k mirrors index 98 -
// k.
std::vector<double> output_latitudes() {
  std::vector<double> y(97);
  defmag(97, y.data());
  return y;
}

/// Runs aterp from the driver's grids onto the 81 x 97 output grid.
std::vector<double> to_output_grid(const std::vector<double>& fin) {
  const std::vector<double> hlat = two_hemisphere_latitudes();
  const std::vector<double> ylat = output_latitudes();
  std::vector<double> fout(81 * 97);
  // The result of aterset is a temporary that lasts until aterp returns. Longitudes are not
  // passed, as both grids are taken to span -pi to pi evenly.
  aterp(aterset(37, 62, hlat.data(), 81, 97, ylat.data()), fin.data(), fout.data());
  return fout;
}

// Takes indices from 1, as the grid formulas do, with nx as the row length: at(f, 81, 2, 3) reads
// element 1 + 81 * 2 = 163.
double at(const std::vector<double>& f, int nx, int i, int j) { return f[(i - 1) + nx * (j - 1)]; }

std::vector<double> scrambled_field(int nx, int ny) { return grid_fixture::scrambled_field(nx, ny, 12345u); }

}  // namespace

TEST(Defmag, MatchesPublishedLatitudesAndTheirMirror) {
  const std::vector<double> y = output_latitudes();
  struct Row {
    int k;
    double degrees;
  };
  const Row table[] = {{1, -90.0},     {2, -88.1238},  {3, -86.2386},  {11, -69.6682},
                       {21, -41.9163}, {31, -15.1973}, {41, -4.1172},  {45, -2.6714},
                       {48, -1.3269},  {49, 0.0}};
  for (const Row& r : table) {
    // The table gives four decimals, so half a unit in the last one, 5e-5 degree, is the widest
    // error that still rounds to the listed value.
    EXPECT_NEAR(y[r.k - 1] / deg, r.degrees, 5e-5) << "index " << r.k;
    EXPECT_NEAR(y[97 - r.k] / deg, -r.degrees, 5e-5) << "index " << 98 - r.k;
  }
  // The equator and both poles must be exact, since other code may compare against them or bracket
  // with them; elsewhere the mirror below is only close, because the two sides round differently.
  EXPECT_EQ(y[48], 0.0);
  EXPECT_EQ(y[96], half_pi);
  EXPECT_EQ(y[0], -half_pi);
  for (int k = 1; k < 97; ++k) EXPECT_LT(y[k - 1], y[k]) << "index " << k;
  for (int k = 1; k <= 97; ++k) EXPECT_NEAR(y[k - 1], -y[97 - k], 1e-14) << "index " << k;
}

// Interpolating the coordinates themselves must give back the output grid's own
// coordinates: this checks every bracket and weight, the gap between 40N and 40S included.
TEST(Aterp, ReproducesLinearFieldsInLatitudeAndLongitude) {
  const std::vector<double> hlat = two_hemisphere_latitudes();
  const std::vector<double> ylat = output_latitudes();
  const double pi = 3.141592653589793;

  // One field holds its own latitude and the other its own longitude. Linear interpolation returns
  // both unchanged wherever bracket and weight are right, and a wrong one shows up as a displaced
  // coordinate.
  std::vector<double> lat_field(37 * 62), lon_field(37 * 62);
  for (int j = 1; j <= 62; ++j)
    for (int i = 1; i <= 37; ++i) {
      lat_field[(i - 1) + 37 * (j - 1)] = hlat[j - 1];
      lon_field[(i - 1) + 37 * (j - 1)] = -pi + (i - 1) * 10.0 * deg;
    }
  const std::vector<double> lat_out = to_output_grid(lat_field);
  const std::vector<double> lon_out = to_output_grid(lon_field);
  for (int l = 1; l <= 97; ++l)
    for (int k = 1; k <= 81; ++k) {
      ASSERT_NEAR(at(lat_out, 81, k, l), ylat[l - 1], 1e-13) << "k " << k << " l " << l;
      // Output columns are 360 / 80 = 4.5 degrees apart and input columns 360 / 36 = 10 degrees,
      // so output column 2 takes 0.55 of input column 1 and 0.45 of column 2.
      ASSERT_NEAR(at(lon_out, 81, k, l), -pi + (k - 1) * 4.5 * deg, 1e-13) << "k " << k << " l " << l;
    }
}

TEST(Aterp, EdgesAndCoincidentPointsTakeInputValues) {
  const std::vector<double> fin = scrambled_field(37, 62);
  const std::vector<double> fout = to_output_grid(fin);
  auto in = [&](int i, int j) { return at(fin, 37, i, j); };
  auto out = [&](int k, int l) { return at(fout, 81, k, l); };

  // Output columns 1, 21, 41, 61, 81 lie on input columns 1, 10, 19, 28, 37.
  const int coincident[][2] = {{1, 1}, {21, 10}, {41, 19}, {61, 28}, {81, 37}};
  // The two grids meet every 90 degrees, after 20 output steps of 4.5 degrees or 9 input steps of
  // 10. There the longitude weights are 0 and 1, so a single input column decides the value.
  for (const auto& c : coincident) {
    SCOPED_TRACE("output column " + std::to_string(c[0]));
    EXPECT_EQ(out(c[0], 1), in(c[1], 62));  // -90: input row 62
    EXPECT_EQ(out(c[0], 97), in(c[1], 1));  // 90: input row 1
    // Output row 49 is the equator, midway between input row 31 at 40N and row 32 at 40S, so both
    // count half.
    EXPECT_NEAR(out(c[0], 49), 0.5 * in(c[1], 31) + 0.5 * in(c[1], 32), 1e-12);
  }
}

// Changing every input value outside the rows (columns) an output row (column) draws
// on must leave that output row (column) bit for bit as it was.
TEST(Aterp, PoleEquatorAndCoincidentColumnsDrawOnlyOnTheirSources) {
  const std::vector<double> base = scrambled_field(37, 62);
  const std::vector<double> out_base = to_output_grid(base);

  // The shift is finite on purpose of the comparison: a source with weight 0 may still enter the
  // sum, where 0 times a finite number adds nothing but 0 times NaN would spoil the result.
  std::vector<double> other_rows = base;
  for (int j = 1; j <= 62; ++j)
    if (j != 1 && j != 31 && j != 32 && j != 62)
      for (int i = 1; i <= 37; ++i) other_rows[(i - 1) + 37 * (j - 1)] += 777.0;
  const std::vector<double> out_rows = to_output_grid(other_rows);
  const std::vector<double> ylat = output_latitudes();
  for (int l = 1; l <= 97; ++l) {
    // The poles, and every latitude between 40S and 40N (across the gap of rows 31, 32).
    const bool own_rows_only = l == 1 || l == 97 || std::fabs(ylat[l - 1]) < 40.0 * deg;
    for (int k = 1; k <= 81; ++k) {
      // The second branch matters as much as the first. Between 40 degrees and a pole, at least
      // one of the two bracketing rows was shifted, so an unchanged value there would mean that
      // the shift never reached the output.
      if (own_rows_only)
        EXPECT_EQ(at(out_rows, 81, k, l), at(out_base, 81, k, l)) << k << "," << l;
      else
        EXPECT_NE(at(out_rows, 81, k, l), at(out_base, 81, k, l)) << k << "," << l;
    }
  }

  std::vector<double> other_cols = base;
  for (int i = 1; i <= 37; ++i)
    if (i != 1 && i != 10 && i != 19 && i != 28 && i != 37)
      for (int j = 1; j <= 62; ++j) other_cols[(i - 1) + 37 * (j - 1)] -= 555.0;
  const std::vector<double> out_cols = to_output_grid(other_cols);
  for (int l = 1; l <= 97; ++l)
    for (int k : {1, 21, 41, 61, 81}) EXPECT_EQ(at(out_cols, 81, k, l), at(out_base, 81, k, l)) << k << "," << l;
  // Output column 2 lies between input columns 1 and 2, and column 2 was shifted, so this value
  // has to move; it shows that the equalities above are not empty.
  EXPECT_NE(at(out_cols, 81, 2, 50), at(out_base, 81, 2, 50));
}

// A grid small enough to work out by hand: columns at -pi, 0, pi and rows at
// latitudes 1, 0, -1 onto columns every pi/2 and rows at -1, -0.5, 0.5, 1. With
// f(i, j) = 10 i + j every output value is 10 i' + j' at the fractional indices.
TEST(Aterp, SmallGridByHand) {
  const double ylati[3] = {1.0, 0.0, -1.0};
  const double ylato[4] = {-1.0, -0.5, 0.5, 1.0};
  double fin[9];
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) fin[(i - 1) + 3 * (j - 1)] = 10.0 * i + j;
  (void)to_output_grid(scrambled_field(37, 62));
  double fout[20];
  // A full-size run comes just before and its result is dropped. If sizes or weights survived from
  // one call to the next, this smaller grid would come out wrong.
  aterp(aterset(3, 3, ylati, 5, 4, ylato), fin, fout);
  // Fractional input indices of the outputs. Columns pi/2 apart over inputs pi apart advance by
  // 0.5. Latitude -0.5 lies midway between input row 2 at 0 and row 3 at -1, giving 2.5, so output
  // (2, 2) is 10 * 1.5 + 2.5 = 17.5.
  const double col[5] = {1.0, 1.5, 2.0, 2.5, 3.0};
  const double row[4] = {3.0, 2.5, 1.5, 1.0};
  for (int l = 1; l <= 4; ++l)
    for (int k = 1; k <= 5; ++k)
      EXPECT_DOUBLE_EQ(fout[(k - 1) + 5 * (l - 1)], 10.0 * col[k - 1] + row[l - 1]) << k << "," << l;
}

namespace {

// The output latitudes and aterp, written once more from their formulas in Python
// (whose floats are the same doubles), to compare value for value.
constexpr const char* python_aterp = R"PY(
import sys, math
it = iter(sys.stdin.read().split())
nxi, nyi = int(next(it)), int(next(it))
ylati = [float(next(it)) for _ in range(nyi)]
fin = [float(next(it)) for _ in range(nxi * nyi)]
nxo, nyo = int(next(it)), int(next(it))
pi = 4 * math.atan(1.0)

dy = pi / (nyo - 1)
ylato = []
for k in range(1, nyo + 1):
    y0 = (k - 1) * dy - pi / 2
    if k == 1 or k == nyo:
        ylato.append(y0)
        continue
    t = abs(math.tan(y0))
    r2 = t ** 5.336 / (t * t + 1.0) ** 1.668 + 0.016387955 * t
    y = math.atan(math.sqrt(r2))
    ylato.append(y if y0 >= 0 else -y)

xi = [(k - 1) * 2.0 * pi / (nxi - 1) - pi for k in range(1, nxi + 1)]
xo = [(k - 1) * 2.0 * pi / (nxo - 1) - pi for k in range(1, nxo + 1)]
F = lambda i, j: fin[(i - 1) + nxi * (j - 1)]
out = []
for k in range(1, nxo + 1):
    if k == 1: ix0, ix1, wx = 1, 2, 1.0
    elif k == nxo: ix0, ix1, wx = nxi, 1, 1.0
    else:
        j = 2
        while xo[k - 1] > xi[j - 1]: j += 1
        ix0, ix1, wx = j - 1, j, (xi[j - 1] - xo[k - 1]) / (xi[j - 1] - xi[j - 2])
    for l in range(1, nyo + 1):
        if l == 1: iA, iB, wy = nyi, nyi - 1, 1.0
        elif l == nyo: iA, iB, wy = 1, 2, 1.0
        else:
            i = nyi
            while ylato[l - 1] > ylati[i - 1]: i -= 1
            iA, iB, wy = i + 1, i, (ylati[i - 1] - ylato[l - 1]) / (ylati[i - 1] - ylati[i])
        out.append(((1 - wx) * (1 - wy) * F(ix1, iB) + (1 - wx) * wy * F(ix1, iA))
                   + (wx * (1 - wy) * F(ix0, iB) + wx * wy * F(ix0, iA)))
print(*(repr(v) for v in ylato))
print(*(repr(v) for v in out))
)PY";

}  // namespace

TEST(Aterp, AgreesValueForValueWithAnIndependentComputation) {
  using grid_fixture::python;
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no " << python;

  const std::vector<double> hlat = two_hemisphere_latitudes();
  const std::vector<double> fin = scrambled_field(37, 62);
  // The script expects the input sizes, the input latitudes, the field and then the output sizes.
  // Output latitudes are not sent, because the script derives them itself and so tests defmag as
  // well.
  std::ostringstream in;
  auto put = [&](double v) { in << grid_fixture::exact(v); };
  in << "37 62\n";
  for (double v : hlat) put(v);
  for (double v : fin) put(v);
  in << "\n81 97\n";

  const testsupport::RunResult r = grid_fixture::run_python(python_aterp, in.str());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream got(r.out);
  std::vector<double> ylat_py(97), fout_py(81 * 97);
  for (double& v : ylat_py) got >> v;
  for (double& v : fout_py) got >> v;
  // One test after both loops is enough, since a stream that has failed stays failed. It guards
  // against comparing with values that were never read.
  ASSERT_TRUE(got) << r.out;

  const std::vector<double> ylat = output_latitudes();
  for (int l = 1; l <= 97; ++l) EXPECT_EQ(ylat[l - 1], ylat_py[l - 1]) << "latitude " << l;
  const std::vector<double> fout = to_output_grid(fin);
  int differ = 0;
  std::string first;
  for (int k = 1; k <= 81; ++k)
    for (int l = 1; l <= 97; ++l) {
      // The script varies latitude fastest while aterp varies longitude fastest, so the index is
      // transposed: point (2, 1) is element 97 here but element 1 of fout.
      const double want = fout_py[(l - 1) + 97 * (k - 1)];  // k outer, l inner
      // The increment runs only on a mismatch, so differ counts the mismatches and the text is
      // built for the first alone. This gives one message where a wrong weight could otherwise
      // produce up to 7857.
      if (at(fout, 81, k, l) != want && differ++ == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "(%d,%d): got %.17g want %.17g", k, l, at(fout, 81, k, l), want);
        first = buf;
      }
    }
  EXPECT_EQ(differ, 0) << "first difference at " << first;
}
