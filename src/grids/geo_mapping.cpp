#include "grids/geo_mapping.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "grids/single_precision.hpp"

namespace grids {

namespace {

/// Largest k in 1..nmlat-1 with lat between ymlat(k) and ymlat(k+1), ends included; 0 if none.
int row_bracket(double lat, const double* ymlat, int nmlat) {
  for (int k = nmlat - 1; k >= 1; --k) {
    const double y_k = ymlat[k - 1];
    const double y_kp1 = ymlat[k];
    if ((y_kp1 - lat) * (lat - y_k) >= 0.0) return k;
  }
  return 0;
}

/// Position in column intervals from column 1, moved up by one full turn of n intervals.
double column_position(double lon, double xmlon0, int n) {
  return (lon - xmlon0) * n / (2.0 * std::numbers::pi) + n;
}

/// Lower column of a position; 1e-8 puts a position a hair below a column onto it.
int lower_column(double x, int n) {
  // The whole part of the position within one turn, as a single-precision value.
  return 1 + static_cast<int>(trunc_as_single(std::fmod(x + 1e-8, n)));
}

// The position less its whole part as a single-precision value, as lower_column takes it.
double column_weight(double x) { return x - trunc_as_single(x); }

double row_weight(double lat, const double* ymlat, int iy) {
  return (lat - ymlat[iy - 1]) / (ymlat[iy] - ymlat[iy - 1]);
}

/// The four-point sum, the two upper-row terms first, then the two lower-row terms.
double blend(double wx, double wy, double f_ix_iy, double f_ixp1_iy, double f_ix_iyp1,
             double f_ixp1_iyp1) {
  return (wx * f_ixp1_iyp1 * wy + (1.0 - wx) * f_ix_iyp1 * wy) +
         (wx * f_ixp1_iy * (1.0 - wy) + (1.0 - wy) * (1.0 - wx) * f_ix_iy);
}

}  // namespace

GeoMapping grdset(const double* alat, const double* alon, int ld, int nlon, int nlat, int nmlon, int nmlat,
                  const double* ymlat, double xmlon0) {
  GeoMapping m{ld, nlon, nlat, nmlon, {}, {}, {}, {}};
  const auto size = static_cast<std::size_t>(ld) * static_cast<std::size_t>(nlat);
  m.ix.assign(size, 0);
  m.iy.assign(size, 0);
  m.wx.assign(size, 0.0);
  m.wy.assign(size, 0.0);
  int* ix = m.ix.data();
  int* iy = m.iy.data();
  double* wx = m.wx.data();
  double* wy = m.wy.data();
  const int n = nmlon - 1;
  for (int j = 1; j <= nlat; ++j) {
    for (int i = 1; i <= nlon; ++i) {
      const int at = (i - 1) + ld * (j - 1);

      const double lat = alat[at];
      const int k = row_bracket(lat, ymlat, nmlat);
      if (k > 0) {
        iy[at] = k;
        wy[at] = row_weight(lat, ymlat, k);
      } else if (std::fabs(lat - ymlat[0]) <= std::fabs(lat - ymlat[nmlat - 1])) {
        // Beyond the end at row 1 (e.g. a pole rounded past pi/2): the value of row 1.
        iy[at] = 1;
        wy[at] = 0.0;
      } else {
        // Beyond the end at row nmlat: the value of row nmlat.
        iy[at] = nmlat - 1;
        wy[at] = 1.0;
      }

      const double x = column_position(alon[at], xmlon0, n);
      int c = lower_column(x, n);
      // A position a hair below a full turn can round up to column nmlon, which
      // has no upper neighbour; it is the meridian of column 1.
      if (c == nmlon) c = 1;
      ix[at] = c;
      wx[at] = column_weight(x);
    }
  }
  return m;
}

void grdtrp(const GeoMapping& m, const double* fmag, double* fgeo) {
  const int ld = m.ld, nmx = m.nmx, nlon = m.nlon, nlat = m.nlat;
  const int* ix = m.ix.data();
  const int* iy = m.iy.data();
  const double* wx = m.wx.data();
  const double* wy = m.wy.data();
  auto f = [&](int i, int j) { return fmag[(i - 1) + nmx * (j - 1)]; };
  for (int j = 1; j <= nlat; ++j) {
    for (int i = 1; i <= nlon; ++i) {
      const int at = (i - 1) + ld * (j - 1);
      const int c = ix[at];
      const int r = iy[at];
      fgeo[at] = blend(wx[at], wy[at], f(c, r), f(c + 1, r), f(c, r + 1), f(c + 1, r + 1));
    }
  }
}

}  // namespace grids
