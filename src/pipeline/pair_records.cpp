#include "pipeline/pair_records.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "pipeline/step_scope.hpp"
#include "grids/rdfield.hpp"
#include "grids/single_precision.hpp"

namespace pipeline {

using namespace veko;
using namespace grid_layout;
using namespace grids;

double fday(int iyear, int imo, int ida, int ihr, int imin) {
  static constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int before = 0;
  for (int m = 1; m < imo; ++m) before += month_days[m - 1];
  int leap = (imo > 2 && iyear % 4 == 0) ? 1 : 0;
  return ida + before + leap + (ihr + imin * 0.016666666666666666) * 0.041666666666666664;
}

// The bin is the time in hundredths of a day as a single-precision value, truncated.
int time_bin(double ftime) { return static_cast<int>(trunc_as_single(ftime * 100.0)); }

namespace {

// The record's time as a fractional day of year.
double record_time(const RecordHead& r) { return fday(r.iyear, r.imo, r.ida, r.ihr, r.imin); }

// Opens `unit` on `name`; true when the unit kept the file it had, and its place
// in it, because the name is that very file.
bool open_unit(fio::Io& io, int unit, std::string_view name) {
  const long before = io.unit_records(unit);
  io.open(unit, name);
  return before > 0 && io.unit_records(unit) == before;
}

// Adds the damage `more` counted after that of `d`: the first place of a kind
// stays the one `d` has, if any.
void add_damage(InputDamage& d, const InputDamage& more) {
  for (std::size_t k = 0; k < d.count.size(); ++k) {
    if (more.count[k] == 0) continue;
    if (d.count[k] == 0) d.first[k] = more.first[k];
    d.count[k] += more.count[k];
  }
}

}  // namespace

// A thread that parses the records of one unit: the SH record of a time while
// the caller's thread parses the NH record, or, reading ahead, either record of
// the next time while the caller remaps and writes this one. It reads the unit
// through an Io of its own that shares the caller's units, into storage blocks
// of its own, and keeps its lines until the caller takes them in their place.
// Between two records it waits.
struct PairRecords::Reader {
  Reader(fio::Io& units_of, int record_unit, int* shared_ida0)
      : owner(&units_of), io(fio::Io::SharingUnits{}, units_of), unit(record_unit), ida0(shared_ida0) {}
  ~Reader() {
    {
      std::lock_guard<std::mutex> l(m);
      quit = true;
    }
    cv.notify_all();
    thread.join();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Starts the record of time `pass` of `times`, read as `like` reads; what a
  /// record leaves from before is dropped.
  void start(int record_njh, int pass, int times, const StorageBlocks& like) {
    io.clear_stdout_text();
    error = nullptr;
    groups->botlat = like.botlat;
    groups->quiet = like.quiet;
    groups->damage = InputDamage{};
    groups->damage.time = pass;
    groups->damage.times = times;
    head_line = owner->unit_records(unit) + 1;
    {
      std::lock_guard<std::mutex> l(m);
      njh = record_njh;
      busy = true;
    }
    started = true;
    cv.notify_all();
  }
  /// Waits until the record started is read (or has failed).
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return !busy; });
  }
  /// Waits for the record started, if any, and drops it.
  void drop() {
    wait();
    started = false;
  }

  fio::Io* owner;
  fio::Io io;
  const int unit;
  StorageBlocksPtr groups = new_storage_blocks();
  RecordHead head;
  int own_ida0 = 0;
  int* ida0;  // the day of ntime 1: the caller's, or own_ida0
  int njh = 0;
  long head_line = 0;  // line of the head of the record started
  bool started = false;  // a record was started and not taken yet (the caller's thread alone uses it)
  std::exception_ptr error;  // what ended the record's read, if anything

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return busy || quit; });
        if (quit) return;
      }
      try {
        rd1veko(io, *groups, unit, njh, ida0 ? *ida0 : own_ida0, head);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(m);
        busy = false;
      }
      cv.notify_all();
    }
  }

  std::mutex m;
  std::condition_variable cv;
  bool busy = false, quit = false;

 public:
  std::thread thread{[this] { run(); }};  // last: started once the rest is ready
};

int PairRecords::default_threads() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

PairRecords::~PairRecords() = default;

void PairRecords::set_threads(int n) {
  threads_ = n >= 2 ? 2 : 1;
  if (threads_ == 1) {
    nh_reader_.reset();
    sh_reader_.reset();
  }
}

void PairRecords::set_read_ahead(bool on) {
  settle();
  read_ahead_ = on;
  if (!on) nh_reader_.reset();
}

void PairRecords::settle() const {
  if (nh_reader_) nh_reader_->drop();
  if (sh_reader_) sh_reader_->drop();
}

PairRecords::Reader& PairRecords::reader(std::unique_ptr<Reader>& r, fio::Io& io, int unit, int* ida0) {
  if (!r || r->owner != &io) {
    r.reset();
    r = std::make_unique<Reader>(io, unit, ida0);
  }
  return *r;
}

PairRecords::PairRecords(fio::Io& io, std::string_view coord) {
  rdfield(io, geo_lons, geo_lats, alatm_.data(), alonm_.data(), coord);
  // A coordinate the mapping cannot use would put points outside its tables.
  if (!checkmag(io, geo_lons, geo_lats, alatm_.data(), alonm_.data())) fio::stop("nc_rdmag");
  defmag(mag_lats, ylatm_.data());
  fill_hlat(hlat_.data());
  to_geo_ = grdset(alatm_.data(), alonm_.data(), geo_lons, geo_lons, geo_lats, hemi_cols, hemi_rows, hlat_.data(),
                   hemi_lon0);
  to_mag_ = aterset(hemi_cols, hemi_rows, hlat_.data(), mag_lons, mag_lats, ylatm_.data());
}

long PairRecords::unread_nh(const fio::Io& io, long& line, std::string& file) const {
  if (!pair_open_ || pass_ < header_.numtot) return 0;
  line = io.unit_records(unit_nh) + 1;
  file = std::string(io.unit_name(unit_nh));
  return nh_numtot_ - std::max(header_.numtot, 0);
}

void PairRecords::finish(const fio::Io& io) {
  settle();
  long line = 0;
  std::string file;
  const long n = unread_nh(io, line, file);
  InputDamage& d = groups_->damage;
  d.time = 0;
  if (n > 0) d.note(Damage::unread_records, file, line, n);
  pair_open_ = false;
}

void PairRecords::open(fio::Io& io, std::string_view nh, std::string_view sh) {
  settle();
  long line = 0;
  std::string file;
  const long unread = unread_nh(io, line, file);
  pass_ = 0;
  pair_open_ = true;
  nh_continued_ = in_step(step_, PairStep::open_nh, [&] { return open_unit(io, unit_nh, nh); });
  // NH records left by the pair before are read after all when its file goes on.
  if (unread > 0 && !nh_continued_) {
    groups_->damage.time = 0;
    groups_->damage.note(Damage::unread_records, file, line, unread);
  }
  sh_continued_ = in_step(step_, PairStep::open_sh, [&] { return open_unit(io, unit_sh, sh); });

  const int iblat = 0;  // keeps the default bottom latitude
  in_step(step_, PairStep::header_nh, [&] { rdtveko(io, *groups_, unit_nh, iblat, header_); });
  nh_numtot_ = header_.numtot;
  nh_header_ = header_;
  // The SH header's values stand for the pair.
  in_step(step_, PairStep::header_sh, [&] { rdtveko(io, *groups_, unit_sh, iblat, header_); });
}

void PairRecords::seek(fio::Io& io, int pass, long long nh_offset, long nh_lines, long long sh_offset,
                       long sh_lines) {
  settle();
  io.seek(unit_nh, nh_offset, nh_lines);
  io.seek(unit_sh, sh_offset, sh_lines);
  pass_ = pass - 1;
}

void PairRecords::remap(Hemisphere h, const StorageBlocks& g, const RecordHead& head) {
  remap_hemisphere(h, head.ihr, head.imin, g.parflux.pfekev.data(), g.parflux.pfeflx.data(),
                   g.calc.clpot().data(), hekev_.data(), heflx_.data(), hpot_.data());
  (h == Hemisphere::north ? rec_.north : rec_.south) = locate_cusp(g.calc.clpot().data());
}

const TimeRecord& PairRecords::next(fio::Io& io) {
  ++pass_;
  groups_->damage.time = pass_;
  groups_->damage.times = header_.numtot;
  if (threads_ >= 2 && read_ahead_) {
    try {
      return next_ahead(io);
    } catch (...) {
      // Whoever handles the failure may look at the units.
      settle();
      throw;
    }
  }
  nh_head_ = io.unit_records(unit_nh) + 1;
  sh_head_ = io.unit_records(unit_sh) + 1;
  if (threads_ < 2) {
    in_step(step_, PairStep::record_nh, [&] { rd1veko(io, *groups_, unit_nh, header_.njh, ida0_, head_); });
    rec_.nh = head_;
    rec_.nh_line = nh_head_;
    rec_.ftime = record_time(head_);
    // The SH record is read into the same storage: take the NH fields now.
    remap(Hemisphere::north, *groups_, head_);
    in_step(step_, PairStep::record_sh, [&] { rd1veko(io, *groups_, unit_sh, header_.njh, ida0_, head_); });
  } else {
    Reader& sh = reader(sh_reader_, io, unit_sh, nullptr);
    sh.start(header_.njh, pass_, header_.numtot, *groups_);
    {
      // However the NH record ends, the SH thread is done with the unit before
      // anything else happens to it.
      struct WaitForSh {
        Reader& r;
        ~WaitForSh() { r.drop(); }
      } wait_for_sh{sh};
      in_step(step_, PairStep::record_nh, [&] { rd1veko(io, *groups_, unit_nh, header_.njh, ida0_, head_); });
      rec_.nh = head_;
      rec_.nh_line = nh_head_;
      rec_.ftime = record_time(head_);
      remap(Hemisphere::north, *groups_, head_);
    }
    take(sh, io, PairStep::record_sh);
  }
  compare_times(io);
  remap(Hemisphere::south, threads_ < 2 ? *groups_ : *sh_reader_->groups, head_);
  return interpolate();
}

void PairRecords::take(Reader& r, fio::Io& io, PairStep step) {
  // As if read in its place: its lines, its damage, then its failure.
  io.take_output(r.io);
  add_damage(groups_->damage, r.groups->damage);
  if (r.error) {
    step_ = step;
    std::rethrow_exception(r.error);
  }
  head_ = r.head;
}

const TimeRecord& PairRecords::next_ahead(fio::Io& io) {
  Reader& nh = reader(nh_reader_, io, unit_nh, &ida0_);
  Reader& sh = reader(sh_reader_, io, unit_sh, nullptr);
  // The first time read (of the pair, or after a seek) starts here; each later
  // one was started while the time before was written.
  if (!nh.started) nh.start(header_.njh, pass_, header_.numtot, *groups_);
  if (!sh.started) sh.start(header_.njh, pass_, header_.numtot, *groups_);
  nh_head_ = nh.head_line;
  sh_head_ = sh.head_line;
  const bool more = pass_ < header_.numtot;

  nh.drop();
  take(nh, io, PairStep::record_nh);
  rec_.nh = head_;
  rec_.nh_line = nh_head_;
  rec_.ftime = record_time(head_);
  remap(Hemisphere::north, *nh.groups, head_);
  if (more) nh.start(header_.njh, pass_ + 1, header_.numtot, *groups_);

  sh.drop();
  take(sh, io, PairStep::record_sh);
  compare_times(io);
  remap(Hemisphere::south, *sh.groups, head_);
  if (more) sh.start(header_.njh, pass_ + 1, header_.numtot, *groups_);
  return interpolate();
}

void PairRecords::compare_times(fio::Io& io) {
  rec_.sh = head_;
  rec_.sh_line = sh_head_;
  const double sh_ftime = record_time(head_);
  if (time_bin(rec_.ftime) != time_bin(sh_ftime)) {
    const StepScope at(step_, PairStep::compare);
    io.list_write(fio::unit_stdout, {"NH ftime != SH ftime", rec_.ftime, sh_ftime});
    fio::stop();
  }
}

const TimeRecord& PairRecords::interpolate() {
  grdtrp(to_geo_, hekev_.data(), rec_.ekev.data());
  grdtrp(to_geo_, heflx_.data(), rec_.eflx.data());
  aterp(to_mag_, hpot_.data(), rec_.poten.data());
  return rec_;
}

std::string PairRecords::where(const fio::Io& io) const {
  settle();  // a reader ahead moves the lines on
  auto at = [&](int unit, long line) {
    return std::string(io.unit_name(unit)) + " at line " + std::to_string(line);
  };
  const std::string time = " (time " + std::to_string(pass_) + " of " + std::to_string(header_.numtot) + ")";
  switch (step_) {
    case PairStep::header_nh: return " while reading " + at(unit_nh, io.unit_records(unit_nh)) + " (header)";
    case PairStep::header_sh: return " while reading " + at(unit_sh, io.unit_records(unit_sh)) + " (header)";
    case PairStep::record_nh: return " while reading " + at(unit_nh, io.unit_records(unit_nh)) + time;
    case PairStep::record_sh: return " while reading " + at(unit_sh, io.unit_records(unit_sh)) + time;
    case PairStep::compare:
      return " while comparing the times of " + at(unit_nh, nh_head_) + " and " + at(unit_sh, sh_head_) + time;
    default: return "";
  }
}

}  // namespace pipeline
