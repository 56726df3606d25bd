// Sizes, element positions and row latitudes of the grids a record passes through:
// the two-hemisphere grid the readers' fields are rotated onto, the geographic grid
// of the energy fields and the magnetic grid of the potential.
//
// Arrays are column-major with indices from 1: element (i, j) of an array whose
// leading extent is n is at [(i - 1) + n * (j - 1)].
#pragma once

#include <cstddef>
#include <numbers>

namespace grid_layout {

/// Two-hemisphere grid: columns every 10 degrees of magnetic longitude from
/// hemi_lon0 (column 37 on the meridian of column 1); rows 1..31 from 90 down to 40
/// degrees, rows 32..62 from -40 down to -90 degrees.
inline constexpr int hemi_cols = 37;
inline constexpr int rows_per_hemisphere = 31;
inline constexpr int hemi_rows = 2 * rows_per_hemisphere;
/// Magnetic longitude of column 1 of the two-hemisphere grid.
inline constexpr double hemi_lon0 = -std::numbers::pi;

/// Geographic grid: longitudes (the leading extent), latitudes.
inline constexpr int geo_lons = 73;
inline constexpr int geo_lats = 36;

/// Output magnetic grid: longitudes (the leading extent), latitudes.
inline constexpr int mag_lons = 81;
inline constexpr int mag_lats = 97;

/// Position of element (i, j), both from 1, of a column-major array with leading extent n.
constexpr std::size_t grid_index(int n, int i, int j) { return static_cast<std::size_t>((i - 1) + n * (j - 1)); }

/// Element (l, r) of a two-hemisphere array.
inline double& hemi_at(double* f, int l, int r) { return f[grid_index(hemi_cols, l, r)]; }
inline double hemi_at(const double* f, int l, int r) { return f[grid_index(hemi_cols, l, r)]; }

/// Fills hlat(1..hemi_rows), the row latitudes of the two-hemisphere grid (radians).
inline void fill_hlat(double* hlat) {
  for (int k = 1; k <= rows_per_hemisphere; ++k) {
    hlat[k - 1] = 1.5707963267948966 - (k - 1) * 0.02908882086657216;
    hlat[rows_per_hemisphere + k - 1] = (rows_per_hemisphere - k) * 0.02908882086657216 - 1.5707963267948966;
  }
}

}  // namespace grid_layout
