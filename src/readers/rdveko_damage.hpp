// Input damage that the readers pass over without stopping the run: how much of
// each kind, and where the first of each was. Every count is kept on a branch
// that only a failed read takes, so a clean file costs nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace veko {

enum class Damage : std::size_t {
  gridded_row,        // a gridded block that failed to read, its row set to zero
  observation_entry,  // an observation entry with a line that failed to read
  row_values,         // one of the two row-value reads that failed
  parameter_line,     // a parameter line that failed to read
  unread_records,     // NH records after the last SH time, never read
  kinds
};

/// Where a piece of damage was: file, line, the time of the pass (time of
/// times; 0 when not in a pass) and, for a gridded row, its row and block.
struct DamagePlace {
  std::array<char, 4096> file;  // the name as opened, blank-padded (a name given on the command line has no limit
                                // below the system's own)
  long line;
  int time, times;
  int row, block;  // -1 and 0 when not a gridded row
};

/// Counts per kind and the first place of each. All zero is the initial state,
/// so it may live in zero-filled storage.
struct InputDamage {
  std::array<long, static_cast<std::size_t>(Damage::kinds)> count;
  std::array<DamagePlace, static_cast<std::size_t>(Damage::kinds)> first;
  int time, times;  // the pass being read, set by the caller of the readers

  /// Adds `n` of `kind`, found in `file` at `line`; the first one's place is kept.
  void note(Damage kind, std::string_view file, long line, long n = 1, int row = -1, int block = 0);
  bool any() const;
};

/// The one standard-error line that reports `d`, with its line feed, or an empty
/// string when there is no damage, e.g.
/// "veko2quorl: damaged input: 47 gridded rows set to zero (first: nh.dat line
/// 5120, time 1 of 12, row 20, block 13); 1 NH record after the last SH time not read
/// (first: nh.dat line 801)".
std::string damage_line(const InputDamage& d);

}  // namespace veko
