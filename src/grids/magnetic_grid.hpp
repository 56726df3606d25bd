// The output magnetic grid: its latitudes, dense toward the poles, and the
// interpolation of a two-hemisphere field onto it.
#pragma once

#include <vector>

namespace grids {

/// Fills ylat(1..nlat) with the output latitudes (radians), from -pi/2 at index 1
/// to pi/2 at index nlat, stretched so that rows crowd toward the poles.
void defmag(int nlat, double* ylat);

/// Longitude (radians) of column k (from 1) of n columns evenly spaced from -pi to
/// pi, the columns of both grids aterp joins.
double column_lon(int k, int n);

/// Input columns around an output column: ix1 = ix0 + 1, wx the weight of ix0.
struct ColumnBracket {
  int ix0, ix1;
  double wx;
};

/// Input rows around an output row: iA = iB + 1 (the lower latitude), wy the weight of iA.
struct RowBracket {
  int ia, ib;
  double wy;
};

/// What aterp needs of its two grids: their sizes and the input columns and rows
/// around every output column and row.
struct AterpTables {
  int nxi = 0, nyi = 0, nxo = 0, nyo = 0;
  std::vector<ColumnBracket> cols;  // output column k at [k - 1]
  std::vector<RowBracket> rows;     // output row l at [l - 1]
};

/// The tables for interpolating from fin(nxi, nyi), on columns evenly spaced from
/// -pi to pi and on the decreasing row latitudes ylati(nyi), onto fout(nxo, nyo), on
/// columns evenly spaced from -pi to pi and the increasing row latitudes ylato(nyo).
/// The first and last output rows take input rows nyi and 1; the first and last
/// output columns take input columns 1 and nxi.
AterpTables aterset(int nxi, int nyi, const double* ylati, int nxo, int nyo, const double* ylato);

/// Interpolates fin onto fout with the tables aterset made for their grids. Arrays
/// are column-major, indices from 1.
void aterp(const AterpTables& tables, const double* fin, double* fout);

}  // namespace grids
