// The converter's records in memory: a pair of hemisphere files, with the magnetic
// coordinate file, turned into the times of vekovol.nc (the time, the four cusp
// values and the three gridded fields on their output grids). The converter writes
// each time to vekovol.nc; the Python module hands it to numpy. Both call this code.
//
// Nothing here ends the process: a stop or a failed statement throws fio::RunEnd
// carrying the converter's text, and where() says where the reading was.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/remap.hpp"
#include "grids/geo_mapping.hpp"
#include "grid_layout/grid_layout.hpp"
#include "grids/magnetic_grid.hpp"
#include "fio/fio.hpp"
#include "readers/rdveko.hpp"
#include "readers/storage_blocks.hpp"

namespace pipeline {

/// One time of vekovol.nc.
struct TimeRecord {
  veko::RecordHead nh;          // head of the NH record: date, time and parameters
  veko::RecordHead sh;          // head of the SH record
  long nh_line = 0, sh_line = 0;  // lines of the two record heads in their files
  double ftime = 0.0;     // fractional day of year of the NH record
  Cusp north{}, south{};  // colatitude and longitude from noon, radians
  std::array<double, grid_layout::geo_lons * grid_layout::geo_lats> ekev{}, eflx{};  // geographic grid, longitude fastest
  std::array<double, grid_layout::mag_lons * grid_layout::mag_lats> poten{};         // output magnetic grid, longitude fastest
};

/// Where a pair's reading is, for the notice of a stop and the hints after a failure.
enum class PairStep { none, open_nh, open_sh, header_nh, header_sh, record_nh, record_sh, compare };

class PairRecords {
 public:
  static constexpr int unit_nh = 50;
  static constexpr int unit_sh = 51;
  static constexpr std::string_view default_coord = "QWAN.data.magdat.nc";

  /// Start-up: reads the coordinate file `coord`, checks its coordinates and
  /// builds the tables of the geographic and magnetic output grids.
  explicit PairRecords(fio::Io& io, std::string_view coord = default_coord);
  ~PairRecords();
  PairRecords(const PairRecords&) = delete;
  PairRecords& operator=(const PairRecords&) = delete;

  /// Threads that parse the pair: with 1, next() reads the NH record and then
  /// the SH record; with 2 (the default where the machine has two cores or
  /// more; more counts as 2), a thread of its own parses the SH record of a time
  /// while this one parses the NH record. The records, the lines on unit 6 and
  /// their order, the damage counted and every failure are the same: the SH
  /// record's lines follow the NH record's, and a failure in the NH record
  /// stands before anything the SH record met.
  void set_threads(int n);
  int threads() const { return threads_; }
  /// With 2 threads, whether each hemisphere has a thread of its own that reads
  /// its record of the next time while the caller computes and writes this one
  /// (off by default). The records, lines, damage and failures stay those of one
  /// thread, each in its place. Only for a caller that leaves the units alone
  /// between two next() calls: they stand a time ahead of it. where(), open(),
  /// seek() and finish() wait for the readers first.
  void set_read_ahead(bool on);
  /// The default count of set_threads.
  static int default_threads();

  /// Opens `nh` on unit 50 and `sh` on unit 51 and reads both headers; the SH
  /// header's values stand for the pair.
  void open(fio::Io& io, std::string_view nh, std::string_view sh);

  /// Reads the next time of the open pair: the NH record, the SH record, the NH/SH
  /// time test, the rotation of both hemispheres and the interpolation onto the
  /// output grids. The result stays in record() until the next call.
  const TimeRecord& next(fio::Io& io);

  /// Ends the reading of the last pair: NH records after its last SH time, when
  /// every SH time was read, are counted as damage (open() does the same for the
  /// pair before, unless the new pair's NH file is that very file and goes on).
  void finish(const fio::Io& io);

  /// Input damage the readers passed over so far, and where the first of each kind was.
  const veko::InputDamage& damage() const { return groups_->damage; }
  /// Leaves out the header and record echoes on standard output (the messages stay).
  void set_quiet(bool quiet) { groups_->quiet = quiet; }
  /// Forgets the damage counted so far, before a new pass over the pair from its first time.
  void clear_damage() { groups_->damage = veko::InputDamage{}; }
  /// Whether the last open() kept the file already open on the unit, and its place,
  /// because the name was that very file (the same name, a link).
  bool nh_continued() const { return nh_continued_; }
  bool sh_continued() const { return sh_continued_; }

  /// Starts the following reads at time `pass` (from 1) of the open pair, whose NH
  /// and SH records begin at the given byte offsets after the given numbers of lines.
  void seek(fio::Io& io, int pass, long long nh_offset, long nh_lines, long long sh_offset, long sh_lines);

  const veko::FileHeader& header() const { return header_; }
  /// The NH header of the open pair (header() holds the SH one).
  const veko::FileHeader& nh_header() const { return nh_header_; }
  const TimeRecord& record() const { return rec_; }
  /// Times of the open pair (the SH header's numtot).
  int numtot() const { return header_.numtot; }
  /// The time last read or being read, from 1.
  int pass() const { return pass_; }
  /// The step of the pair being read; after a failure, the step it happened in.
  PairStep step() const { return step_; }
  /// Lines of the NH and SH record heads of the time last read or being read.
  long nh_head_line() const { return nh_head_; }
  long sh_head_line() const { return sh_head_; }

  /// Latitudes of the output magnetic grid, radians, south to north.
  const std::array<double, grid_layout::mag_lats>& mag_latitudes() const { return ylatm_; }

  /// Where the reading was, for the notice of a stop without a code: " while
  /// reading nh.dat at line 12 (time 1 of 288)" and the like; empty outside a pair.
  std::string where(const fio::Io& io) const;

 private:
  struct Reader;
  Reader& reader(std::unique_ptr<Reader>& r, fio::Io& io, int unit, int* ida0);
  /// Waits until no reader reads, dropping any record read ahead.
  void settle() const;
  /// Takes the record a reader has read: its lines, its damage and its head, or its failure.
  void take(Reader& r, fio::Io& io, PairStep step);
  const TimeRecord& next_ahead(fio::Io& io);
  /// The NH/SH time test of the records read; a stop when they differ.
  void compare_times(fio::Io& io);
  /// The output grids from the two-hemisphere grids of the time.
  const TimeRecord& interpolate();
  void remap(Hemisphere h, const veko::StorageBlocks& g, const veko::RecordHead& head);
  /// NH records the open pair left after its last SH time (0 unless all were read).
  long unread_nh(const fio::Io& io, long& line, std::string& file) const;

  veko::StorageBlocksPtr groups_ = veko::new_storage_blocks();
  std::array<double, grid_layout::geo_lons * grid_layout::geo_lats> alatm_{}, alonm_{};
  std::array<double, grid_layout::hemi_rows> hlat_{};
  std::array<double, grid_layout::mag_lats> ylatm_{};
  grids::GeoMapping to_geo_;   // two-hemisphere grid -> geographic grid
  grids::AterpTables to_mag_;  // two-hemisphere grid -> output magnetic grid

  // Rewritten in every pass.
  std::array<double, grid_layout::hemi_cols * grid_layout::hemi_rows> hekev_{}, heflx_{}, hpot_{};
  TimeRecord rec_;
  veko::RecordHead head_;  // head of the record last read, either hemisphere

  veko::FileHeader header_, nh_header_;
  int ida0_ = 0;  // day of the record whose ntime is 1
  bool pair_open_ = false;  // from open() until finish()
  PairStep step_ = PairStep::none;
  int pass_ = 0;
  long nh_head_ = 0, sh_head_ = 0;  // lines of the record heads of the current pass
  int nh_numtot_ = 0;                // the NH header's count of the open pair
  bool nh_continued_ = false, sh_continued_ = false;
  int threads_ = default_threads();
  bool read_ahead_ = false;
  // With 2 threads, made by the first next(): the SH reader, and the NH one when reading ahead.
  std::unique_ptr<Reader> nh_reader_, sh_reader_;
};

/// Fractional day of year of a date and time: January 1 at 00:00 is 1.0. Every
/// year divisible by 4 is a leap year. The arguments are not validated.
double fday(int iyear, int imo, int ida, int ihr, int imin);

/// The hundredth of a day a fractional day falls in, for the NH/SH time test: the
/// two records of a time must fall in the same one.
int time_bin(double ftime);

}  // namespace pipeline
