// Readers of the hemisphere analysis files.
//
// Every read is one statement of the format engine with a fixed format (named in
// rdveko_formats.hpp), so the engine compiles each layout once. Item lists live
// on the stack; nothing is allocated per record or per value.
#include "readers/rdveko.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <numbers>
#include <span>
#include <string_view>

#include "readers/rdveko_formats.hpp"

namespace veko {
namespace {

// Built-in sizes the header must agree with (ithmx is only echoed).
constexpr int mcoef = 244;
constexpr int ithmx = grid_rows - 1;
constexpr int lonmx = grid_cols - 1;

/// A short message line assembled without allocation.
class Line {
 public:
  Line& operator<<(std::string_view s) {
    const std::size_t k = std::min(s.size(), buf_.size() - n_);
    std::copy_n(s.data(), k, buf_.data() + n_);
    n_ += k;
    return *this;
  }
  Line& operator<<(int v) {
    auto res = std::to_chars(buf_.data() + n_, buf_.data() + buf_.size(), v);
    if (res.ec == std::errc()) n_ = static_cast<std::size_t>(res.ptr - buf_.data());
    return *this;
  }
  std::string_view view() const { return {buf_.data(), n_}; }

 private:
  std::array<char, 120> buf_{};
  std::size_t n_ = 0;
};

/// Counts one piece of damage found by the read on `iunit` that just failed; the
/// line is the one the read stopped in.
void note_damage(fio::Io& io, StorageBlocks& g, int iunit, Damage kind, int row = -1, int block = 0) {
  g.damage.note(kind, io.unit_name(iunit), io.unit_records(iunit), 1, row, block);
}

[[noreturn]] void reject(fio::Io& io, const Line& line) {
  io.write(fio::unit_stdout, "(1x,a)", {line.view()});
  fio::stop();
}

/// Stops the run when a count would overrun the table that holds its entries.
void check_limit(fio::Io& io, int iunit, std::string_view name, int value, int limit) {
  if (value <= limit) return;
  Line line;
  line << name << " = " << value << " exceeds its limit of " << limit << " on unit " << iunit;
  reject(io, line);
}

/// Stops the run when a value lies outside lo..hi.
void check_range(fio::Io& io, int iunit, std::string_view name, int value, int lo, int hi) {
  if (value >= lo && value <= hi) return;
  Line line;
  line << name << " = " << value << " is outside its range " << lo << ".." << hi << " on unit " << iunit;
  reject(io, line);
}

std::size_t at(int j) { return static_cast<std::size_t>(j - 1); }

/// Source list of the conobs or eobs kind: n entries of type, code and two values.
void read_source_list(fio::Io& io, int iunit, int n, Text<1, max_srcs>& typ, Text<2, max_srcs>& cod,
                      Dbl<max_srcs>& val1, Dbl<max_srcs>& val2) {
  fio::ItemList<fio::In, 4 * max_srcs> items;
  for (int j = 1; j <= n; ++j) {
    items.add(typ[at(j)]);
    items.add(cod[at(j)]);
    items.add(val1[at(j)]);
    items.add(val2[at(j)]);
  }
  io.read(iunit, formats::source_list, items.span());
}

/// The position one past a source list, when it exists, takes botlat - 2 as its
/// first value if its type letter is "S".
void apply_s_rule(int n, const Text<1, max_srcs>& typ, Dbl<max_srcs>& val1, double botlat) {
  const int j = n + 1;
  if (j < 1 || j > max_srcs) return;
  if (typ[at(j)][0] == 'S') val1[at(j)] = botlat - 2.0;
}

/// Index list: n + 1 pairs (none when n is below 0).
void read_index_list(fio::Io& io, int iunit, int n, Int<max_srcs>& idx1, Int<max_srcs>& idx2) {
  fio::ItemList<fio::In, 2 * max_srcs> items;
  for (int j = 1; j <= n + 1; ++j) {
    items.add(idx1[at(j)]);
    items.add(idx2[at(j)]);
  }
  io.read(iunit, formats::index_list, items.span());
}

// ---------------------------------------------------------------- parameter lines

// timval slots of the values of each parameter line, in column order.
namespace parm_lines {
using namespace timval_slot;
constexpr std::array<int, 10> line1{vsw, bx, by, bz, 22, 8, 6, 7, dst, 24};
constexpr std::array<int, 7> line2{eqb0, 23, 53, hp, 28, 27, 26};
constexpr std::array<int, 4> line3{sqj, 29, 13, 17};
constexpr std::array<int, 10> line4{54, 55, 56, potdif, 11, 10, 18, 48, 49, 50};
constexpr std::array<int, 7> line5{39, 38, 37, 36, cdmn5, cdmn6, 16};
constexpr std::array<int, 6> line6{14, 35, 34, 31, 32, 33};
constexpr std::array<int, 8> line7{47, 46, 45, 44, 43, 42, 41, 40};
}  // namespace parm_lines

using ParmItems = fio::ItemList<fio::In, 12>;

ParmItems slot_items(Timval& t, int n, std::span<const int> slots) {
  ParmItems items;
  for (int k : slots) items.add(t.at(n, k));
  return items;
}

void zero_slots(Timval& t, int n, std::span<const int> slots) {
  for (int k : slots) t.at(n, k) = 0.0;
}

void scale_slots(Timval& t, int n, std::span<const int> slots, double factor) {
  for (int k : slots) t.at(n, k) *= factor;
}

// ---------------------------------------------------------------- gridded fields

enum class Owner : std::uint8_t { calc, conduc, pfekev, pfeflx, err };

struct Block {
  Owner owner;
  int k;  // array number within calc or conduc
};

// The grid that each of the 47 blocks of a row fills, in file order.
constexpr std::array<Block, 47> row_blocks{{
    {Owner::calc, 19},   {Owner::calc, 20},   {Owner::calc, 15},   {Owner::calc, 16},
    {Owner::calc, 5},    {Owner::calc, 6},    {Owner::calc, 23},   {Owner::calc, 28},
    {Owner::conduc, 3},  {Owner::conduc, 1},  {Owner::conduc, 4},  {Owner::conduc, 2},
    {Owner::pfeflx, 0},  {Owner::pfekev, 0},  {Owner::calc, 17},   {Owner::calc, 37},
    {Owner::calc, 38},   {Owner::calc, 18},   {Owner::calc, 7},    {Owner::calc, 8},
    {Owner::calc, 9},    {Owner::calc, 1},    {Owner::calc, 25},   {Owner::calc, 2},
    {Owner::calc, 26},   {Owner::calc, 27},   {Owner::calc, 4},    {Owner::calc, 24},
    {Owner::calc, 10},   {Owner::conduc, 5},  {Owner::conduc, 6},  {Owner::calc, 21},
    {Owner::calc, 22},   {Owner::conduc, 7},  {Owner::calc, 11},   {Owner::err, 0},
    {Owner::calc, 12},   {Owner::calc, 30},   {Owner::calc, 29},   {Owner::calc, 32},
    {Owner::calc, 34},   {Owner::calc, 31},   {Owner::calc, 33},   {Owner::calc, 13},
    {Owner::calc, 36},   {Owner::calc, 35},   {Owner::calc, 14},
}};

Grid& grid_of(StorageBlocks& g, Block b) {
  switch (b.owner) {
    case Owner::calc: return g.calc.array[at(b.k)];
    case Owner::conduc: return g.conduc.array[at(b.k)];
    case Owner::pfekev: return g.parflux.pfekev;
    case Owner::pfeflx: return g.parflux.pfeflx;
    case Owner::err: break;
  }
  return g.err.grid;
}

}  // namespace

// ---------------------------------------------------------------- header

void rdtveko(fio::Io& io, StorageBlocks& g, int iunit, int iblat, FileHeader& head) {
  // The fitted bottom latitude: 40 degrees times the largest single-precision
  // number below 1, taken in double.
  constexpr double blatfit = std::bit_cast<double>(std::uint64_t{0x4043FFFFEC000000});
  static_assert(blatfit == 40.0 * static_cast<double>(1.0f - 0x1p-24f));
  const int j10 = static_cast<int>((blatfit + 4.9999) * 0.1);
  const double f10 = 10.0 * j10;
  g.botlat.botlat = iblat >= 40 ? static_cast<double>(iblat) : f10;
  if (!g.quiet)
    io.write(fio::unit_stdout, "(1X,'MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL =',4I4,3F7.2)",
             {mcoef, ithmx, ithtrns, j10, blatfit, f10, g.botlat.botlat});

  int ihsoln = 0, ifnocm = 0, nofita = 0, irdz = 0;
  int mcoef_f = 0, ithmx_f = 0, ithtrns_f = 0, lonmx_f = 0;
  io.read(iunit, formats::header_solution,
          {head.label, ihsoln, head.ihppem, head.isolcn, head.i0prsz, head.iflgaur, ifnocm, nofita, irdz, head.nloop,
           head.numtot, head.mspall, mcoef_f, ithmx_f, ithtrns_f, lonmx_f});
  const double rtd = 180.0 / std::numbers::pi;
  const double dth = rtd * (90.0 / (ithmx_f * rtd));
  if (!g.quiet)
    io.write(fio::unit_stdout,
             "(1X,I3,8I2,6I4,F5.2,' VEKO: ihsoln ihppem',"
             "' isolcn i0prsz iflgaur ifnocm nofita irdz nloop numtot',"
             "' mspall mcoef ithtrns lonmx dth(deg)')",
             {ihsoln, head.ihppem, head.isolcn, head.i0prsz, head.iflgaur, ifnocm, nofita, irdz, head.nloop,
              head.numtot, head.mspall, mcoef_f, ithmx_f, ithtrns_f, lonmx_f, dth});
  if (ithtrns_f != ithtrns || lonmx_f != lonmx || mcoef_f != mcoef) fio::stop();

  // Colatitude and magnetic-local-time tables: converted, then dropped.
  std::array<double, grid_rows> clatd{};
  std::array<double, grid_cols> mlt{};
  io.read(iunit, formats::header_table, {std::span<double>(clatd)});
  io.read(iunit, formats::header_table, {std::span<double>(mlt)});

  int iflgmg = 0, nehem = 0, ncsrc = 0;
  std::array<double, 11> lim{};
  io.read(iunit, formats::header_counts, {iflgmg, nehem, ncsrc, head.njh, std::span<double>(lim)});
  if (iflgmg == 1) {
    std::array<int, 7> iv{};
    fio::Chars<16> t16{};
    fio::Chars<40> t40{};
    io.read(iunit, formats::header_magnetic, {std::span<int>(iv), t16, t40});
  }

  // Entry lists: every field is converted and dropped.
  int n1 = 0, n2 = 0, n3 = 0, n4 = 0, n5 = 0, n6 = 0, n7 = 0;
  fio::Chars<8> code8{};
  fio::Chars<2> code2{};
  fio::Chars<16> text{};
  std::array<fio::Chars<1>, 4> flag{};
  std::array<double, 3> pos{};
  std::array<double, 16> vals{};
  for (int j = 1; j <= nehem; ++j) {
    io.read(iunit, formats::header_ehem_entry,
            {n1, code8, code2, std::span<double>(pos), n2, text, std::span<fio::Chars<1>>(flag), n3, n4, n5,
             n6, n7, std::span<double>(vals.data(), 10)});
  }
  for (int j = 1; j <= ncsrc; ++j) {
    io.read(iunit, formats::header_csrc_entry,
            {n1, code8, code2, std::span<double>(pos), n2, text, std::span<fio::Chars<1>>(flag), n3, n4, n5,
             n6, n7, std::span<double>(vals.data(), 16)});
  }
  for (int j = 1; j <= head.njh; ++j) {
    io.read(iunit, formats::header_jh_entry,
            {n1, code8, code2, std::span<double>(pos), n2, text, std::span<fio::Chars<1>>(flag.data(), 2), n3,
             n4, n5, n6, n7, std::span<double>(vals.data(), 6)});
  }

  fio::Chars<130> line{};
  for (int k = 0; k < 24; ++k) io.read(iunit, formats::header_text, {line});
}

// ---------------------------------------------------------------- time record

void rd1veko(fio::Io& io, StorageBlocks& g, int iunit, int njh, int& ida0, RecordHead& head) {
  // Head and counts are checked before any of them is stored.
  int nt = 0, yr = 0, mo = 0, da = 0, hr = 0, mi = 0;
  int nconobs = 0, nesobs = 0, nevobs = 0, nmgsta = 0, nsaobs = 0;
  io.read(iunit, formats::record_head, {nt, yr, mo, da, hr, mi, nconobs, nesobs, nevobs, nmgsta, nsaobs});
  if (!g.quiet)
    io.write(fio::unit_stdout,
             "(1x,I4,I5,4I3,5I4,' ntime iyear imo ida ihr imin' ' nconobs nesobs nevobs nmgsta nsaobs')",
             {nt, yr, mo, da, hr, mi, nconobs, nesobs, nevobs, nmgsta, nsaobs});
  check_range(io, iunit, "ntime", nt, 1, max_times);
  check_range(io, iunit, "imo", mo, 1, 12);
  check_range(io, iunit, "ida", da, 1, 31);
  check_range(io, iunit, "ihr", hr, 0, 23);
  check_range(io, iunit, "imin", mi, 0, 59);
  check_limit(io, iunit, "nconobs", nconobs, max_conobs);
  check_limit(io, iunit, "nesobs", nesobs, max_conobs);
  check_limit(io, iunit, "nevobs", nevobs, max_conobs);
  check_limit(io, iunit, "nmgsta", nmgsta, max_stations);
  check_limit(io, iunit, "nsaobs", nsaobs, max_satobs);
  check_limit(io, iunit, "njh", njh, max_srcs);

  int nconsrc = 0, nescnt = 0, nevcnt = 0, neosrc2 = 0, neosrc = 0;
  io.read(iunit, formats::record_counts, {nconsrc, nescnt, nevcnt, neosrc2, neosrc});
  // Index lists hold one pair more than their count.
  check_limit(io, iunit, "nconsrc", nconsrc, max_srcs - 1);
  check_limit(io, iunit, "nevcnt", nevcnt, max_srcs);
  check_limit(io, iunit, "neosrc", neosrc, max_srcs - 1);

  head.ntime = nt;
  head.iyear = yr;
  head.imo = mo;
  head.ida = da;
  head.ihr = hr;
  head.imin = mi;
  if (head.ntime == 1) ida0 = head.ida;
  g.timval.at(head.ntime, timval_slot::runhr) =
      (static_cast<double>(head.ida) - static_cast<double>(ida0)) * 24.0 +
      (static_cast<double>(head.ihr) + static_cast<double>(head.imin) * 0.016666666666666666);

  Conobs& con = g.conobs;
  Eobs& eo = g.eobs;
  Satmobs& sat = g.satmobs;
  con.nconobs = nconobs;
  eo.nesobs = nesobs;
  eo.nevobs = nevobs;
  g.mgcoord.nmgsta = nmgsta;
  sat.nsaobs = nsaobs;
  con.nconsrc = nconsrc;
  g.escnt.nescnt = nescnt;
  g.evcnt.nevcnt = nevcnt;
  eo.neosrc2 = neosrc2;
  eo.neosrc = neosrc;

  read_source_list(io, iunit, nconsrc, con.contyp, con.concod, con.conval1, con.conval2);
  apply_s_rule(nconsrc, con.contyp, con.conval1, g.botlat.botlat);
  read_index_list(io, iunit, nconsrc, con.conidx1, con.conidx2);

  read_source_list(io, iunit, nevcnt, eo.eotyp, eo.eocod, eo.eoval1, eo.eoval2);
  apply_s_rule(nevcnt, eo.eotyp, eo.eoval1, g.botlat.botlat);

  {
    fio::ItemList<fio::In, 3 * max_srcs> items;
    for (int j = 1; j <= njh; ++j) {
      items.add(sat.satcod[at(j)]);
      items.add(sat.satval1[at(j)]);
      items.add(sat.satval2[at(j)]);
    }
    io.read(iunit, formats::satellite_list, items.span());
  }

  read_index_list(io, iunit, neosrc, eo.eoidx1, eo.eoidx2);

  rdparm(io, g, iunit, head.ntime, head.isw);
  rdobsv(io, g, iunit, con.nconobs, eo.nesobs, eo.nevobs, g.mgcoord.nmgsta, sat.nsaobs);
  rdgrid(io, g, iunit);
}

// ---------------------------------------------------------------- parameter lines

void rdparm(fio::Io& io, StorageBlocks& g, int iunit, int ntime, int& isw) {
  Timval& t = g.timval;
  const int n = ntime;
  int st = 0;

  ParmItems items = slot_items(t, n, parm_lines::line1);
  items.add(isw);
  io.read(iunit, formats::parm_line1, items.span(), &st);
  if (st != 0) {
    io.list_write(fio::unit_stdout, {"Error in readin sw params, setting to 0"});
    note_damage(io, g, iunit, Damage::parameter_line);
    zero_slots(t, n, parm_lines::line1);
    isw = 0;
  }

  // Lines 2 to 6: a line that fails to read is reported, counted as damage and
  // taken as zeros.
  const auto read_line = [&](std::string_view format, std::span<const int> slots, std::string_view report) {
    io.read(iunit, format, slot_items(t, n, slots).span(), &st);
    if (st != 0) {
      io.list_write(fio::unit_stdout, {report});
      note_damage(io, g, iunit, Damage::parameter_line);
      zero_slots(t, n, slots);
    }
  };
  read_line(formats::parm_line2, parm_lines::line2, "Error in readin hp params, setting to 0");
  read_line(formats::parm_line3, parm_lines::line3, "Error in reading smpjl params, setting to 0");
  scale_slots(t, n, parm_lines::line3, 1.0e9);
  read_line(formats::parm_line4, parm_lines::line4, "Error in reading potdmdl params, setting to 0");
  // Values 1 to 3 of line 4 are stored as read.
  scale_slots(t, n, std::span<const int>(parm_lines::line4).subspan(3), 1000.0);
  read_line(formats::parm_line5, parm_lines::line5, "Error in reading clatdmn params, setting to 0");
  read_line(formats::parm_line6, parm_lines::line6, "Error in reading potdmdl params, setting to 0");
  scale_slots(t, n, parm_lines::line6, 1000.0);

  // A failed line 7 keeps what it did not transfer, without a report line.
  io.read(iunit, formats::parm_line7, slot_items(t, n, parm_lines::line7).span(), &st);
  if (st != 0) note_damage(io, g, iunit, Damage::parameter_line);

  using namespace timval_slot;
  if (!g.quiet)
    io.write(fio::unit_stdout, "(1x,'sa vsw bx,y,z dst eqb0 hp potdif sqj =',10f8.2)",
             {t.at(n, sa), t.at(n, vsw), t.at(n, bx), t.at(n, by), t.at(n, bz), t.at(n, dst), t.at(n, eqb0),
              t.at(n, hp), t.at(n, potdif) * 0.001, t.at(n, sqj) * 1.0e-9});
}

// ---------------------------------------------------------------- observation entries

void rdobsv(fio::Io& io, StorageBlocks& g, int iunit, int nconobs, int nesobs, int nevobs, int nmgsta,
            int nsaobs) {
  // Nothing reads the entries, so they are converted field by field (a field that
  // does not convert fails its line) into one entry's scratch and dropped. Failed
  // entries are passed over, and only counted.
  int st = 0;
  auto check = [&] {
    if (st != 0) note_damage(io, g, iunit, Damage::observation_entry);
  };
  fio::Chars<8> name{};
  int id = 0;
  std::array<double, 19> v{};
  auto reals = [&](std::size_t n) { return std::span<double>(v.data(), n); };

  for (int j = 1; j <= nconobs; ++j) {
    io.read(iunit, formats::conobs_line1, {name, id, reals(12)}, &st);
    const bool line1_failed = st != 0;
    if (line1_failed) check();
    io.read(iunit, formats::conobs_line2, {reals(12)}, &st);
    if (!line1_failed) check();
  }
  for (int j = 1; j <= nesobs; ++j) {
    io.read(iunit, formats::esobs_entry, {name, id, reals(10)}, &st);
    check();
  }
  for (int j = 1; j <= nevobs; ++j) {
    io.read(iunit, formats::evobs_entry, {name, id, reals(14)}, &st);
    check();
  }
  for (int j = 1; j <= nmgsta; ++j) {
    io.read(iunit, formats::magobs_entry, {name, reals(19)}, &st);
    check();
  }
  for (int j = 1; j <= nsaobs; ++j) {
    io.read(iunit, formats::satobs_entry, {name, id, reals(16)}, &st);
    check();
  }
}

// ---------------------------------------------------------------- gridded fields

void rdgrid(fio::Io& io, StorageBlocks& g, int iunit) {
  // Row values: values not transferred keep their previous contents.
  int st = 0;
  for (int k = 0; k < 2; ++k) {
    fio::ItemList<fio::In, ithtrns + 1> items;
    for (int ith = 0; ith <= ithtrns; ++ith) items.add(g.calc.calcrow[static_cast<std::size_t>(k + 2 * ith)]);
    io.read(iunit, formats::grid_calcrow, items.span(), &st);
    if (st != 0) note_damage(io, g, iunit, Damage::row_values);
  }

  for (int ith = 0; ith <= ithtrns; ++ith) {
    // What a head that fails to read shows: the fields it transferred, else -1 and 0.00.
    int jth = -1;
    double rowval = 0.0;
    io.read(iunit, formats::grid_row_head, {jth, rowval}, &st);
    if (st != 0 || jth != ith) {
      io.write(fio::unit_stdout, "(1x,'ith .ne. jth - stop',2i3,f7.2)", {ith, jth, rowval});
      fio::stop();
    }
    for (std::size_t kb = 0; kb < row_blocks.size(); ++kb) {
      std::span<double> row(grid_of(g, row_blocks[kb]).data() + grid_at(0, ith), grid_cols);
      io.read(iunit, formats::grid_row, {row}, &st);
      if (st != 0) {
        std::fill(row.begin(), row.end(), 0.0);
        note_damage(io, g, iunit, Damage::gridded_row, ith, static_cast<int>(kb) + 1);
      }
    }
  }
}

}  // namespace veko
