// veko._engine: the compiled part of the Python package. It reads hemisphere files
// through the converter's own code: a pair into the times of vekovol.nc
// (PairRecords, as the converter computes them) and a single file into its 47
// gridded fields, record dates and parameters (rdtveko, rd1veko).
//
// Every file object owns its format engine, so one broken file disturbs no other;
// failures raise VekoError with the converter's text. Parsing runs without the
// GIL, one call at a time per file object.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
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

#include "driver/pair_records.hpp"
#include "input/rdveko.hpp"
#include "input/veko_groups.hpp"

namespace py = pybind11;

namespace {

/// A failure of the engine: the converter's text.
struct VekoFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The reason for a stop as the converter shows it on standard output in `out`:
/// the reports in it, each from its ">>> " line to the blank or dashed line that
/// ends it (the coordinate file's and the netCDF library's errors), or else the
/// last line written.
std::string stop_reason(std::string_view out) {
  std::string reports;
  bool in_report = false;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t end = std::min(out.find('\n', pos), out.size());
    std::string_view line = out.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (line.starts_with(">>> "))
      in_report = true;
    else if (line.find_first_not_of('-') == std::string_view::npos)
      in_report = false;
    if (in_report) reports.append(line).push_back('\n');
  }
  if (!reports.empty()) return reports;
  while (!out.empty() && out.back() == '\n') out.remove_suffix(1);
  return out.empty() ? std::string() : std::string(out.substr(out.rfind('\n') + 1)) + "\n";
}

/// The text a failure gives the caller: for a stop, its reason on standard output
/// (stop_reason), then what the converter writes to standard error, with the place
/// of a stop without a code.
std::string failure_text(const fio::RunEnd& end, const fio::Io& io, std::size_t out_before,
                         const std::string& where) {
  std::string text;
  if (end.exit_status == fio::exit_stop) {
    const std::string_view out = io.stdout_text();
    text = stop_reason(out.substr(std::min(out_before, out.size())));
  }
  std::string err = end.text;
  if (end.notice) err.insert(err.size() - 1, where);
  text += err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// Runs `f`, turning a stop or a failed statement into a VekoFailure with the
/// converter's text; `where()` gives the place of a stop without a code. The
/// units' places are then unknown: `next` becomes -1, so that the next read seeks.
template <class F, class W>
void run_guarded(fio::Io& io, int& next, F& f, W&& where) {
  const std::size_t before = io.stdout_text().size();
  try {
    f();
  } catch (const fio::RunEnd& end) {
    next = -1;
    throw VekoFailure(failure_text(end, io, before, where()));
  }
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

/// Where each record of a file starts, for reading it again without the ones before.
struct RecordStart {
  long long offset;
  long lines;
};

/// Element (k, j) of an index array. An array that travelled by pickle may lie at
/// any address: its values are copied out byte by byte.
long long index_value(const py::array_t<long long, py::array::c_style | py::array::forcecast>& a, py::ssize_t k,
                      py::ssize_t j) {
  long long v = 0;
  std::memcpy(&v, reinterpret_cast<const char*>(a.data()) + (k * a.shape(1) + j) * py::ssize_t(sizeof v), sizeof v);
  return v;
}

/// What a whole pass over a file passed over: the converter's damage line (without
/// its line end, empty when clean) and the count of each kind.
py::dict damage_dict(const veko::InputDamage& d) {
  static constexpr const char* kinds[] = {"gridded_rows_zeroed", "observation_entries_unread",
                                          "row_value_lists_unread", "parameter_lines_unread",
                                          "nh_records_unread"};
  static_assert(std::size(kinds) == static_cast<std::size_t>(veko::Damage::kinds));
  py::dict counts;
  for (std::size_t k = 0; k < std::size(kinds); ++k) counts[kinds[k]] = d.count[k];
  std::string line = veko::damage_line(d);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  py::dict out;
  out["line"] = line;
  out["counts"] = counts;
  return out;
}

// ------------------------------------------------------------------ a pair

class PairFile {
 public:
  PairFile(const std::string& nh, const std::string& sh, const std::string& coord) : io_(std::string()) {
    guarded([&] {
      records_ = std::make_unique<veko::PairRecords>(io_, coord);
      records_->open(io_, nh, sh);
    });
  }

  int numtot() const { return records_->numtot(); }

  /// Reads times `first`..`last` - 1 (from 0): dates, ftime, the four cusp values
  /// and, with `grids`, ekev, eflx and poten. A read that starts after time 1 needs
  /// the index (index()).
  py::dict read(int first, int last, bool grids) {
    const auto n = static_cast<std::size_t>(std::max(last - first, 0));
    Dates dates;
    std::vector<double> ftime, cusps;
    constexpr std::size_t geo = geo_lons * geo_lats, mag = mag_lons * mag_lats;
    Pages ekev(grids ? n * geo : 0), eflx(grids ? n * geo : 0), poten(grids ? n * mag : 0);
    std::vector<RecordStart> nh_starts, sh_starts;
    veko::InputDamage damage{};
    bool whole = false;  // a pass over every time, whose damage is the pair's
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      check_range(first, last);
      dates.reserve(5 * n);
      ftime.reserve(n);
      cusps.reserve(4 * n);
      guarded([&] {
        position(first);
        // A pass from the first time counts the pair's damage afresh.
        if (first == 0) records_->clear_damage();
        for (std::size_t k = 0; k < n; ++k) {
          nh_starts.push_back({io_.unit_offset(unit_nh), io_.unit_records(unit_nh)});
          sh_starts.push_back({io_.unit_offset(unit_sh), io_.unit_records(unit_sh)});
          const veko::TimeRecord& r = records_->next(io_);
          add_date(dates, r.nh);
          ftime.push_back(r.ftime);
          cusps.insert(cusps.end(), {r.north.colat, r.north.lon, r.south.colat, r.south.lon});
          if (grids) {
            std::copy(r.ekev.begin(), r.ekev.end(), ekev.data() + k * geo);
            std::copy(r.eflx.begin(), r.eflx.end(), eflx.data() + k * geo);
            std::copy(r.poten.begin(), r.poten.end(), poten.data() + k * mag);
          }
        }
        next_ = last;
        if (first == 0 && last == numtot()) {
          records_->finish(io_);
          damage = records_->damage();
          whole = true;
        }
      });
      // The first reads from the start of the file record where every time begins.
      if (first == static_cast<int>(nh_index_.size())) {
        nh_index_.insert(nh_index_.end(), nh_starts.begin(), nh_starts.end());
        sh_index_.insert(sh_index_.end(), sh_starts.begin(), sh_starts.end());
      }
    }
    const auto ns = static_cast<py::ssize_t>(n);
    py::dict d;
    d["date"] = to_numpy(std::move(dates), {ns, 5});
    d["ftime"] = to_numpy(std::move(ftime), {ns});
    d["cusps"] = to_numpy(std::move(cusps), {ns, 4});
    if (grids) {
      d["ekev"] = std::move(ekev).to_numpy({ns, geo_lats, geo_lons});
      d["eflx"] = std::move(eflx).to_numpy({ns, geo_lats, geo_lons});
      d["poten"] = std::move(poten).to_numpy({ns, mag_lats, mag_lons});
    }
    if (whole) d["damage"] = damage_dict(damage);
    return d;
  }

  /// Latitudes of the output magnetic grid in radians, south to north.
  std::vector<double> mag_latitudes() const {
    return {records_->mag_latitudes().begin(), records_->mag_latitudes().end()};
  }

  const std::string& output() const { return io_.stdout_text(); }

  /// Where every time indexed so far starts: rows of NH offset, NH lines, SH offset, SH lines.
  py::array_t<long long> index() {
    std::vector<long long> v;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (std::size_t k = 0; k < nh_index_.size(); ++k)
        v.insert(v.end(), {nh_index_[k].offset, nh_index_[k].lines, sh_index_[k].offset, sh_index_[k].lines});
    }
    const auto times = static_cast<py::ssize_t>(v.size() / 4);
    return to_numpy(std::move(v), {times, 4});
  }
  /// Takes an index that index() gave for the same files.
  void set_index(py::array_t<long long, py::array::c_style | py::array::forcecast> a) {
    if (a.ndim() != 2 || a.shape(1) != 4 || a.shape(0) > numtot()) throw py::value_error("not an index of this pair");
    std::lock_guard<std::mutex> lock(mutex_);
    nh_index_.clear();
    sh_index_.clear();
    for (py::ssize_t k = 0; k < a.shape(0); ++k) {
      nh_index_.push_back({index_value(a, k, 0), static_cast<long>(index_value(a, k, 1))});
      sh_index_.push_back({index_value(a, k, 2), static_cast<long>(index_value(a, k, 3))});
    }
  }

 private:
  static constexpr int unit_nh = veko::PairRecords::unit_nh;
  static constexpr int unit_sh = veko::PairRecords::unit_sh;

  void check_range(int first, int last) const {
    if (first < 0 || last > numtot() || first > last) throw py::index_error("times out of range");
    if (first != next_ && first > static_cast<int>(nh_index_.size()))
      throw py::index_error("time " + std::to_string(first + 1) + " is not indexed yet");
  }

  void position(int first) {
    if (first == next_) return;
    const RecordStart& nh = nh_index_[static_cast<std::size_t>(first)];
    const RecordStart& sh = sh_index_[static_cast<std::size_t>(first)];
    records_->seek(io_, first + 1, nh.offset, nh.lines, sh.offset, sh.lines);
  }

  template <class F>
  void guarded(F&& f) {
    run_guarded(io_, next_, f, [&] { return records_ ? records_->where(io_) : std::string(); });
  }

  fio::Io io_;
  std::unique_ptr<veko::PairRecords> records_;
  std::vector<RecordStart> nh_index_, sh_index_;
  int next_ = 0;  // the time (from 0) the units are at
  std::mutex mutex_;
};

// ------------------------------------------------------------------ one hemisphere file

/// The 47 gridded fields of a record, named after their storage grid and position.
struct FieldRef {
  std::string name;
  veko::Grid& (*grid)(veko::VekoGroups&, int);
  int k;
};

std::vector<FieldRef> field_table() {
  std::vector<FieldRef> t;
  for (int k = 1; k <= 38; ++k) {
    if (k == 3) continue;  // calc array 3 is filled by no record
    char name[8];
    std::snprintf(name, sizeof name, "calc%02d", k);
    t.push_back({name, [](veko::VekoGroups& g, int j) -> veko::Grid& { return g.calc.array[static_cast<std::size_t>(j - 1)]; }, k});
  }
  t.push_back({"pfekev", [](veko::VekoGroups& g, int) -> veko::Grid& { return g.parflux.pfekev; }, 0});
  t.push_back({"pfeflx", [](veko::VekoGroups& g, int) -> veko::Grid& { return g.parflux.pfeflx; }, 0});
  for (int k = 1; k <= 7; ++k)
    t.push_back({"conduc" + std::to_string(k),
                 [](veko::VekoGroups& g, int j) -> veko::Grid& { return g.conduc.array[static_cast<std::size_t>(j - 1)]; }, k});
  t.push_back({"err", [](veko::VekoGroups& g, int) -> veko::Grid& { return g.err.grid; }, 0});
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
  explicit HemisphereFile(const std::string& path) : io_(std::string()) {
    guarded([&] {
      io_.open(unit, path);
      reading_header_ = true;
      veko::rdtveko(io_, *groups_, unit, 0, header_);
      reading_header_ = false;
    });
  }

  const veko::FileHeader& header() const { return header_; }

  /// Reads records `first`..`last` - 1 (from 0): dates, ntime, the parameters
  /// (the record's 56 timval slots and isw) and, with `grids`, the 47 fields.
  py::dict read(int first, int last, bool grids) {
    const auto n = static_cast<std::size_t>(std::max(last - first, 0));
    const std::size_t per_record = fields().size() * rows * cols;
    Dates dates;
    std::vector<int> ntime, isw;
    std::vector<double> parms;
    Pages values(grids ? n * per_record : 0);
    std::vector<RecordStart> starts;
    veko::InputDamage damage{};
    bool whole = false;  // a pass over every record, whose damage is the file's
    {
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      if (first < 0 || last > header_.numtot || first > last) throw py::index_error("records out of range");
      if (first != next_ && first > static_cast<int>(index_.size()))
        throw py::index_error("record " + std::to_string(first + 1) + " is not indexed yet");
      dates.reserve(5 * n);
      parms.reserve(n * timval_slots);
      guarded([&] {
        if (first != next_) {
          const RecordStart& s = index_[static_cast<std::size_t>(first)];
          io_.seek(unit, s.offset, s.lines);
        }
        if (first == 0) groups_->damage = veko::InputDamage{};
        for (std::size_t k = 0; k < n; ++k) {
          starts.push_back({io_.unit_offset(unit), io_.unit_records(unit)});
          pass_ = first + static_cast<int>(k) + 1;
          groups_->damage.time = pass_;
          groups_->damage.times = header_.numtot;
          veko::rd1veko(io_, *groups_, unit, header_.njh, ida0_, head_);
          add_date(dates, head_);
          ntime.push_back(head_.ntime);
          isw.push_back(head_.isw);
          for (int slot = 1; slot <= timval_slots; ++slot) parms.push_back(groups_->timval.at(head_.ntime, slot));
          if (!grids) continue;
          double* out = values.data() + k * per_record;
          for (const FieldRef& f : fields()) {
            // Rows 0..30 are the first values of the grid, column fastest.
            const veko::Grid& g = f.grid(*groups_, f.k);
            out = std::copy_n(g.data(), rows * cols, out);
          }
        }
        next_ = last;
        if (first == 0 && last == header_.numtot) {
          damage = groups_->damage;
          whole = true;
        }
      });
      if (first == static_cast<int>(index_.size())) index_.insert(index_.end(), starts.begin(), starts.end());
    }
    const auto ns = static_cast<py::ssize_t>(n);
    py::dict d;
    d["date"] = to_numpy(std::move(dates), {ns, 5});
    d["ntime"] = to_numpy(std::move(ntime), {ns});
    d["isw"] = to_numpy(std::move(isw), {ns});
    d["timval"] = to_numpy(std::move(parms), {ns, timval_slots});
    if (grids)
      d["fields"] = std::move(values).to_numpy({ns, static_cast<py::ssize_t>(fields().size()), rows, cols});
    if (whole) d["damage"] = damage_dict(damage);
    return d;
  }

  const std::string& output() const { return io_.stdout_text(); }

  /// Where every record indexed so far starts: rows of offset and lines.
  py::array_t<long long> index() {
    std::vector<long long> v;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const RecordStart& s : index_) v.insert(v.end(), {s.offset, s.lines});
    }
    const auto records = static_cast<py::ssize_t>(v.size() / 2);
    return to_numpy(std::move(v), {records, 2});
  }
  void set_index(py::array_t<long long, py::array::c_style | py::array::forcecast> a) {
    if (a.ndim() != 2 || a.shape(1) != 2 || a.shape(0) > header_.numtot)
      throw py::value_error("not an index of this file");
    std::lock_guard<std::mutex> lock(mutex_);
    index_.clear();
    for (py::ssize_t k = 0; k < a.shape(0); ++k)
      index_.push_back({index_value(a, k, 0), static_cast<long>(index_value(a, k, 1))});
  }

 private:
  static constexpr int unit = 50;

  std::string where() const {
    const std::string at = std::string(io_.unit_name(unit)) + " at line " + std::to_string(io_.unit_records(unit));
    if (reading_header_) return " while reading " + at + " (header)";
    return " while reading " + at + " (time " + std::to_string(pass_) + " of " + std::to_string(header_.numtot) + ")";
  }

  template <class F>
  void guarded(F&& f) {
    run_guarded(io_, next_, f, [&] { return where(); });
  }

  fio::Io io_;
  veko::GroupsPtr groups_ = veko::new_groups();
  veko::FileHeader header_;
  veko::RecordHead head_;
  std::vector<RecordStart> index_;
  int next_ = 0, pass_ = 0, ida0_ = 0;
  bool reading_header_ = false;
  std::mutex mutex_;
};

}  // namespace

PYBIND11_MODULE(_engine, m) {
  m.doc() = "The converter's readers and record computation, for the veko package.";
  py::register_exception<VekoFailure>(m, "VekoError", PyExc_RuntimeError);

  py::class_<PairFile>(m, "PairFile")
      .def(py::init<const std::string&, const std::string&, const std::string&>(), py::arg("nh"), py::arg("sh"),
           py::arg("coord"))
      .def_property_readonly("numtot", &PairFile::numtot)
      .def("read", &PairFile::read, py::arg("first"), py::arg("last"), py::arg("grids") = true)
      .def("mag_latitudes", &PairFile::mag_latitudes)
      .def("index", &PairFile::index)
      .def("set_index", &PairFile::set_index)
      .def_property_readonly("output", &PairFile::output);

  py::class_<HemisphereFile>(m, "HemisphereFile")
      .def(py::init<const std::string&>(), py::arg("path"))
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
      .def("read", &HemisphereFile::read, py::arg("first"), py::arg("last"), py::arg("grids") = true)
      .def("index", &HemisphereFile::index)
      .def("set_index", &HemisphereFile::set_index)
      .def_property_readonly("output", &HemisphereFile::output);

  std::vector<std::string> names;
  for (const FieldRef& f : fields()) names.push_back(f.name);
  m.attr("FIELD_NAMES") = names;
  m.attr("GRID_ROWS") = rows;
  m.attr("TIMVAL_SLOTS") = timval_slots;
  m.attr("GRID_COLUMNS") = cols;
  m.attr("GEO_SHAPE") = py::make_tuple(geo_lats, geo_lons);
  m.attr("MAG_SHAPE") = py::make_tuple(mag_lats, mag_lons);
  py::dict slots;
  for (const veko::NamedSlot& s : veko::parameter_slots) slots[py::str(s.name.data(), s.name.size())] = s.slot;
  m.attr("parameter_slots") = slots;
}
