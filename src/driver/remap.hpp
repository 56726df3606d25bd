// The two-hemisphere grid in magnetic coordinates, the rotation of a hemisphere's
// fields from magnetic local time onto it, and the dayside cusp location.
//
// Two-hemisphere arrays are (37, 62), column-major with indices from 1: element
// (l, r) is at [(l - 1) + 37 * (r - 1)]. Solution-grid arrays are (0:36, 0:54):
// element (i, ith) is at [i + 37 * ith].
#pragma once

/// Two-hemisphere grid: columns every 10 degrees of magnetic longitude from -180
/// (column 37 on the meridian of column 1); rows 1..31 from 90 down to 40 degrees,
/// rows 32..62 from -40 down to -90 degrees.
inline constexpr int hemi_cols = 37;
inline constexpr int hemi_rows = 62;
inline constexpr int rows_per_hemisphere = 31;
/// Magnetic longitude of column 1 of the two-hemisphere grid.
inline constexpr double hemi_lon0 = -3.141592653589793;

/// Geographic grid: longitudes (the leading extent), latitudes.
inline constexpr int geo_lons = 73;
inline constexpr int geo_lats = 36;

/// Output magnetic grid: longitudes, latitudes.
inline constexpr int mag_lons = 81;
inline constexpr int mag_lats = 97;

enum class Hemisphere { north, south };

/// Fills hlat(1..62), the row latitudes of the two-hemisphere grid (radians).
void fill_hlat(double* hlat);

/// Rotates the mean energy, energy flux and potential of a record taken at ihr:imin UT
/// from the solution grid (rows 0..30) into that hemisphere's rows of the
/// two-hemisphere arrays: row ith + 1 for the north, row 62 - ith for the south.
void remap_hemisphere(Hemisphere h, int ihr, int imin, const double* pfekev,
                      const double* pfeflx, const double* clpot, double* hekev, double* heflx,
                      double* hpot);

/// Cusp position in radians: colatitude, and longitude from the noon meridian
/// (positive toward dusk).
struct Cusp {
  double colat, lon;
};

/// Locates the cusp where the potential changes sign along colatitude row 9.
Cusp locate_cusp(const double* clpot);

namespace remap_detail {

/// Hours from ihr:imin UT until 16:40 UT, when magnetic longitude 0 is at noon.
double hours_to_reference(int ihr, int imin);

/// Magnetic local time (0 <= t < 24) of two-hemisphere column l, d hours before 16:40 UT.
double column_mlt(int l, double d);

/// Source columns around an MLT: c below, cu above (1 after 36), w the weight of cu.
struct MltBracket {
  int c, cu;
  double w;
};
MltBracket mlt_bracket(double t);

}  // namespace remap_detail
