// Builders of small hemisphere-file texts for the reader tests, and a harness
// that writes such a text to a scratch file, opens it on a unit and collects
// what the readers write to unit 6.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fio/fio.hpp"
#include "readers/rdveko.hpp"
#include "readers/storage_blocks.hpp"
#include "support/test_support.hpp"

namespace rdveko_fixture {

// ---------------------------------------------------------------- fields

inline std::string I(int v, int w) {
  char b[64];
  std::snprintf(b, sizeof b, "%*d", w, v);
  return b;
}
inline std::string F(double v, int w, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%*.*f", w, d, v);
  return b;
}
inline std::string E(double v, int w, int d) {
  char b[64];
  std::snprintf(b, sizeof b, "%*.*E", w, d, v);
  return b;
}
/// `s` cut or blank-padded to w characters.
inline std::string A(std::string_view s, std::size_t w) {
  std::string r(s.substr(0, std::min(s.size(), w)));
  r.resize(w, ' ');
  return r;
}
inline std::string join(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  return t;
}
template <std::size_t N>
std::string str(const fio::Chars<N>& c) {
  return std::string(c.data(), N);
}

constexpr const char* sentinel = "NEXTLINE";
/// How the parameter echo line begins.
constexpr std::string_view parm_echo_head = " sa vsw bx,y,z dst eqb0 hp potdif sqj =";

// ---------------------------------------------------------------- header

struct Header {
  int ihsoln = 1, ihppem = 2, isolcn = 3, i0prsz = 4, iflgaur = 5, ifnocm = 6, nofita = 7, irdz = 8,
      nloop = 9;
  int numtot = 12, mspall = 34, mcoef = 244, ithmx = 54, ithtrns = 30, lonmx = 36;
  int iflgmg = 0, nehem = 1, ncsrc = 1, njh = 1;
};

inline std::string header_line1(const Header& h) {
  return "VEKO-HDR" + I(h.ihsoln, 3) + I(h.ihppem, 2) + I(h.isolcn, 2) + I(h.i0prsz, 2) + I(h.iflgaur, 2) +
         I(h.ifnocm, 2) + I(h.nofita, 2) + I(h.irdz, 2) + I(h.nloop, 2) + I(h.numtot, 4) + I(h.mspall, 4) +
         I(h.mcoef, 4) + I(h.ithmx, 4) + I(h.ithtrns, 4) + I(h.lonmx, 4);
}

/// Values ten to a line in `w`-column fields.
inline std::vector<std::string> table_lines(const std::vector<double>& v, int w, int d) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k % 10 == 0) lines.emplace_back();
    lines.back() += F(v[k], w, d);
  }
  return lines;
}

/// One entry-list line; `nflags` is 4 for the first two lists, 2 for the third.
inline std::string list_line(int j, int nflags, int nvals) {
  std::string s = I(j, 3) + " " + A("SITE" + std::to_string(j), 8) + " " + "AB" + F(70.5, 6, 1) +
                  F(-45.0, 6, 1) + F(100.0, 6, 1) + I(2, 3) + " " + A("a site text", 16);
  for (int k = 0; k < nflags; ++k) s += nflags == 4 ? " Y" : "   Y";
  s += I(1, 3) + I(123456, 6) + I(12345, 5) + I(7, 3) + I(8, 3);
  for (int k = 0; k < nvals; ++k) s += F(0.25 * k, 5, 2);
  return s;
}

/// A complete header; the line after it is the sentinel.
inline std::string header_text(const Header& h) {
  std::vector<std::string> lines{header_line1(h)};
  std::vector<double> clat, mlt;
  for (int k = 0; k < 55; ++k) clat.push_back(k * 90.0 / 54.0);
  for (int k = 0; k < 37; ++k) mlt.push_back(k * 2.0 / 3.0);
  for (auto& l : table_lines(clat, 6, 2)) lines.push_back(l);
  for (auto& l : table_lines(mlt, 6, 2)) lines.push_back(l);
  std::string l12 = I(h.iflgmg, 3) + I(h.nehem, 3) + I(h.ncsrc, 3) + I(h.njh, 3);
  for (int k = 0; k < 4; ++k) l12 += F(1.5, 5, 2);
  l12 += " ";
  for (int k = 0; k < 4; ++k) l12 += F(2.5, 5, 2);
  l12 += " " + F(10.0, 6, 1) + F(20.0, 6, 1) + F(30.0, 6, 1);
  lines.push_back(l12);
  if (h.iflgmg == 1)
    lines.push_back(I(1, 3) + I(200107, 6) + I(14, 3) + I(6, 3) + I(30, 3) + I(0, 3) + I(12345, 5) + " " +
                    A("magnetometer set", 16) + " " + A("a forty-character description of it", 40));
  for (int j = 1; j <= h.nehem; ++j) lines.push_back(list_line(j, 4, 10));
  for (int j = 1; j <= h.ncsrc; ++j) lines.push_back(list_line(j, 4, 16));
  for (int j = 1; j <= h.njh; ++j) lines.push_back(list_line(j, 2, 6));
  for (int k = 1; k <= 24; ++k) {
    if (k == 3) lines.emplace_back();
    else if (k == 7) lines.push_back(std::string(200, 'x'));
    else lines.push_back("text block line " + std::to_string(k));
  }
  lines.push_back(sentinel);
  return join(lines);
}

// ---------------------------------------------------------------- time record

/// Value of field f (from 1, in column order) of observation entry j.
/// (j is folded so that every value fits the narrowest field, F7.2.)
inline double obs_value(int j, int f) { return (j % 97) * 100.0 + f; }

inline std::string obs_name(char kind, int j) { return A(std::string(1, kind) + "N" + std::to_string(j), 8); }

/// Entry lines for the five observation counts (nconobs, nesobs, nevobs, nmgsta, nsaobs).
inline std::vector<std::string> obs_lines(const std::array<int, 5>& n) {
  std::vector<std::string> lines;
  auto v = obs_value;
  for (int j = 1; j <= n[0]; ++j) {
    std::string a = obs_name('C', j) + I(1000 + j, 10);
    for (int f = 1; f <= 8; ++f) a += F(v(j, f), 7, 2);
    a += F(v(j, 9), 8, 3);
    for (int f = 10; f <= 12; ++f) a += E(v(j, f), 12, 4);
    std::string b(8, ' ');
    for (int f = 13; f <= 15; ++f) b += F(v(j, f), 7, 2);
    b += F(v(j, 16), 8, 3);
    for (int f = 17; f <= 19; ++f) b += F(v(j, f), 7, 2);
    b += F(v(j, 20), 8, 3);
    for (int f = 21; f <= 24; ++f) b += E(v(j, f), 12, 4);
    lines.push_back(a);
    lines.push_back(b);
  }
  for (int j = 1; j <= n[1]; ++j) {
    std::string a = obs_name('E', j) + I(2000 + j, 10);
    for (int f = 1; f <= 8; ++f) a += F(v(j, f), 7, 2);
    for (int f = 9; f <= 10; ++f) a += E(v(j, f), 12, 4);
    lines.push_back(a);
  }
  for (int j = 1; j <= n[2]; ++j) {
    std::string a = obs_name('V', j) + I(3000 + j, 10);
    for (int f = 1; f <= 10; ++f) a += F(v(j, f), 7, 2);
    for (int f = 11; f <= 14; ++f) a += E(v(j, f), 12, 4);
    lines.push_back(a);
  }
  for (int j = 1; j <= n[3]; ++j) {
    std::string a = obs_name('M', j);
    for (int f = 1; f <= 4; ++f) a += F(v(j, f), 7, 2);
    for (int grp = 0; grp < 3; ++grp) {
      const int f0 = 5 + 5 * grp;
      for (int f = f0; f < f0 + 3; ++f) a += F(v(j, f), 7, 0);
      for (int f = f0 + 3; f < f0 + 5; ++f) a += E(v(j, f), 12, 4);
    }
    lines.push_back(a);
  }
  for (int j = 1; j <= n[4]; ++j) {
    std::string a = obs_name('S', j) + I(4000 + j, 10);
    for (int f = 1; f <= 4; ++f) a += F(v(j, f), 7, 2);
    for (int f = 5; f <= 12; ++f) a += F(v(j, f), 9, 2);
    for (int f = 13; f <= 16; ++f) a += E(v(j, f), 12, 4);
    lines.push_back(a);
  }
  return lines;
}

/// Value of column i, row ith of block b (1..47) in a gridded part built on `base`.
inline double grid_value(double base, int b, int ith, int i) { return base + b * 10000.0 + ith * 100.0 + i; }
/// Value of calcrow(k, ith).
inline double calcrow_value(double base, int k, int ith) { return base + 900000.0 + k * 1000.0 + ith; }

/// Index of line `l` (0..3) of block b at row ith within grid_lines().
inline std::size_t block_line(int ith, int b, int l) {
  return static_cast<std::size_t>(8 + ith * 189 + 1 + (b - 1) * 4 + l);
}
inline std::size_t row_head_line(int ith) { return static_cast<std::size_t>(8 + ith * 189); }

/// The gridded part of a record: 5867 lines.
inline std::vector<std::string> grid_lines(double base) {
  std::vector<std::string> lines;
  for (int k = 1; k <= 2; ++k) {
    std::vector<double> v;
    for (int ith = 0; ith <= 30; ++ith) v.push_back(calcrow_value(base, k, ith));
    for (auto& l : table_lines(v, 12, 2)) lines.push_back(l);
  }
  for (int ith = 0; ith <= 30; ++ith) {
    lines.push_back(I(ith, 3) + F(ith * 5.0 / 3.0, 7, 2));
    for (int b = 1; b <= 47; ++b) {
      std::vector<double> v;
      for (int i = 0; i <= 36; ++i) v.push_back(grid_value(base, b, ith, i));
      for (auto& l : table_lines(v, 12, 2)) lines.push_back(l);
    }
  }
  return lines;
}

/// The seven parameter lines used by every generated record.
inline std::vector<std::string> param_lines() {
  return {
      F(450.0, 6, 0) + F(1.5, 6, 1) + F(-2.0, 6, 1) + F(3.5, 6, 1) + F(1.0, 7, 1) + F(2.0, 7, 1) +
          F(3.0, 7, 1) + F(4.0, 7, 1) + F(-25.0, 7, 1) + F(5.0, 7, 1) + I(7, 3),
      F(60.0, 6, 1) + F(1.0, 6, 1) + F(2.0, 6, 1) + F(35.0, 6, 1) + F(1.5, 5, 1) + F(2.5, 5, 1) + F(3.5, 5, 1),
      F(12.5, 7, 1) + F(1.0, 7, 1) + F(2.0, 7, 1) + F(3.0, 7, 1),
      F(10.0, 6, 1) + F(20.0, 6, 1) + F(30.0, 6, 1) + F(45.5, 6, 1) + F(1.0, 6, 1) + F(2.0, 6, 1) +
          F(3.0, 6, 1) + F(4.0, 7, 1) + F(5.0, 7, 1) + F(6.0, 7, 1),
      F(1.1, 6, 2) + F(2.2, 6, 2) + F(3.3, 6, 2) + F(4.4, 6, 2) + F(5.5, 6, 2) + F(6.6, 6, 2) + F(7.7, 6, 2),
      F(1.0, 7, 1) + F(2.0, 7, 1) + F(3.0, 7, 1) + F(4.0, 7, 1) + F(5.0, 7, 1) + F(6.0, 7, 1),
      F(0.1, 6, 2) + F(0.2, 6, 2) + F(0.3, 6, 2) + F(0.4, 6, 2) + F(0.5, 6, 2) + F(0.6, 6, 2) + F(0.7, 6, 2) +
          F(0.8, 6, 2),
  };
}

struct Record {
  int ntime = 1, iyear = 2001, imo = 7, ida = 14, ihr = 6, imin = 30;
  std::array<int, 5> nobs{};  // nconobs, nesobs, nevobs, nmgsta, nsaobs
  int nconsrc = 0, nescnt = 0, nevcnt = 0, neosrc2 = 0, neosrc = 0;
  int njh = 0;  // entries written in the satmobs source list
  double grid_base = 0.0;
};

inline std::string head_line(const Record& r) {
  std::string s = I(r.ntime, 4) + I(r.iyear, 5) + I(r.imo, 3) + I(r.ida, 3) + I(r.ihr, 3) + I(r.imin, 3);
  for (int n : r.nobs) s += I(n, 4);
  return s;
}

inline std::string counts_line(const Record& r) {
  return I(r.nconsrc, 5) + I(r.nescnt, 5) + I(r.nevcnt, 5) + I(r.neosrc2, 5) + I(r.neosrc, 5);
}

// Values of the generated source and index lists; `list` tells the lists apart.
inline char src_type(int list, int j) { return static_cast<char>('A' + (j + list) % 26); }
inline std::string src_code(int list, int j) { return std::string(1, static_cast<char>('a' + list)) + std::to_string(j % 10); }
inline double src_val1(int list, int j) { return list * 100.0 + j + 0.5; }
inline double src_val2(int list, int j) { return -(list * 100.0 + j); }
inline int idx_val1(int list, int j) { return list * 1000 + j; }
inline int idx_val2(int list, int j) { return list * 1000 + 100 + j; }

/// Lines of a list of n entries, `per_line` entries a line, at least one line.
template <class Entry>
std::vector<std::string> list_lines(int n, int per_line, Entry entry) {
  std::vector<std::string> lines{""};
  for (int j = 1; j <= n; ++j) {
    if (j > 1 && (j - 1) % per_line == 0) lines.emplace_back();
    lines.back() += entry(j);
  }
  return lines;
}

/// Counts line and the five lists after it: the conobs source and index lists, the eobs source
/// list, the satmobs source list and the eobs index list (value tag 1 for the conobs lists, 2 for
/// the eobs lists, 3 for the satmobs list).
inline std::vector<std::string> lists_lines(const Record& r) {
  std::vector<std::string> lines{counts_line(r)};
  auto src = [](int list) {
    return [list](int j) {
      std::string e(1, ' ');
      e += src_type(list, j);
      e += ' ';
      e += src_code(list, j);
      e += F(src_val1(list, j), 6, 1);
      e += F(src_val2(list, j), 6, 1);
      return e;
    };
  };
  auto idx = [](int list) {
    return [list](int j) { return I(idx_val1(list, j), 5) + I(idx_val2(list, j), 5); };
  };
  auto sat = [](int j) {
    return "   " + src_code(3, j) + F(src_val1(3, j), 6, 1) + F(src_val2(3, j), 6, 1);
  };
  for (auto& l : list_lines(r.nconsrc, 5, src(1))) lines.push_back(l);
  for (auto& l : list_lines(r.nconsrc + 1, 10, idx(1))) lines.push_back(l);
  for (auto& l : list_lines(r.nevcnt, 5, src(2))) lines.push_back(l);
  for (auto& l : list_lines(r.njh, 5, sat)) lines.push_back(l);
  for (auto& l : list_lines(r.neosrc + 1, 10, idx(2))) lines.push_back(l);
  return lines;
}

/// A whole time record (no sentinel).
inline std::vector<std::string> record_lines(const Record& r) {
  std::vector<std::string> lines{head_line(r)};
  for (auto& l : lists_lines(r)) lines.push_back(l);
  for (auto& l : param_lines()) lines.push_back(l);
  for (auto& l : obs_lines(r.nobs)) lines.push_back(l);
  for (auto& l : grid_lines(r.grid_base)) lines.push_back(l);
  return lines;
}

// ---------------------------------------------------------------- harness

/// One reader test: scratch input files, an in-process engine and fresh groups.
struct Harness {
  testsupport::ScratchDir dir;
  fio::Io io{std::string()};
  std::unique_ptr<veko::StorageBlocks> owned = std::make_unique<veko::StorageBlocks>();
  veko::StorageBlocks& g = *owned;
  int files = 0;

  void open(const std::string& text, int unit = 50) {
    const auto path = dir / ("in" + std::to_string(++files) + ".txt");
    testsupport::write_file(path, text);
    io.open(unit, path.string());
  }

  /// The first eight characters of the unit's next line.
  std::string next8(int unit = 50) {
    fio::Chars<8> c = fio::chars<8>("");
    int st = 0;
    io.read(unit, "(a8)", {c}, &st);
    return st == 0 ? str(c) : "<status " + std::to_string(st) + ">";
  }

  std::vector<std::string> out_lines() const { return testsupport::split_lines(io.stdout_text()); }
};

/// Runs `f`, which must end the run, and returns how it ended.
template <class Fn>
fio::RunEnd run_end(Fn&& f) {
  try {
    f();
  } catch (const fio::RunEnd& e) {
    return e;
  }
  ADD_FAILURE() << "the run did not end";
  return {-1, ""};
}

}  // namespace rdveko_fixture
