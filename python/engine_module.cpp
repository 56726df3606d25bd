// veko._engine: the compiled part of the Python package. It reads hemisphere files
// through the converter's own code: a pair into the times of vekovol.nc
// (PairRecords, as the converter computes them) and a single file into its 47
// gridded fields, record dates and parameters (rdtveko, rd1veko).
//
// Every file object owns its format engine, so one broken file disturbs no other;
// failures raise veko.errors.VekoError built from facts (kind, file, line, unit and
// the converter's text), never from parsing the text. What the engine writes as
// the converter would is kept only for the part being read, for a stop's reason.
// Parsing runs without the GIL, one call at a time per file object.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grids/magnetic_grid.hpp"
#include "output/output_file.hpp"
#include "pipeline/pair_records.hpp"
#include "readers/rdveko.hpp"
#include "readers/storage_blocks.hpp"

namespace py = pybind11;

namespace {

/// The kinds of input damage, in the order of veko::Damage.
constexpr const char* damage_names[] = {"gridded_rows_zeroed", "observation_entries_unread", "row_value_lists_unread",
                                        "parameter_lines_unread", "nh_records_unread"};
static_assert(std::size(damage_names) == static_cast<std::size_t>(veko::Damage::kinds));

/// A failure of the engine, as facts: `kind` is "missing" or "unreadable" when a
/// file could not be opened, else "stop" or "io" (a stop, or a failed statement);
/// `what` says in plain words what went wrong and where; `message` is the
/// converter's own text: for a failed statement its report, for a stop what the
/// converter wrote while reading the failing part (a stop gives its reason there)
/// and then the stop's own text.
struct VekoFailure {
  std::string kind, what, file;
  long line = 0;
  int unit = 0, error = 0;
  std::string message;
};

/// What the reading was doing, for the plain words of a failure.
enum class Phase { coord, open, header, record, compare };

struct Place {
  Phase phase;
  int unit;
  std::string file;       // the file being read (the name given, for an open)
  long line;              // its line, when no failed statement names one
  std::string time;       // " (time 5 of 288)" in a record, else empty
  std::string other;      // for a comparison: " and sh.dat line 40"
};

VekoFailure make_failure(const fio::RunEnd& end, const fio::Io& io, const Place& at, const std::string& notice_where) {
  VekoFailure f;
  f.file = at.file;
  f.unit = end.error != 0 && end.unit > 0 ? end.unit : at.unit;
  f.line = end.line > 0 ? end.line : at.line;
  f.error = end.error;
  std::string err = end.text;
  if (end.notice) err.insert(err.size() - 1, notice_where);
  f.message = end.exit_status == fio::exit_stop ? io.stdout_text() + err : err;
  while (!f.message.empty() && f.message.back() == '\n') f.message.pop_back();
  const std::string place = f.file + " line " + std::to_string(f.line);
  if (end.error == fio::err::file_not_found || end.error == fio::err::invalid_file_name) {
    f.kind = "missing";
    f.what = "no such file: " + f.file;
    f.line = 0;
    return f;
  }
  if (end.error == fio::err::cannot_open) {
    f.kind = "unreadable";
    f.what = "cannot open for reading: " + f.file;
    f.line = 0;
    return f;
  }
  f.kind = end.exit_status == fio::exit_stop ? "stop" : "io";
  const bool ends = end.error == fio::err::past_end_of_file || end.error == fio::err::after_end_of_file;
  switch (at.phase) {
    case Phase::coord: f.what = "not a usable coordinate file: " + f.file; f.line = 0; break;
    case Phase::open: f.what = "cannot open: " + f.file; break;
    case Phase::header: f.what = "not a hemisphere file: " + place; break;
    case Phase::record:
      f.what = (ends ? "the file ends inside a record: " : "damaged record: ") + place + at.time;
      break;
    case Phase::compare: f.what = "NH and SH times differ: " + place + at.other + at.time; break;
  }
  return f;
}
/// A numpy array that takes over `v` (no copy) with the given shape.
template <class T>
py::array_t<T> to_numpy(std::vector<T>&& v, std::vector<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(v));
  py::capsule free_it(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), free_it);
}

/// The storage of a large result array: fresh pages from the system, aligned to and
/// advised for huge pages, and populated in one call before they are filled. Page
/// faults taken one by one while filling cost more than the parsing on some
/// virtual machines; the numpy array that takes the pages unmaps them.
class Pages {
 public:
  explicit Pages(std::size_t doubles) : bytes_(std::max<std::size_t>(doubles, 1) * sizeof(double)) {
    constexpr std::size_t huge = std::size_t{2} << 20;
    // Map a huge page more than asked, then give back what lies outside the
    // aligned part, so that every 2 MB of the array can be one huge page.
    const std::size_t mapped = bytes_ + huge;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + huge - 1) & ~(huge - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    const std::uintptr_t end = aligned + bytes_;
    if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
    data_ = reinterpret_cast<double*>(aligned);
    ::madvise(data_, bytes_, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    ::madvise(data_, bytes_, MADV_POPULATE_WRITE);  // an older kernel refuses it: pages then fault in as filled
#endif
  }
  Pages(Pages&& o) noexcept : data_(std::exchange(o.data_, nullptr)), bytes_(o.bytes_) {}
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() {
    if (data_) ::munmap(data_, bytes_);
  }
  double* data() { return data_; }

  /// A numpy array of `shape` over these pages, which it then owns.
  py::array_t<double> to_numpy(std::vector<py::ssize_t> shape) && {
    auto* owned = new Pages(std::move(*this));
    py::capsule free_it(owned, [](void* p) { delete static_cast<Pages*>(p); });
    return py::array_t<double>(shape, owned->data(), free_it);
  }

 private:
  double* data_ = nullptr;
  std::size_t bytes_;
};

// Record dates as (year, month, day, hour, minute) rows.
using Dates = std::vector<int>;

void add_date(Dates& d, const veko::RecordHead& h) { d.insert(d.end(), {h.iyear, h.imo, h.ida, h.ihr, h.imin}); }

constexpr auto damage_kinds = static_cast<std::size_t>(veko::Damage::kinds);
using Counts = std::array<long, damage_kinds>;

/// Adds the damage counted since `before` to the row of a record and moves `before` on.
void add_damage(std::vector<std::int64_t>& rows, std::size_t row, const veko::InputDamage& d, Counts& before) {
  for (std::size_t k = 0; k < damage_kinds; ++k) {
    rows[row * damage_kinds + k] += d.count[k] - before[k];
    before[k] = d.count[k];
  }
}

/// What a whole pass over a file passed over: the converter's damage line (without
/// its line end, empty when clean) and the count of each kind.
py::dict damage_dict(const veko::InputDamage& d) {
  py::dict counts;
  for (std::size_t k = 0; k < damage_kinds; ++k) counts[damage_names[k]] = d.count[k];
  std::string line = veko::damage_line(d);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  py::dict out;
  out["line"] = line;
  out["counts"] = counts;
  return out;
}

std::string label_text(const veko::FileHeader& h) {
  return std::string(fio::trimmed(std::string_view(h.label.data(), h.label.size())));
}

/// Where each record of a file starts: its byte offset and the lines before it.
struct RecordStart {
  long long offset;
  long lines;
};

/// A range of records being read: where it has to start and what comes back.
/// Records before `first` (from `start` on) are read and dropped: that is how a
/// file that cannot seek gets to `first`.
struct Range {
  int start, first, last;
  std::size_t n() const { return static_cast<std::size_t>(last - first); }
};

/// Held by every netCDF call of this module: the GIL no longer orders them.
std::mutex netcdf_mutex;

/// Throws what a read of a closed file raises.
[[noreturn]] void closed() { throw py::value_error("read of a closed veko file"); }

// ------------------------------------------------------------------ a pair

class PairFile {
 public:
  /// `threads`: 2 parses the SH record of each time in a thread of its own, 1 in
  /// the caller's thread (for callers that already run one read per core), 0 the
  /// default of the machine.
  PairFile(std::string nh, std::string sh, std::string coord, bool seekable, int threads)
      : nh_(std::move(nh)), sh_(std::move(sh)), coord_(std::move(coord)), seekable_(seekable) {
    // The coordinate file and both headers are read without the GIL; a failure
    // leaves as a VekoFailure, which becomes a Python exception once it is held again.
    py::gil_scoped_release unlocked;
    guarded([&] {
      {
        // The netCDF library is not thread-safe: coordinate files are read one at a time.
        std::lock_guard<std::mutex> lock(netcdf_mutex);
        records_ = std::make_unique<pipeline::PairRecords>(*io_, coord_);
      }
      if (threads > 0) records_->set_threads(threads);
      io_->clear_stdout_text();  // the coordinate file is read: its report is not the pair's
      records_->open(*io_, nh_, sh_);
    });
    io_->clear_stdout_text();
  }

  int numtot() const { return records_->numtot(); }
  int next() const { return next_; }

  /// Reads times `first`..`last` - 1 (from 0): dates, ftime, the four cusp values,
  /// the damage counted in each time, where each time starts (NH offset, NH lines,
  /// SH offset, SH lines) and, with `grids`, ekev, eflx and poten.
  py::dict read(int first, int last, bool grids) {
    const auto n = static_cast<std::size_t>(std::max(last - first, 0));
    Dates dates;
    std::vector<double> ftime, cusps;
    std::vector<std::int64_t> damage_rows(n * damage_kinds), starts;
    constexpr std::size_t geo = grid_layout::geo_lons * grid_layout::geo_lats, mag = grid_layout::mag_lons * grid_layout::mag_lats;
    Pages ekev(grids ? n * geo : 0), eflx(grids ? n * geo : 0), poten(grids ? n * mag : 0);
    veko::InputDamage damage{};
    bool whole = false;  // a pass over every time, whose damage is the pair's
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!io_) closed();
      if (first < 0 || last > numtot() || first > last) throw py::index_error("times out of range");
      dates.reserve(5 * n);
      ftime.reserve(n);
      cusps.reserve(4 * n);
      starts.reserve(4 * n);
      guarded([&] {
        const int start = position(first);
        // A pass from the first time counts the pair's damage afresh.
        if (start == 0) records_->clear_damage();
        Counts before = records_->damage().count;
        for (int t = start; t < last; ++t) {
          io_->clear_stdout_text();
          const long long nh_offset = io_->unit_offset(unit_nh), sh_offset = io_->unit_offset(unit_sh);
          const long nh_lines = io_->unit_records(unit_nh), sh_lines = io_->unit_records(unit_sh);
          if (t == static_cast<int>(index_.size())) index_.push_back({nh_offset, nh_lines, sh_offset, sh_lines});
          next_ = -1;
          const pipeline::TimeRecord& r = records_->next(*io_);
          next_ = t + 1;
          if (t < first) {
            before = records_->damage().count;
            continue;
          }
          const auto k = static_cast<std::size_t>(t - first);
          starts.insert(starts.end(), {nh_offset, nh_lines, sh_offset, sh_lines});
          add_date(dates, r.nh);
          ftime.push_back(r.ftime);
          cusps.insert(cusps.end(), {r.north.colat, r.north.lon, r.south.colat, r.south.lon});
          add_damage(damage_rows, k, records_->damage(), before);
          if (grids) {
            std::copy(r.ekev.begin(), r.ekev.end(), ekev.data() + k * geo);
            std::copy(r.eflx.begin(), r.eflx.end(), eflx.data() + k * geo);
            std::copy(r.poten.begin(), r.poten.end(), poten.data() + k * mag);
          }
        }
        if (last == numtot() && start == 0) {
          // NH records after the last SH time count in the last time.
          records_->finish(*io_);
          if (n > 0) add_damage(damage_rows, n - 1, records_->damage(), before);
          damage = records_->damage();
          whole = first == 0;
        }
      });
      io_->clear_stdout_text();
    }
    const auto ns = static_cast<py::ssize_t>(n);
    py::dict d;
    d["date"] = to_numpy(std::move(dates), {ns, 5});
    d["ftime"] = to_numpy(std::move(ftime), {ns});
    d["cusps"] = to_numpy(std::move(cusps), {ns, 4});
    d["damage_rows"] = to_numpy(std::move(damage_rows), {ns, static_cast<py::ssize_t>(damage_kinds)});
    d["starts"] = to_numpy(std::move(starts), {ns, 4});
    if (grids) {
      d["ekev"] = std::move(ekev).to_numpy({ns, grid_layout::geo_lats, grid_layout::geo_lons});
      d["eflx"] = std::move(eflx).to_numpy({ns, grid_layout::geo_lats, grid_layout::geo_lons});
      d["poten"] = std::move(poten).to_numpy({ns, grid_layout::mag_lats, grid_layout::mag_lons});
    }
    if (whole) d["damage"] = damage_dict(damage);
    return d;
  }

  /// Latitudes of the output magnetic grid in radians, south to north.
  std::vector<double> mag_latitudes() const {
    return {records_->mag_latitudes().begin(), records_->mag_latitudes().end()};
  }

  py::tuple labels() const {
    return py::make_tuple(label_text(records_->nh_header()), label_text(records_->header()));
  }

  /// Takes where times start, as read() gave them for the same files (rows of NH
  /// offset, NH lines, SH offset, SH lines), so that reads may start anywhere.
  void set_index(py::array_t<long long, py::array::c_style | py::array::forcecast> a) {
    if (a.ndim() != 2 || a.shape(1) != 4 || a.shape(0) > numtot()) throw py::value_error("not an index of this pair");
    std::lock_guard<std::mutex> lock(mutex_);
    index_.clear();
    auto v = a.unchecked<2>();
    for (py::ssize_t k = 0; k < a.shape(0); ++k) index_.push_back({v(k, 0), static_cast<long>(v(k, 1)), v(k, 2),
                                                                   static_cast<long>(v(k, 3))});
  }

  /// Closes the files and frees the engine; a later read raises.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.reset();
    io_.reset();
  }

 private:
  static constexpr int unit_nh = pipeline::PairRecords::unit_nh;
  static constexpr int unit_sh = pipeline::PairRecords::unit_sh;

  struct TimeStart {
    long long nh_offset;
    long nh_lines;
    long long sh_offset;
    long sh_lines;
  };

  /// Puts the units where time `first` starts, by seeking to it when its place is
  /// known, else by reading on from where they are; returns the time the reading
  /// starts with.
  int position(int first) {
    if (first == next_) return first;
    if (seekable_ && first < static_cast<int>(index_.size())) {
      const TimeStart& s = index_[static_cast<std::size_t>(first)];
      records_->seek(*io_, first + 1, s.nh_offset, s.nh_lines, s.sh_offset, s.sh_lines);
      next_ = first;
      return first;
    }
    if (next_ >= 0 && first > next_) return next_;
    throw py::index_error("time " + std::to_string(first + 1) + " cannot be reached from here");
  }

  Place place() const {
    const pipeline::PairStep step = records_ ? records_->step() : pipeline::PairStep::none;
    const std::string time = records_ ? " (time " + std::to_string(records_->pass()) + " of " +
                                            std::to_string(numtot()) + ")"
                                      : std::string();
    auto on = [&](Phase p, int unit, const std::string& name, std::string t = {}) {
      return Place{p, unit, io_->unit_records(unit) > 0 ? std::string(io_->unit_name(unit)) : name,
                   io_->unit_records(unit), std::move(t), {}};
    };
    switch (step) {
      case pipeline::PairStep::none: return Place{Phase::coord, 0, coord_, 0, {}, {}};
      case pipeline::PairStep::open_nh: return Place{Phase::open, unit_nh, nh_, 0, {}, {}};
      case pipeline::PairStep::open_sh: return Place{Phase::open, unit_sh, sh_, 0, {}, {}};
      case pipeline::PairStep::header_nh: return on(Phase::header, unit_nh, nh_);
      case pipeline::PairStep::header_sh: return on(Phase::header, unit_sh, sh_);
      case pipeline::PairStep::record_nh: return on(Phase::record, unit_nh, nh_, time);
      case pipeline::PairStep::record_sh: return on(Phase::record, unit_sh, sh_, time);
      case pipeline::PairStep::compare:
        return Place{Phase::compare, unit_nh, std::string(io_->unit_name(unit_nh)), records_->nh_head_line(), time,
                     " and " + std::string(io_->unit_name(unit_sh)) + " line " +
                         std::to_string(records_->sh_head_line())};
    }
    return Place{Phase::coord, 0, coord_, 0, {}, {}};
  }

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const fio::RunEnd& end) {
      next_ = -1;  // the units' places are unknown: the next read seeks, or starts again
      throw make_failure(end, *io_, place(), records_ ? records_->where(*io_) : std::string());
    }
  }

  std::string nh_, sh_, coord_;
  bool seekable_;
  std::unique_ptr<fio::Io> io_ = std::make_unique<fio::Io>(std::string());
  std::unique_ptr<pipeline::PairRecords> records_;
  std::vector<TimeStart> index_;
  int next_ = 0;  // the time (from 0) the units are at; -1 when unknown
  std::mutex mutex_;
};

// ------------------------------------------------------------------ one hemisphere file

/// The 47 gridded fields of a record, named after their storage grid and position.
struct FieldRef {
  std::string name;
  veko::Grid& (*grid)(veko::StorageBlocks&, int);
  int k;
};

std::vector<FieldRef> field_table() {
  std::vector<FieldRef> t;
  for (int k = 1; k <= 38; ++k) {
    if (k == 3) continue;  // calc array 3 is filled by no record
    char name[8];
    std::snprintf(name, sizeof name, "calc%02d", k);
    t.push_back({name, [](veko::StorageBlocks& g, int j) -> veko::Grid& { return g.calc.array[static_cast<std::size_t>(j - 1)]; }, k});
  }
  t.push_back({"pfekev", [](veko::StorageBlocks& g, int) -> veko::Grid& { return g.parflux.pfekev; }, 0});
  t.push_back({"pfeflx", [](veko::StorageBlocks& g, int) -> veko::Grid& { return g.parflux.pfeflx; }, 0});
  for (int k = 1; k <= 7; ++k)
    t.push_back({"conduc" + std::to_string(k),
                 [](veko::StorageBlocks& g, int j) -> veko::Grid& { return g.conduc.array[static_cast<std::size_t>(j - 1)]; }, k});
  t.push_back({"err", [](veko::StorageBlocks& g, int) -> veko::Grid& { return g.err.grid; }, 0});
  return t;
}

const std::vector<FieldRef>& fields() {
  static const std::vector<FieldRef> t = field_table();
  return t;
}

constexpr int rows = veko::ithtrns + 1;  // rows a record fills
constexpr int cols = veko::grid_cols;
constexpr int timval_slots = veko::timval_slots;

class HemisphereFile {
 public:
  HemisphereFile(std::string path, bool seekable) : path_(std::move(path)), seekable_(seekable) {
    py::gil_scoped_release unlocked;  // the header is read without the GIL, as the records are
    guarded([&] {
      phase_ = Phase::open;
      io_->open(unit, path_);
      phase_ = Phase::header;
      veko::rdtveko(*io_, *groups_, unit, 0, header_);
    });
    io_->clear_stdout_text();
  }

  const veko::FileHeader& header() const { return header_; }
  int next() const { return next_; }

  /// Reads records `first`..`last` - 1 (from 0): dates, ntime, the parameters
  /// (the record's 56 timval slots and isw), the damage counted in each record,
  /// where each starts (offset, lines) and, with `grids`, the 47 fields.
  py::dict read(int first, int last, bool grids) {
    const auto n = static_cast<std::size_t>(std::max(last - first, 0));
    const std::size_t per_record = fields().size() * rows * cols;
    Dates dates;
    std::vector<int> ntime, isw;
    std::vector<double> parms;
    std::vector<std::int64_t> damage_rows(n * damage_kinds), starts;
    Pages values(grids ? n * per_record : 0);
    veko::InputDamage damage{};
    bool whole = false;  // a pass over every record, whose damage is the file's
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!io_) closed();
      if (first < 0 || last > header_.numtot || first > last) throw py::index_error("records out of range");
      dates.reserve(5 * n);
      parms.reserve(n * timval_slots);
      starts.reserve(2 * n);
      guarded([&] {
        const int start = position(first);
        if (start == 0) groups_->damage = veko::InputDamage{};
        Counts before = groups_->damage.count;
        phase_ = Phase::record;
        for (int t = start; t < last; ++t) {
          io_->clear_stdout_text();
          const long long offset = io_->unit_offset(unit);
          const long lines = io_->unit_records(unit);
          if (t == static_cast<int>(index_.size())) index_.push_back({offset, lines});
          pass_ = t + 1;
          next_ = -1;
          groups_->damage.time = pass_;
          groups_->damage.times = header_.numtot;
          veko::rd1veko(*io_, *groups_, unit, header_.njh, ida0_, head_);
          next_ = t + 1;
          if (t < first) {
            before = groups_->damage.count;
            continue;
          }
          const auto k = static_cast<std::size_t>(t - first);
          starts.insert(starts.end(), {offset, lines});
          add_date(dates, head_);
          ntime.push_back(head_.ntime);
          isw.push_back(head_.isw);
          add_damage(damage_rows, k, groups_->damage, before);
          for (int slot = 1; slot <= timval_slots; ++slot) parms.push_back(groups_->timval.at(head_.ntime, slot));
          if (!grids) continue;
          double* out = values.data() + k * per_record;
          for (const FieldRef& f : fields()) {
            // Rows 0..30 are the first values of the grid, column fastest.
            const veko::Grid& g = f.grid(*groups_, f.k);
            out = std::copy_n(g.data(), rows * cols, out);
          }
        }
        if (start == 0 && first == 0 && last == header_.numtot) {
          damage = groups_->damage;
          whole = true;
        }
      });
      io_->clear_stdout_text();
    }
    const auto ns = static_cast<py::ssize_t>(n);
    py::dict d;
    d["date"] = to_numpy(std::move(dates), {ns, 5});
    d["ntime"] = to_numpy(std::move(ntime), {ns});
    d["isw"] = to_numpy(std::move(isw), {ns});
    d["timval"] = to_numpy(std::move(parms), {ns, timval_slots});
    d["damage_rows"] = to_numpy(std::move(damage_rows), {ns, static_cast<py::ssize_t>(damage_kinds)});
    d["starts"] = to_numpy(std::move(starts), {ns, 2});
    if (grids)
      d["fields"] = std::move(values).to_numpy({ns, static_cast<py::ssize_t>(fields().size()), rows, cols});
    if (whole) d["damage"] = damage_dict(damage);
    return d;
  }

  /// Takes where records start, as read() gave them for the same file (rows of
  /// offset and lines), so that reads may start anywhere.
  void set_index(py::array_t<long long, py::array::c_style | py::array::forcecast> a) {
    if (a.ndim() != 2 || a.shape(1) != 2 || a.shape(0) > header_.numtot)
      throw py::value_error("not an index of this file");
    std::lock_guard<std::mutex> lock(mutex_);
    index_.clear();
    auto v = a.unchecked<2>();
    for (py::ssize_t k = 0; k < a.shape(0); ++k) index_.push_back({v(k, 0), static_cast<long>(v(k, 1))});
  }

  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    groups_.reset();
    io_.reset();
  }

 private:
  static constexpr int unit = 50;

  int position(int first) {
    if (first == next_) return first;
    if (seekable_ && first < static_cast<int>(index_.size())) {
      const RecordStart& s = index_[static_cast<std::size_t>(first)];
      io_->seek(unit, s.offset, s.lines);
      next_ = first;
      return first;
    }
    if (next_ >= 0 && first > next_) return next_;
    throw py::index_error("record " + std::to_string(first + 1) + " cannot be reached from here");
  }

  Place place() const {
    const long line = io_->unit_records(unit);
    const std::string time = " (time " + std::to_string(pass_) + " of " + std::to_string(header_.numtot) + ")";
    return Place{phase_, unit, path_, line, phase_ == Phase::record ? time : std::string(), {}};
  }

  std::string where() const {
    const std::string at = std::string(io_->unit_name(unit)) + " at line " + std::to_string(io_->unit_records(unit));
    if (phase_ != Phase::record) return " while reading " + at + " (header)";
    return " while reading " + at + " (time " + std::to_string(pass_) + " of " + std::to_string(header_.numtot) + ")";
  }

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const fio::RunEnd& end) {
      next_ = -1;
      throw make_failure(end, *io_, place(), where());
    }
  }

  std::string path_;
  bool seekable_;
  std::unique_ptr<fio::Io> io_ = std::make_unique<fio::Io>(std::string());
  veko::StorageBlocksPtr groups_ = veko::new_storage_blocks();
  veko::FileHeader header_;
  veko::RecordHead head_;
  std::vector<RecordStart> index_;
  int next_ = 0, pass_ = 0, ida0_ = 0;
  Phase phase_ = Phase::open;
  std::mutex mutex_;
};

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The converter's readers and record computation, for the veko package.";
  // Large blocks (an engine's tables, a few MB) go back to the system when freed.
  // Left to itself, malloc raises this threshold after the first such free, and
  // the engines that a long open_mfdataset makes and drops then pile up in the heap.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Failures become veko.errors.VekoError (or its FileNotFoundError and
  // PermissionError kinds), built from the facts by the package.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const VekoFailure& f) {
      py::object make = py::module_::import("veko.errors").attr("_from_engine");
      py::object e = make(f.kind, f.what, f.file, f.line, f.unit, f.error, f.message);
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    }
  });

  py::class_<PairFile>(m, "PairFile")
      .def(py::init<std::string, std::string, std::string, bool, int>(), py::arg("nh"), py::arg("sh"),
           py::arg("coord"), py::arg("seekable") = true, py::arg("threads") = 0)
      .def_property_readonly("numtot", &PairFile::numtot)
      .def_property_readonly("next", &PairFile::next)
      .def("read", &PairFile::read, py::arg("first"), py::arg("last"), py::arg("grids") = true)
      .def("mag_latitudes", &PairFile::mag_latitudes)
      .def_property_readonly("labels", &PairFile::labels)
      .def("set_index", &PairFile::set_index)
      .def("close", &PairFile::close);

  py::class_<HemisphereFile>(m, "HemisphereFile")
      .def(py::init<std::string, bool>(), py::arg("path"), py::arg("seekable") = true)
      .def_property_readonly("header",
                             [](const HemisphereFile& f) {
                               const veko::FileHeader& h = f.header();
                               py::dict d;
                               d["numtot"] = h.numtot;
                               d["njh"] = h.njh;
                               d["nloop"] = h.nloop;
                               d["mspall"] = h.mspall;
                               d["iflgaur"] = h.iflgaur;
                               d["ihppem"] = h.ihppem;
                               d["i0prsz"] = h.i0prsz;
                               d["isolcn"] = h.isolcn;
                               return d;
                             })
      .def_property_readonly("label", [](const HemisphereFile& f) { return label_text(f.header()); })
      .def_property_readonly("next", &HemisphereFile::next)
      .def("read", &HemisphereFile::read, py::arg("first"), py::arg("last"), py::arg("grids") = true)
      .def("set_index", &HemisphereFile::set_index)
      .def("close", &HemisphereFile::close);

  std::vector<std::string> names;
  for (const FieldRef& f : fields()) names.push_back(f.name);
  m.attr("FIELD_NAMES") = names;
  m.attr("GRID_ROWS") = rows;
  m.attr("TIMVAL_SLOTS") = timval_slots;
  m.attr("GRID_COLUMNS") = cols;
  m.attr("GEO_SHAPE") = py::make_tuple(grid_layout::geo_lats, grid_layout::geo_lons);
  m.attr("MAG_SHAPE") = py::make_tuple(grid_layout::mag_lats, grid_layout::mag_lons);
  m.attr("DAMAGE_KINDS") = std::vector<std::string>(std::begin(damage_names), std::end(damage_names));
  // What vekovol.nc holds, as the converter defines it: each variable's name,
  // dimensions and long_name, in the file's order, and the output grids.
  py::list variables;
  for (const output::OutputVariable& v : output::output_variables) {
    const py::tuple dims = v.grid == output::OutputGrid::geo   ? py::make_tuple("time", "glat", "glon")
                           : v.grid == output::OutputGrid::mag ? py::make_tuple("time", "mlat", "mlon")
                                                       : py::make_tuple("time");
    variables.append(py::make_tuple(py::str(v.name.data(), v.name.size()), dims,
                                    py::str(v.long_name.data(), v.long_name.size())));
  }
  m.attr("VARIABLES") = variables;
  m.def(
      "mag_latitudes",
      [] {
        std::vector<double> ylat(grid_layout::mag_lats);
        grids::defmag(grid_layout::mag_lats, ylat.data());
        return ylat;
      },
      "Latitudes (radians) of the output magnetic grid, south to north.");
  m.def(
      "mag_longitudes",
      [] {
        std::vector<double> lon;
        for (int k = 1; k <= grid_layout::mag_lons; ++k) lon.push_back(grids::column_lon(k, grid_layout::mag_lons));
        return lon;
      },
      "Longitudes (radians) of the output magnetic grid, -pi to pi.");
  m.def("fday", &pipeline::fday, py::arg("year"), py::arg("month"), py::arg("day"), py::arg("hour"), py::arg("minute"),
        "Fractional day of year of a time, as the converter computes ftime.");
  py::dict slots;
  for (const veko::NamedSlot& s : veko::parameter_slots) slots[py::str(s.name.data(), s.name.size())] = s.slot;
  m.attr("parameter_slots") = slots;
}
