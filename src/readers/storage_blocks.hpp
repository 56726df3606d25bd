// The storage blocks that the hemisphere file readers fill.
//
// Each block is a plain struct whose members keep the names, capacities and
// declared order of the analysis files' tables. Arrays that the file indexes
// from 1 are stored from 0: entry j lives at [j - 1]. The solution grids are
// indexed from 0 in both directions, element (i, ith) at [grid_at(i, ith)].
//
// A run allocates one StorageBlocks (about 0.9 MB) on the heap and hands it to every
// reader; values stay there from one record to the next, whichever hemisphere
// wrote them.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "fio/fio.hpp"
#include "readers/rdveko_damage.hpp"

namespace veko {

/// Limits of the observation counts and source lists, and the time entries of timval.
inline constexpr int max_times = 288;        // time entries of timval
inline constexpr int max_srcs = 25;          // source and index list entries
inline constexpr int max_conobs = 20000;     // conobs, es and ev entries
inline constexpr int max_stations = 300;     // magnetometer stations
inline constexpr int max_satobs = 2000;      // satellite entries
inline constexpr int timval_slots = 56;

/// Solution grid sizes: columns 0..36 in magnetic local time, rows 0..54 in colatitude.
inline constexpr int grid_cols = 37;
inline constexpr int grid_rows = 55;
/// Highest row a time record fills (colatitude 50 degrees).
inline constexpr int ithtrns = 30;

using Grid = std::array<double, grid_cols * grid_rows>;

/// Index of element (i, ith) of a solution grid.
constexpr std::size_t grid_at(int i, int ith) {
  return static_cast<std::size_t>(i + grid_cols * ith);
}

template <std::size_t N>
using Dbl = std::array<double, N>;
template <std::size_t N>
using Int = std::array<int, N>;
template <std::size_t L, std::size_t N>
using Text = std::array<fio::Chars<L>, N>;

struct Botlat {
  double botlat = 0.0;  // bottom latitude of the solution grid, degrees
};

/// The timval slots that carry a name; the others are known by number only.
namespace timval_slot {
enum Named : int {
  bx = 1,
  by = 2,
  bz = 3,
  sa = 4,  // filled by nothing: stays 0
  dst = 5,
  potdif = 12,
  hp = 15,
  cdmn5 = 19,
  cdmn6 = 20,
  runhr = 21,  // hours since 00:00 of the day of time entry 1
  sqj = 30,
  eqb0 = 51,
  vsw = 52,
};
}  // namespace timval_slot

/// A named slot and its name.
struct NamedSlot {
  std::string_view name;
  int slot;
};

/// The named slots of the parameter lines, by slot; runhr, the record's time, is
/// not among them.
inline constexpr std::array<NamedSlot, 12> parameter_slots{{
    {"bx", timval_slot::bx},
    {"by", timval_slot::by},
    {"bz", timval_slot::bz},
    {"sa", timval_slot::sa},
    {"dst", timval_slot::dst},
    {"potdif", timval_slot::potdif},
    {"hp", timval_slot::hp},
    {"cdmn5", timval_slot::cdmn5},
    {"cdmn6", timval_slot::cdmn6},
    {"sqj", timval_slot::sqj},
    {"eqb0", timval_slot::eqb0},
    {"vsw", timval_slot::vsw},
}};

/// Per-time parameters: 288 time entries x 56 slots, the time entry varying fastest.
struct Timval {
  std::array<double, max_times * timval_slots> val{};

  /// Entry `n` (1..288) of slot `slot` (1..56).
  double& at(int n, int slot) { return val[static_cast<std::size_t>((n - 1) + max_times * (slot - 1))]; }
  double at(int n, int slot) const {
    return val[static_cast<std::size_t>((n - 1) + max_times * (slot - 1))];
  }
};

// The record's counts and its source and index lists. The observation entries
// themselves are checked as they are read and not kept: nothing reads them.
struct Conobs {
  int nconsrc = 0;
  Int<max_srcs> conidx1{}, conidx2{};
  Dbl<max_srcs> conval1{}, conval2{};
  int nconobs = 0;
  Text<1, max_srcs> contyp{};
  Text<2, max_srcs> concod{};
};

struct Eobs {
  int neosrc = 0, neosrc2 = 0;
  Int<max_srcs> eoidx1{}, eoidx2{};
  Dbl<max_srcs> eoval1{}, eoval2{};
  int nesobs = 0;
  int nevobs = 0;
  Text<2, max_srcs> eocod{};
  Text<1, max_srcs> eotyp{};
};

struct Escnt {
  int nescnt = 0;
};

struct Evcnt {
  int nevcnt = 0;  // length of the eobs source list
};

struct Satmobs {
  int nsaobs = 0;
  Dbl<max_srcs> satval1{}, satval2{};
  Text<2, max_srcs> satcod{};
};

struct Mgcoord {
  int nmgsta = 0;
};

struct Calc {
  std::array<Grid, 38> array{};   // calc array k is array[k - 1]
  Dbl<2 * grid_rows> calcrow{};    // (2, 0:54): element (k, ith) at [(k - 1) + 2 * ith]

  /// The electric potential, calc array 9.
  Grid& clpot() { return array[9 - 1]; }
  const Grid& clpot() const { return array[9 - 1]; }
};

struct Parflux {
  Grid pfekev{};  // electron mean energy
  Grid pfeflx{};  // electron energy flux
};

struct Conduc {
  std::array<Grid, 7> array{};  // conduc array k is array[k - 1]
};

struct Err {
  Grid grid{};
};

/// Every storage block of the readers. Heap-allocate it once per run.
struct StorageBlocks {
  Botlat botlat;
  Timval timval;
  Conobs conobs;
  Eobs eobs;
  Escnt escnt;
  Evcnt evcnt;
  Satmobs satmobs;
  Mgcoord mgcoord;
  Calc calc;
  Parflux parflux;
  Conduc conduc;
  Err err;
  InputDamage damage;  // what the readers passed over; not a block of the file format
  bool quiet;          // no header or record echoes on standard output; not a block of the file format
};

struct FreeStorageBlocks {
  void operator()(StorageBlocks* g) const;
};
using StorageBlocksPtr = std::unique_ptr<StorageBlocks, FreeStorageBlocks>;

/// A StorageBlocks in its initial state (all zero), on fresh pages
/// from the system that nothing writes beforehand: the parts a run never
/// reaches (the grid rows below row 30, the time entries not in the file) then
/// cost neither time nor memory.
StorageBlocksPtr new_storage_blocks();

}  // namespace veko
