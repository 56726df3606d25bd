#include "driver/veko2quorl.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/remap.hpp"
#include "grids/geo_mapping.hpp"
#include "grids/grid_layout.hpp"
#include "grids/magnetic_grid.hpp"
#include "grids/rdfield.hpp"
#include "input/rdveko.hpp"
#include "input/veko_groups.hpp"
#include "output/netcdf_module.hpp"
#include "output/output_file.hpp"
#include "output/output_lock.hpp"
#include "output/output_unfinished.hpp"

namespace veko {

double fday(int iyear, int imo, int ida, int ihr, int imin) {
  static constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int before = 0;
  for (int m = 1; m < imo; ++m) before += month_days[m - 1];
  int leap = (imo > 2 && iyear % 4 == 0) ? 1 : 0;
  return ida + before + leap + (ihr + imin * 0.016666666666666666) * 0.041666666666666664;
}

namespace {

// The last SIGINT or SIGTERM received and not yet acted on, 0 if none.
volatile std::sig_atomic_t pending_signal = 0;

extern "C" void record_signal(int sig) { pending_signal = sig; }

// Unwinds the run to veko2quorl(), which closes the output and reports.
struct Interrupted {
  int signal;
};

void check_interrupt() {
  if (pending_signal != 0) throw Interrupted{pending_signal};
}

constexpr int unit_stdin = 5;
constexpr int unit_nh = 50;
constexpr int unit_sh = 51;
constexpr char output_name[] = "vekovol.nc";
constexpr std::size_t max_name = 120;
constexpr std::size_t max_name_read = 4096;

template <std::size_t N>
using Doubles = std::array<double, N>;

// What the run is doing, for the stop notice and the hints after a failure report.
enum class Step { startup, count, nh_name, sh_name, open_nh, open_sh, header_nh, header_sh, record_nh,
                  record_sh, compare, write };

// Everything the run keeps: fixed sizes, made once at start-up.
struct RunState {
  GroupsPtr owned_groups = new_groups();
  VekoGroups& groups = *owned_groups;

  // Start-up results.
  Doubles<geo_lons * geo_lats> alatm{}, alonm{};
  Doubles<hemi_rows> hlat{};
  Doubles<mag_lats> ylatm{};
  GeoMapping to_geo;   // two-hemisphere grid -> geographic grid
  AterpTables to_mag;  // two-hemisphere grid -> output magnetic grid
  OutputLock lock;
  UnfinishedOutput unfinished;  // the new output until its first record is complete
  OutputFile out;  // open while out.ncid > 0
  long long complete_length = 0;  // of the output when its last record was complete

  /// Where the output file is now: its own name once it has taken it.
  const char* out_path() const { return unfinished.committed() ? output_name : unfinished.path().c_str(); }

  // Pair loop: a null value or a slash for a name keeps the name of the pair before.
  // Names are read in full, so that one longer than the 120 characters it is
  // held in is refused rather than cut.
  fio::Chars<max_name_read> nh_name = fio::chars<max_name_read>(""), sh_name = fio::chars<max_name_read>("");
  fio::Chars<120> nhfile = fio::chars<120>(""), shfile = fio::chars<120>("");
  fio::Io::ListInfo nh_read{}, sh_read{};
  bool nh_continued = false, sh_continued = false;  // the open kept the earlier pair's file and place
  long nh_unread = 0;      // NH records after the last SH time of the pair before
  long nh_unread_line = 0;  // where the first of them starts
  std::string nh_unread_file;

  // Rewritten in every pass.
  Doubles<hemi_cols * hemi_rows> hekev{}, heflx{}, hpot{};
  Doubles<geo_lons * geo_lats> gekev{}, geflx{};
  Doubles<mag_lons * mag_lats> mpot{};
  Cusp north{}, south{};

  // What the readers yield: the header of the current pair (its NH file, then its
  // SH file) and the head of the record last read.
  FileHeader header;
  RecordHead record;

  // Time loop.
  int irec = 1;
  int ida0 = 0;  // day of the record whose ntime is 1

  // Where the run is.
  Step step = Step::startup;
  int pass = 0, numtot = 0;
  long nh_head = 0, sh_head = 0;  // lines of the record heads of the current pass
};

// The NH/SH time test compares the two times by hundredths of a day.
int time_bin(double ftime) { return static_cast<int>(std::trunc(static_cast<float>(ftime * 100.0))); }

long long file_length(const char* name) {
  struct stat st {};
  return ::stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void startup(fio::Io& io, RunState& s) {
  rdfield(io, geo_lons, geo_lats, s.alatm.data(), s.alonm.data());
  // A coordinate the mapping cannot use would put points outside its tables.
  if (!checkmag(io, geo_lons, geo_lats, s.alatm.data(), s.alonm.data())) fio::stop("nc_rdmag");
  defmag(mag_lats, s.ylatm.data());
  fill_hlat(s.hlat.data());
  s.to_geo = grdset(s.alatm.data(), s.alonm.data(), geo_lons, geo_lons, geo_lats, hemi_cols, hemi_rows,
                    s.hlat.data(), hemi_lon0);
  s.to_mag = aterset(hemi_cols, hemi_rows, s.hlat.data(), mag_lons, mag_lats, s.ylatm.data());
  // Another run writing vekovol.nc here would have its file truncated under it.
  if (s.lock.acquire(output_name) == OutputLock::Result::taken)
    throw fio::RunEnd{fio::exit_stop,
                      std::string("veko2quorl: another run is writing ") + output_name + " in this directory\n"};
  // The new file takes the output's name only when it has a complete record, so
  // that a run ending sooner leaves an earlier vekovol.nc as it was.
  s.unfinished.prepare(output_name);
  s.out = nc_outfile(io, output_name, s.unfinished.path());
  // Without an output file every record would be lost: stop before reading input.
  if (s.out.ncid <= 0) fio::stop();
  s.unfinished.lock();
  s.complete_length = file_length(s.out_path());
}

// Gives the new output file its name; on failure says why on standard output.
bool commit_output(fio::Io& io, RunState& s) {
  if (s.unfinished.committed() || s.unfinished.commit()) return true;
  const std::string line = "cannot rename " + s.unfinished.path() + " to " + output_name + ": " + std::strerror(errno);
  io.write(6, "(1x,a)", {std::string_view(line)});
  return false;
}

// Removes the new output file of a run that ends before it took its name.
void discard_output(RunState& s) {
  if (s.unfinished.committed()) return;
  s.unfinished.discard();
  s.lock.remove_placeholder();
}

void remap(RunState& s, Hemisphere h, int ihr, int imin) {
  const VekoGroups& g = s.groups;
  remap_hemisphere(h, ihr, imin, g.parflux.pfekev.data(), g.parflux.pfeflx.data(), g.calc.clpot().data(),
                   s.hekev.data(), s.heflx.data(), s.hpot.data());
  (h == Hemisphere::north ? s.north : s.south) = locate_cusp(g.calc.clpot().data());
}

// Closes the output after the first failed write of record irec, so that it holds
// exactly the complete records before it; if that cannot be made so, says which
// record is incomplete.
void keep_complete_records(fio::Io& io, RunState& s) {
  const int ncid = s.out.ncid;
  s.out.ncid = 0;
  netcdf_module::nc_close(io, ncid);
  if (!s.unfinished.committed()) {
    // The first record failed: the new file goes, an earlier one stays.
    discard_output(s);
    return;
  }
  if (nc_keep_records(output_name, s.irec - 1, s.complete_length)) return;
  const std::string line = "record " + std::to_string(s.irec) + " of " + output_name + " is incomplete";
  io.write(6, "(1x,a)", {std::string_view(line)});
}

void output_record(fio::Io& io, RunState& s, double ftime) {
  grdtrp(s.to_geo, s.hekev.data(), s.gekev.data());
  grdtrp(s.to_geo, s.heflx.data(), s.geflx.data());
  aterp(s.to_mag, s.hpot.data(), s.mpot.data());
  s.step = Step::write;
  if (nc_add(io, s.out, s.irec, ftime, s.north.colat, s.north.lon, s.south.colat, s.south.lon, s.gekev.data(),
             s.geflx.data(), s.mpot.data()) != 0) {
    // A full disk or a size limit fails every later record too: end the run now.
    keep_complete_records(io, s);
    fio::stop();
  }
  // The first complete record, synchronised by nc_add, makes the file worth keeping.
  if (!commit_output(io, s)) {
    keep_complete_records(io, s);
    fio::stop();
  }
  s.complete_length = file_length(s.out_path());
}

// The record's time as a fractional day of year.
double record_time(const RecordHead& r) { return fday(r.iyear, r.imo, r.ida, r.ihr, r.imin); }

void time_loop(fio::Io& io, RunState& s) {
  const int numtot = s.header.numtot;
  s.numtot = numtot;
  for (int pass = 1; pass <= numtot; ++pass) {
    check_interrupt();
    s.pass = pass;
    s.groups.damage.time = pass;
    s.groups.damage.times = numtot;
    s.step = Step::record_nh;
    s.nh_head = io.unit_records(unit_nh) + 1;
    rd1veko(io, s.groups, unit_nh, s.header.njh, s.ida0, s.record);
    const double nh_ftime = record_time(s.record);
    // The SH record is read into the same storage: take the NH fields now.
    remap(s, Hemisphere::north, s.record.ihr, s.record.imin);

    s.step = Step::record_sh;
    s.sh_head = io.unit_records(unit_sh) + 1;
    rd1veko(io, s.groups, unit_sh, s.header.njh, s.ida0, s.record);
    const double sh_ftime = record_time(s.record);
    if (time_bin(nh_ftime) != time_bin(sh_ftime)) {
      s.step = Step::compare;
      io.list_write(6, {"NH ftime != SH ftime", nh_ftime, sh_ftime});
      fio::stop();
    }
    remap(s, Hemisphere::south, s.record.ihr, s.record.imin);
    output_record(io, s, nh_ftime);
    ++s.irec;
  }
}

// Takes a name read from the list into the 120 characters that hold it; a
// longer one ends the run.
void take_name(const fio::Chars<max_name_read>& read, fio::Chars<120>& name) {
  const std::string_view value = fio::trimmed(std::string_view(read.data(), read.size()));
  if (value.size() > max_name)
    throw fio::RunEnd{fio::exit_stop, "veko2quorl: a file name is longer than " + std::to_string(max_name) +
                                          " characters: " + std::string(value) + "\n"};
  name = fio::chars<120>(value);
}

// Opens `unit` on `name`; true when the unit kept the file it had, and its place
// in it, because the name is that very file.
bool open_unit(fio::Io& io, int unit, const fio::Chars<120>& name) {
  const long before = io.unit_records(unit);
  io.open(unit, {name.data(), name.size()});
  return before > 0 && io.unit_records(unit) == before;
}

// Counts the NH records the pair before left unread, now that they are sure to stay so.
void note_unread(RunState& s) {
  if (s.nh_unread <= 0) return;
  InputDamage& d = s.groups.damage;
  d.time = 0;
  d.note(Damage::unread_records, s.nh_unread_file, s.nh_unread_line, s.nh_unread);
  s.nh_unread = 0;
}

void pair_loop(fio::Io& io, RunState& s) {
  int npair = 0;  // stays 0 when standard input ends the read with a slash
  check_interrupt();
  s.step = Step::count;
  io.list_read(unit_stdin, {npair});
  for (int ipair = 1; ipair <= npair; ++ipair) {
    check_interrupt();
    s.step = Step::nh_name;
    io.list_read(unit_stdin, {s.nh_name});
    s.nh_read = io.last_list_read();
    take_name(s.nh_name, s.nhfile);
    s.step = Step::sh_name;
    io.list_read(unit_stdin, {s.sh_name});
    s.sh_read = io.last_list_read();
    take_name(s.sh_name, s.shfile);
    s.step = Step::open_nh;
    s.nh_continued = open_unit(io, unit_nh, s.nhfile);
    // NH records left by the pair before are read after all when its file goes on.
    if (s.nh_continued) s.nh_unread = 0;
    note_unread(s);
    s.step = Step::open_sh;
    s.sh_continued = open_unit(io, unit_sh, s.shfile);

    const int iblat = 0;  // keeps the default bottom latitude
    s.step = Step::header_nh;
    rdtveko(io, s.groups, unit_nh, iblat, s.header);
    // The SH header's values stand for the pair.
    s.step = Step::header_sh;
    const int nh_numtot = s.header.numtot;
    rdtveko(io, s.groups, unit_sh, iblat, s.header);
    time_loop(io, s);
    s.nh_unread = nh_numtot - std::max(s.header.numtot, 0);
    s.nh_unread_line = io.unit_records(unit_nh) + 1;
    s.nh_unread_file = std::string(io.unit_name(unit_nh));
  }
  note_unread(s);
}

void write_stderr(std::string_view text, std::string* sink) {
  if (sink) {
    sink->append(text);
    return;
  }
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes the output on the way out of a run that did not finish, so that every
// record added so far stays readable.
void close_early(fio::Io& io, RunState& s) {
  if (s.out.ncid <= 0) {
    discard_output(s);
    return;
  }
  const int ncid = s.out.ncid;
  s.out.ncid = 0;
  try {
    netcdf_module::nc_close(io, ncid);
  } catch (const fio::RunEnd&) {
  }
  discard_output(s);
}

std::string interrupted_text(int signal, int records) {
  return "veko2quorl: interrupted by signal " + std::to_string(signal) + " after " + std::to_string(records) +
         (records == 1 ? " record" : " records") + " written to " + output_name + "\n";
}

// Where a stop without a code left the run: the file and line being read, or the
// record being written; empty outside the pair loop.
std::string stop_context(const fio::Io& io, const RunState& s) {
  auto at = [&](int unit, long line) {
    return std::string(io.unit_name(unit)) + " at line " + std::to_string(line);
  };
  const std::string time = " (time " + std::to_string(s.pass) + " of " + std::to_string(s.numtot) + ")";
  switch (s.step) {
    case Step::header_nh: return " while reading " + at(unit_nh, io.unit_records(unit_nh)) + " (header)";
    case Step::header_sh: return " while reading " + at(unit_sh, io.unit_records(unit_sh)) + " (header)";
    case Step::record_nh: return " while reading " + at(unit_nh, io.unit_records(unit_nh)) + time;
    case Step::record_sh: return " while reading " + at(unit_sh, io.unit_records(unit_sh)) + time;
    case Step::compare:
      return " while comparing the times of " + at(unit_nh, s.nh_head) + " and " + at(unit_sh, s.sh_head) + time;
    case Step::write: return " while writing record " + std::to_string(s.irec) + " to " + output_name + time;
    default: return "";
  }
}

// One line after the failure report when its cause is a known mistake in the list
// of files on standard input; empty otherwise.
std::string failure_hint(const fio::Io& io, const RunState& s, const std::string& report) {
  // A file named again on its unit goes on where the pair before left it, and
  // meets the end of the file where a header should be.
  const bool nh_side = s.step == Step::header_nh || s.step == Step::record_nh;
  const bool sh_side = s.step == Step::header_sh || s.step == Step::record_sh;
  if ((nh_side && s.nh_continued) || (sh_side && s.sh_continued)) {
    // An unquoted absolute path is cut to nothing at its first slash, and the
    // list's slash keeps the name before.
    if ((nh_side ? s.nh_read : s.sh_read).cut) return "quote names that hold a slash, blank or comma\n";
    const int unit = nh_side ? unit_nh : unit_sh;
    const std::string name(fio::trimmed(std::string_view(nh_side ? s.nhfile.data() : s.shfile.data(), 120)));
    return name + " is the file already open on unit " + std::to_string(unit) +
           ", so reading went on from where the earlier pair stopped\n";
  }
  fio::Io::ListInfo read{};
  switch (s.step) {
    case Step::count:
    case Step::nh_name:
    case Step::sh_name: read = io.last_list_read(); break;
    case Step::open_nh: read = s.nh_read; break;
    case Step::open_sh: read = s.sh_read; break;
    default: return "";
  }
  if (read.cr_end) return "the file list has CR-LF line ends; convert it with dos2unix\n";
  if (read.cut && (s.step == Step::open_nh || s.step == Step::open_sh))
    return "quote names that hold a slash, blank or comma\n";
  if ((s.step == Step::nh_name || s.step == Step::sh_name) && report.find("/unit=5/attempt to read past end") != std::string::npos)
    return "the file list ended before the count of pairs was reached: each name goes on a line of its own, "
           "and the count says how many pairs follow\n";
  return "";
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction sa {};
  sa.sa_handler = record_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read blocked on standard input returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int veko2quorl(fio::Io& io, std::string* stderr_text, const RunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  // NO_STOP_MESSAGE set when the run starts silences the notice of a stop without a code.
  const bool stop_notice = std::getenv("NO_STOP_MESSAGE") == nullptr;
  auto s = std::make_unique<RunState>();
  int status = 0;
  io.set_interrupt_check(check_interrupt);
  try {
    startup(io, *s);
    if (options.prompt) {
      io.flush();
      write_stderr(
          "veko2quorl: type the number of file pairs, then each NH and SH file name on a line of its own, "
          "quoted ('nh.dat'); end with Ctrl-D\n",
          stderr_text);
    }
    pair_loop(io, *s);
    const int ncid = s->out.ncid;
    s->out.ncid = 0;
    netcdf_module::nc_close(io, ncid);
    // Records that failed to be written mean the file is incomplete. A run without
    // records ends with the defined empty file, which takes the name only now.
    status = s->out.failed ? fio::exit_stop : 0;
    if (status == 0 && !commit_output(io, *s)) status = fio::exit_stop;
    if (status != 0) discard_output(*s);
  } catch (const fio::RunEnd& end) {
    close_early(io, *s);
    io.flush();
    std::string text = end.text;
    if (end.notice) {
      if (stop_notice) text.insert(text.size() - 1, stop_context(io, *s));
      else text.clear();
    }
    if (end.exit_status == fio::exit_io_failure || end.notice) text += failure_hint(io, *s, end.text);
    write_stderr(text, stderr_text);
    status = end.exit_status;
  } catch (const Interrupted& i) {
    close_early(io, *s);
    io.flush();
    pending_signal = 0;
    write_stderr(interrupted_text(i.signal, s->irec - 1), stderr_text);
    status = 128 + i.signal;
  }
  io.set_interrupt_check(nullptr);
  io.flush();
  const bool finished = status == 0;
  // Damage passed over goes on record however the run ended.
  const std::string damage = damage_line(s->groups.damage);
  write_stderr(damage, stderr_text);
  if (!damage.empty() && options.strict && status == 0) status = exit_damaged;
  if (finished && options.summary) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", seconds);
    const int records = s->irec - 1;
    write_stderr("veko2quorl: " + std::to_string(records) + (records == 1 ? " record" : " records") +
                     " written to " + output_name + " in " + took + " s\n",
                 stderr_text);
  }
  if (const int e = io.stdout_error()) {
    write_stderr(std::string("veko2quorl: standard output could not be written: ") + std::strerror(e) + "\n",
                 stderr_text);
    if (status == 0) status = fio::exit_stop;
  }
  return status;
}

}  // namespace veko
