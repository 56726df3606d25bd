// The two-hemisphere grid in magnetic coordinates, the rotation of a hemisphere's
// fields from magnetic local time onto it, and the dayside cusp location.
//
// Two-hemisphere arrays are laid out as grids/grid_layout.hpp says; solution-grid
// arrays as the readers store them (veko::grid_at).
#pragma once

#include "grid_layout/grid_layout.hpp"

namespace pipeline {

enum class Hemisphere { north, south };

/// Rotates the mean energy, energy flux and potential of a record taken at ihr:imin UT
/// from the solution grid (rows 0..veko::ithtrns) into that hemisphere's rows of the
/// two-hemisphere arrays: row ith + 1 for the north, row hemi_rows - ith for the south.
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

/// Source columns around an MLT: c below, cu above (1 after the last), w the weight of cu.
struct MltBracket {
  int c, cu;
  double w;
};
MltBracket mlt_bracket(double t);

}  // namespace remap_detail

}  // namespace pipeline
