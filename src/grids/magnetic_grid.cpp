#include "grids/magnetic_grid.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace grids {

namespace {

/// Stretched latitude of an evenly spaced latitude y0 strictly between the poles.
double stretched_latitude(double y0) {
  const double t = std::fabs(std::tan(y0));
  const double r2 = std::pow(t, 5.336) / std::pow(t * t + 1.0, 1.668) + 0.016387955 * t;
  const double y = std::atan(std::sqrt(r2));
  return y0 >= 0.0 ? y : -y;
}

ColumnBracket column_bracket(int k, int nxi, int nxo) {
  if (k == 1) return {1, 2, 1.0};
  if (k == nxo) return {nxi, 1, 1.0};
  const double xo = column_lon(k, nxo);
  int j = 2;
  // j < nxi only keeps the search inside the grid for inputs outside the data model.
  while (j < nxi && xo > column_lon(j, nxi)) ++j;
  const double xi_j = column_lon(j, nxi);
  const double xi_jm1 = column_lon(j - 1, nxi);
  return {j - 1, j, (xi_j - xo) / (xi_j - xi_jm1)};
}

RowBracket row_bracket(int l, int nyi, const double* ylati, int nyo, const double* ylato) {
  if (l == 1) return {nyi, nyi - 1, 1.0};
  if (l == nyo) return {1, 2, 1.0};
  const double yo = ylato[l - 1];
  int i = nyi;
  // i > 1 only keeps the search inside the grid for inputs outside the data model.
  while (i > 1 && yo > ylati[i - 1]) --i;
  return {i + 1, i, (ylati[i - 1] - yo) / (ylati[i - 1] - ylati[i])};
}

/// The four-point sum, the two ix1 terms first, then the two ix0 terms.
double blend(double wx, double wy, double f_ix1_ib, double f_ix1_ia, double f_ix0_ib,
             double f_ix0_ia) {
  return ((1.0 - wx) * (1.0 - wy) * f_ix1_ib + (1.0 - wx) * wy * f_ix1_ia) +
         (wx * (1.0 - wy) * f_ix0_ib + wx * wy * f_ix0_ia);
}

}  // namespace

double column_lon(int k, int n) {
  constexpr double pi = std::numbers::pi;
  return (k - 1) * 2.0 * pi / (n - 1) - pi;
}

void defmag(int nlat, double* ylat) {
  constexpr double pi = std::numbers::pi;
  const double dy = pi / (nlat - 1);
  for (int k = 1; k <= nlat; ++k) {
    const double y0 = (k - 1) * dy - pi / 2.0;
    // The poles are copied, not passed through the formula.
    ylat[k - 1] = (k == 1 || k == nlat) ? y0 : stretched_latitude(y0);
  }
}

AterpTables aterset(int nxi, int nyi, const double* ylati, int nxo, int nyo, const double* ylato) {
  AterpTables tables;
  tables.nxi = nxi;
  tables.nyi = nyi;
  tables.nxo = nxo;
  tables.nyo = nyo;
  tables.cols.resize(static_cast<std::size_t>(nxo));
  for (int k = 1; k <= nxo; ++k) tables.cols[static_cast<std::size_t>(k - 1)] = column_bracket(k, nxi, nxo);
  tables.rows.resize(static_cast<std::size_t>(nyo));
  for (int l = 1; l <= nyo; ++l) tables.rows[static_cast<std::size_t>(l - 1)] = row_bracket(l, nyi, ylati, nyo, ylato);
  return tables;
}

void aterp(const AterpTables& tables, const double* fin, double* fout) {
  const int nxi = tables.nxi, nxo = tables.nxo, nyo = tables.nyo;
  auto f = [&](int i, int j) { return fin[(i - 1) + nxi * (j - 1)]; };
  for (int k = 1; k <= nxo; ++k) {
    const ColumnBracket c = tables.cols[static_cast<std::size_t>(k - 1)];
    for (int l = 1; l <= nyo; ++l) {
      const RowBracket r = tables.rows[static_cast<std::size_t>(l - 1)];
      fout[(k - 1) + nxo * (l - 1)] =
          blend(c.wx, r.wy, f(c.ix1, r.ib), f(c.ix1, r.ia), f(c.ix0, r.ib), f(c.ix0, r.ia));
    }
  }
}

}  // namespace grids
