// Mapping of two-hemisphere fields onto the geographic grid: grdset finds, once,
// the two-hemisphere cell around every geographic point's magnetic position and
// its bilinear weights; grdtrp applies them to a field.
//
// Arrays are column-major with indices from 1: element (i, j) of an array with
// leading extent n is at [(i - 1) + n * (j - 1)].
#pragma once

/// For every geographic point (i, j), i = 1..nlon, j = 1..nlat, with magnetic
/// latitude alat(i, j) and longitude alon(i, j): the lower column ix and row iy of
/// the two-hemisphere cell holding it and the weights wx, wy of the upper column and
/// row. The two-hemisphere grid has nmlon columns over one full turn from xmlon0
/// (column nmlon on the meridian of column 1) and nmlat rows at latitudes ymlat.
/// A latitude beyond both ends of ymlat is put on the nearer end row.
/// ld is the leading extent of alat, alon and the four tables.
void grdset(const double* alat, const double* alon, int* ix, int* iy, double* wx, double* wy,
            int ld, int nlon, int nlat, int nmlon, int nmlat, const double* ymlat, double xmlon0);

/// fgeo(i, j) for i = 1..nlon, j = 1..nlat: the field fmag (leading extent nmx) at
/// the cell and weights grdset found. nmlon and nmlat only give fmag's extent.
void grdtrp(const double* fmag, double* fgeo, const int* ix, const int* iy, const double* wx,
            const double* wy, int ld, int nmx, int nlon, int nlat, int nmlon, int nmlat);
