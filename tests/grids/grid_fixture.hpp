// Inputs shared by the grid tests: the two-hemisphere row latitudes and fields
// without structure.
#pragma once

#include <vector>

#include "grids/grid_layout.hpp"

namespace grid_fixture {

inline std::vector<double> two_hemisphere_latitudes() {
  std::vector<double> h(hemi_rows);
  fill_hlat(h.data());
  return h;
}

/// A field without structure, so that a wrong index or weight shows; `seed`
/// picks one of many such fields.
inline std::vector<double> scrambled_field(int nx, int ny, unsigned seed) {
  std::vector<double> f(static_cast<std::size_t>(nx * ny));
  unsigned s = seed;
  for (double& v : f) {
    s = s * 1103515245u + 12345u;
    v = static_cast<double>((s >> 8) % 100000u) / 37.0 - 1000.0;
  }
  return f;
}

}  // namespace grid_fixture
