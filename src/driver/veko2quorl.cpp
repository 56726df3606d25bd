#include "driver/veko2quorl.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cmath>
#include <memory>
#include <string>

#include "driver/remap.hpp"
#include "grids/geo_mapping.hpp"
#include "grids/magnetic_grid.hpp"
#include "grids/rdfield.hpp"
#include "input/fio_units.hpp"
#include "input/rdveko.hpp"
#include "input/veko_groups.hpp"
#include "output/netcdf_module.hpp"
#include "output/output_file.hpp"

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

constexpr int unit_nh = 50;
constexpr int unit_sh = 51;
constexpr char output_name[] = "vekovol.nc";

template <std::size_t N>
using Doubles = std::array<double, N>;

// Everything the run keeps: fixed sizes, made once at start-up.
struct RunState {
  GroupsPtr owned_groups = new_groups();
  VekoGroups& groups = *owned_groups;

  // Start-up results.
  Doubles<geo_lons * geo_lats> alatm{}, alonm{};
  Doubles<hemi_rows> hlat{};
  Doubles<mag_lats> ylatm{};
  std::array<int, geo_lons * geo_lats> ixg{}, iyg{};
  Doubles<geo_lons * geo_lats> wxg{}, wyg{};
  int ncid = 0;

  // Rewritten in every pass.
  Doubles<hemi_cols * hemi_rows> hekev{}, heflx{}, hpot{};
  Doubles<geo_lons * geo_lats> gekev{}, geflx{};
  Doubles<mag_lons * mag_lats> mpot{};
  Cusp north{}, south{};

  // Time loop.
  int irec = 1;
  int ida0 = 0;
};

// The NH/SH time test compares the two times by hundredths of a day.
int time_bin(double ftime) { return static_cast<int>(std::trunc(static_cast<float>(ftime * 100.0))); }

void startup(fio::Io& io, RunState& s) {
  rdfield(io, geo_lons, geo_lats, s.alatm.data(), s.alonm.data());
  defmag(mag_lats, s.ylatm.data());
  fill_hlat(s.hlat.data());
  grdset(s.alatm.data(), s.alonm.data(), s.ixg.data(), s.iyg.data(), s.wxg.data(), s.wyg.data(), geo_lons,
         geo_lons, geo_lats, hemi_cols, hemi_rows, s.hlat.data(), hemi_lon0);
  s.ncid = nc_outfile(io, output_name);
  // Without an output file every record would be lost: stop before reading input.
  if (s.ncid <= 0) fio::stop();
}

void remap(RunState& s, Hemisphere h, int ihr, int imin) {
  const VekoGroups& g = s.groups;
  remap_hemisphere(h, ihr, imin, g.parflux.pfekev.data(), g.parflux.pfeflx.data(), g.calc.clpot().data(),
                   s.hekev.data(), s.heflx.data(), s.hpot.data());
  (h == Hemisphere::north ? s.north : s.south) = locate_cusp(g.calc.clpot().data());
}

void output_record(fio::Io& io, RunState& s, double ftime) {
  grdtrp(s.hekev.data(), s.gekev.data(), s.ixg.data(), s.iyg.data(), s.wxg.data(), s.wyg.data(), geo_lons,
         hemi_cols, geo_lons, geo_lats, hemi_cols, hemi_rows);
  grdtrp(s.heflx.data(), s.geflx.data(), s.ixg.data(), s.iyg.data(), s.wxg.data(), s.wyg.data(), geo_lons,
         hemi_cols, geo_lons, geo_lats, hemi_cols, hemi_rows);
  aterp(hemi_cols, hemi_rows, s.hlat.data(), s.hpot.data(), mag_lons, mag_lats, s.ylatm.data(), s.mpot.data());
  nc_add(io, s.ncid, s.irec, ftime, s.north.colat, s.north.lon, s.south.colat, s.south.lon, s.gekev.data(),
         s.geflx.data(), s.mpot.data());
}

void time_loop(fio::Io& io, RunState& s, int numtot, int njh) {
  int ntime = 0, iyear = 0, imo = 0, ida = 0, ihr = 0, imin = 0, isw = 0;
  double hp = 0, potdif = 0, cdmn5 = 0, cdmn6 = 0;
  for (int pass = 1; pass <= numtot; ++pass) {
    check_interrupt();
    rd1veko(io, s.groups, unit_nh, njh, ntime, iyear, imo, s.ida0, ida, ihr, imin, hp, potdif, cdmn5, cdmn6,
            isw);
    const double nh_ftime = fday(iyear, imo, ida, ihr, imin);
    // The SH record is read into the same storage: take the NH fields now.
    remap(s, Hemisphere::north, ihr, imin);

    rd1veko(io, s.groups, unit_sh, njh, ntime, iyear, imo, s.ida0, ida, ihr, imin, hp, potdif, cdmn5, cdmn6,
            isw);
    const double sh_ftime = fday(iyear, imo, ida, ihr, imin);
    if (time_bin(nh_ftime) != time_bin(sh_ftime)) {
      io.list_write(6, {"NH ftime != SH ftime", nh_ftime, sh_ftime});
      fio::stop();
    }
    remap(s, Hemisphere::south, ihr, imin);
    output_record(io, s, nh_ftime);
    ++s.irec;
  }
}

void pair_loop(fio::Io& io, RunState& s) {
  int npair = 0;  // stays 0 when standard input ends the read with a slash
  check_interrupt();
  io.list_read(5, {npair});
  for (int ipair = 1; ipair <= npair; ++ipair) {
    check_interrupt();
    fio::Chars<120> nhfile = fio::chars<120>(""), shfile = fio::chars<120>("");
    io.list_read(5, {nhfile});
    io.list_read(5, {shfile});
    io.open(unit_nh, {nhfile.data(), nhfile.size()});
    io.open(unit_sh, {shfile.data(), shfile.size()});

    int njh = 0, nloop = 0, numtot = 0, mspall = 0, iflgaur = 0, ihppem = 0, i0prsz = 0, isolcn = 0;
    const int iblat = 0;  // keeps the default bottom latitude
    rdtveko(io, s.groups, unit_nh, njh, nloop, numtot, mspall, iflgaur, ihppem, i0prsz, iblat, isolcn);
    rdtveko(io, s.groups, unit_sh, njh, nloop, numtot, mspall, iflgaur, ihppem, i0prsz, iblat, isolcn);
    time_loop(io, s, numtot, njh);
  }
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
  if (s.ncid <= 0) return;
  const int ncid = s.ncid;
  s.ncid = 0;
  try {
    netcdf_module::nc_close(io, ncid);
  } catch (const fio::RunEnd&) {
  }
}

std::string interrupted_text(int signal, int records) {
  return "veko2quorl: interrupted by signal " + std::to_string(signal) + " after " + std::to_string(records) +
         (records == 1 ? " record" : " records") + " written to " + output_name + "\n";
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

int veko2quorl(fio::Io& io, std::string* stderr_text) {
  auto s = std::make_unique<RunState>();
  int status = 0;
  fio::detail::interrupt_hook = check_interrupt;
  try {
    startup(io, *s);
    pair_loop(io, *s);
    const int ncid = s->ncid;
    s->ncid = 0;
    netcdf_module::nc_close(io, ncid);
    // Records that failed to be written mean the file is incomplete.
    status = netcdf.failed ? fio::exit_stop : 0;
  } catch (const fio::RunEnd& end) {
    close_early(io, *s);
    io.flush();
    write_stderr(end.text, stderr_text);
    status = end.exit_status;
  } catch (const Interrupted& i) {
    close_early(io, *s);
    io.flush();
    pending_signal = 0;
    write_stderr(interrupted_text(i.signal, s->irec - 1), stderr_text);
    status = 128 + i.signal;
  }
  fio::detail::interrupt_hook = nullptr;
  io.flush();
  return status;
}

}  // namespace veko
