#include "driver/remap.hpp"

#include <cmath>

namespace {

constexpr int sol_cols = 37;  // solution-grid columns 0..36

double sol_at(const double* f, int i, int ith) { return f[i + sol_cols * ith]; }

/// Destination row of solution row ith.
int hemi_row(Hemisphere h, int ith) { return h == Hemisphere::north ? ith + 1 : 62 - ith; }

double& hemi_at(double* f, int l, int r) { return f[(l - 1) + hemi_cols * (r - 1)]; }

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
  // The 0.01 puts an MLT a hair below a column onto that column.
  const int c = static_cast<int>(std::trunc(static_cast<float>(1.5 * t + 0.01)));
  const int cu = c + 1 == 37 ? 1 : c + 1;  // column 36 is the meridian of column 0
  const double w = (t - c * 0.6666666666666666) / 0.6666666666666666;
  return {c, cu, w};
}

}  // namespace remap_detail

void fill_hlat(double* hlat) {
  for (int k = 1; k <= 31; ++k) {
    hlat[k - 1] = 1.5707963267948966 - (k - 1) * 0.02908882086657216;
    hlat[31 + k - 1] = (31 - k) * 0.02908882086657216 - 1.5707963267948966;
  }
}

void remap_hemisphere(Hemisphere h, int ihr, int imin, const double* pfekev,
                      const double* pfeflx, const double* clpot, double* hekev, double* heflx,
                      double* hpot) {
  const double d = remap_detail::hours_to_reference(ihr, imin);
  for (int l = 1; l <= hemi_cols; ++l) {
    const remap_detail::MltBracket b = remap_detail::mlt_bracket(remap_detail::column_mlt(l, d));
    auto rotate = [&](const double* f, int ith) {
      return (1.0 - b.w) * sol_at(f, b.c, ith) + b.w * sol_at(f, b.cu, ith);
    };
    for (int ith = 0; ith <= 30; ++ith) {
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
