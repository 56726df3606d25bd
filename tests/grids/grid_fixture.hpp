// Inputs shared by the grid tests: the two-hemisphere row latitudes, fields
// without structure, and the run of a Python script that computes the expected
// values independently.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "grid_layout/grid_layout.hpp"
#include "support/test_support.hpp"

namespace grid_fixture {

inline std::vector<double> two_hemisphere_latitudes() {
  std::vector<double> h(grid_layout::hemi_rows);
  grid_layout::fill_hlat(h.data());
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

/// Debian's Python, which the independent computations run under.
inline constexpr const char* python = "/usr/bin/python3";

/// `v` with every digit that tells doubles apart, then a blank.
inline std::string exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g ", v);
  return buf;
}

/// Runs the Python `script` in a scratch directory with `input` on standard input.
inline testsupport::RunResult run_python(const char* script, const std::string& input) {
  testsupport::ScratchDir dir;
  return testsupport::run_program({python, "-c", script}, dir.path(), input);
}

}  // namespace grid_fixture
