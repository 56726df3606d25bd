// The output magnetic grid: its latitudes, dense toward the poles, and the
// interpolation of a two-hemisphere field onto it.
#pragma once

/// Fills ylat(1..nlat) with the output latitudes (radians), from -pi/2 at index 1
/// to pi/2 at index nlat, stretched so that rows crowd toward the poles.
void defmag(int nlat, double* ylat);

/// Interpolates fin(nxi, nyi), on columns evenly spaced from -pi to pi and on the
/// decreasing row latitudes ylati(nyi), onto fout(nxo, nyo), on columns evenly
/// spaced from -pi to pi and the increasing row latitudes ylato(nyo). The first and
/// last output rows take input rows nyi and 1; the first and last output columns
/// take input columns 1 and nxi. Arrays are column-major, indices from 1.
void aterp(int nxi, int nyi, const double* ylati, const double* fin, int nxo, int nyo,
           const double* ylato, double* fout);
