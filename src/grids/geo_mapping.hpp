// Mapping of two-hemisphere fields onto the geographic grid: grdset finds, once,
// the two-hemisphere cell around every geographic point's magnetic position and
// its bilinear weights; grdtrp applies that mapping to a field.
//
// Arrays are column-major with indices from 1: element (i, j) of an array with
// leading extent n is at [(i - 1) + n * (j - 1)].
#pragma once

#include <vector>

namespace grids {

/// Where grdset put the geographic points: for point (i, j) at [(i - 1) + ld * (j - 1)],
/// the lower column ix and row iy of its two-hemisphere cell and the weights wx, wy
/// of the upper column and row. Entries beyond nlon in a row are left 0.
struct GeoMapping {
  int ld = 0;    // leading extent of the geographic arrays
  int nlon = 0;  // geographic points per row
  int nlat = 0;  // geographic rows
  int nmx = 0;   // leading extent of the two-hemisphere fields grdtrp takes
  std::vector<int> ix, iy;
  std::vector<double> wx, wy;
};

/// The mapping of every geographic point (i, j), i = 1..nlon, j = 1..nlat, with
/// magnetic latitude alat(i, j) and longitude alon(i, j) (leading extent ld) onto
/// the two-hemisphere grid. That grid has nmlon columns over one full turn from
/// xmlon0 (column nmlon on the meridian of column 1) and nmlat rows at latitudes
/// ymlat; its fields have leading extent nmlon. A latitude beyond both ends of
/// ymlat is put on the nearer end row.
GeoMapping grdset(const double* alat, const double* alon, int ld, int nlon, int nlat, int nmlon, int nmlat,
                  const double* ymlat, double xmlon0);

/// fgeo(i, j) for the points of `m` (leading extent m.ld): the two-hemisphere field
/// fmag (leading extent m.nmx) at the cell and weights grdset found.
void grdtrp(const GeoMapping& m, const double* fmag, double* fgeo);

}  // namespace grids
