#include "pipeline/remap.hpp"

#include <cmath>

#include "grids/single_precision.hpp"
#include "readers/storage_blocks.hpp"

namespace pipeline {

using namespace grid_layout;
using namespace grids;

namespace {

// A record fills solution rows 0..ithtrns: one hemisphere's rows.
static_assert(rows_per_hemisphere == veko::ithtrns + 1);

double sol_at(const double* f, int i, int ith) { return f[veko::grid_at(i, ith)]; }

/// Destination row of solution row ith.
int hemi_row(Hemisphere h, int ith) { return h == Hemisphere::north ? ith + 1 : hemi_rows - ith; }

/// Sign-change crossing, in hours of MLT, of the potential between columns j and j + 1.
double crossing_mlt(double p_j, double p_jp1, int j) {
  return (j + 1 - p_jp1 / (p_jp1 - p_j)) * 0.6666666666666666;
}

/// Keeps the cusp MLT within 10..14 h; a value that is not a number becomes 10 h.
double clamp_cusp_mlt(double x) {
  if (!(x >= 10.0)) x = 10.0;
  if (x > 14.0) x = 14.0;
  return x;
}

double mlt_to_longitude(double x) { return (x - 12.0) * 15.0 * 0.017453292519943295; }

}  // namespace

namespace remap_detail {

double hours_to_reference(int ihr, int imin) {
  return 16.666666666666668 - ihr - imin * 0.016666666666666666;
}

double column_mlt(int l, double d) {
  return std::fmod((l - 1) * 0.6666666666666666 - d + 24.0, 24.0);
}

MltBracket mlt_bracket(double t) {
  // The 0.01 puts an MLT a hair below a column onto that column; the column number
  // comes from the position in columns as a single-precision value.
  const int c = static_cast<int>(trunc_as_single(1.5 * t + 0.01));
  const int cu = c + 1 == veko::grid_cols ? 1 : c + 1;  // the last column is the meridian of column 0
  const double w = (t - c * 0.6666666666666666) / 0.6666666666666666;
  return {c, cu, w};
}

}  // namespace remap_detail

void remap_hemisphere(Hemisphere h, int ihr, int imin, const double* pfekev,
                      const double* pfeflx, const double* clpot, double* hekev, double* heflx,
                      double* hpot) {
  const double d = remap_detail::hours_to_reference(ihr, imin);
  for (int l = 1; l <= hemi_cols; ++l) {
    const remap_detail::MltBracket b = remap_detail::mlt_bracket(remap_detail::column_mlt(l, d));
    auto rotate = [&](const double* f, int ith) {
      return (1.0 - b.w) * sol_at(f, b.c, ith) + b.w * sol_at(f, b.cu, ith);
    };
    for (int ith = 0; ith <= veko::ithtrns; ++ith) {
      const int r = hemi_row(h, ith);
      hemi_at(hekev, l, r) = rotate(pfekev, ith);
      hemi_at(heflx, l, r) = rotate(pfeflx, ith);
      hemi_at(hpot, l, r) = rotate(clpot, ith);
    }
  }
}

Cusp locate_cusp(const double* clpot) {
  constexpr int row = 9;  // colatitude 15 degrees
  int j = 9;
  while (j < 27 && sol_at(clpot, j, row) * sol_at(clpot, j + 1, row) > 0.0) ++j;
  const double x = clamp_cusp_mlt(crossing_mlt(sol_at(clpot, j, row), sol_at(clpot, j + 1, row), j));
  return {0.2617993877991494, mlt_to_longitude(x)};
}

}  // namespace pipeline
