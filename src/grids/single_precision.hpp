// Arithmetic whose results were single-precision numbers. Where a column, a bin
// or a weight was found from a single-precision value, the double is rounded to
// the nearest float first; leaving that out moves values that lie a hair from a
// boundary into the neighbouring column or bin.
#pragma once

#include <cmath>

namespace grids {

/// `v` rounded to the nearest single-precision number, then truncated toward zero.
inline double trunc_as_single(double v) { return std::trunc(static_cast<float>(v)); }

}  // namespace grids
