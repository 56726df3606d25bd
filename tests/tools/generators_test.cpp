// Tests of the example-input and coordinate-file generators: the structure
// that the readers depend on, checked on the files the built tools write.

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::ScratchDir;

constexpr double pi = 3.14159265358979323846;

using testsupport::split_lines;

// ---------------------------------------------------------------- mkvekoin

struct Counts {
  // Some tests pass no count options and still lay out the file from a default Counts, so these
  // values have to equal mkvekoin's own defaults.
  int times = 3, nehem = 1, ncsrc = 1, njh = 1, iflgmg = 0;
  int nconsrc = 2, nevcnt = 2, neosrc = 2;
  int nconobs = 2, nesobs = 1, nevobs = 1, nmgsta = 3, nsaobs = 1;
};

// Turns every count into two arguments, a name and a value, such as "--nehem" "1". A new field in
// Counts must be added here as well as in expected_layout.
std::vector<std::string> count_args(const Counts& c) {
  std::vector<std::string> a;
  auto add = [&](const char* name, int v) {
    a.push_back(std::string("--") + name);
    a.push_back(std::to_string(v));
  };
  add("times", c.times);
  add("nehem", c.nehem);
  add("ncsrc", c.ncsrc);
  add("njh", c.njh);
  add("iflgmg", c.iflgmg);
  add("nconsrc", c.nconsrc);
  add("nevcnt", c.nevcnt);
  add("neosrc", c.neosrc);
  add("nconobs", c.nconobs);
  add("nesobs", c.nesobs);
  add("nevobs", c.nevobs);
  add("nmgsta", c.nmgsta);
  add("nsaobs", c.nsaobs);
  return a;
}

struct Pair {
  testsupport::RunResult run;
  std::string nh, sh;
};

// The output names are relative and resolve inside the scratch directory. If the run wrote no
// files, nh and sh come back empty, so callers assert the exit status before they look at the
// text.
Pair run_mkvekoin(const ScratchDir& dir, std::vector<std::string> extra) {
  std::vector<std::string> argv{built_program("mkvekoin").string(), "--nh", "nh.dat", "--sh", "sh.dat"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Pair p;
  p.run = run_program(argv, dir.path());
  p.nh = read_file(dir / "nh.dat");
  p.sh = read_file(dir / "sh.dat");
  return p;
}

/// Line lengths of a file written for the counts, as the fixed-column layout
/// defines them (-1 for free text), and where each record and its gridded part start.
struct Layout {
  // One entry per line of the file. The record and grid members hold zero-based indexes into it,
  // which therefore also index the vector from split_lines.
  std::vector<int> len;
  std::vector<std::size_t> record, grid;
};

Layout expected_layout(const Counts& c) {
  Layout l;
  auto line = [&](int n) { l.len.push_back(n); };
  // A list read in one statement: `per_line` entries of `width` columns a line,
  // and one (empty) line when there is nothing to transfer.
  auto list = [&](int entries, int per_line, int width) {
    if (entries <= 0) return line(0);
    // The last line holds the remainder: 55 entries of 6 columns, 10 to a line, give five lines of
    // 60 characters and one of 30.
    for (int k = 0; k < entries; k += per_line) line(std::min(per_line, entries - k) * width);
  };
  line(51);
  list(55, 10, 6);
  list(37, 10, 6);
  // This line has index 11, after 1 + 6 + 4 others. The layout test reads iflgmg, nehem, ncsrc and
  // njh from it by that fixed index.
  line(72);
  // Only the value 1 adds this line. The minimal case uses 2 to check that other nonzero values do
  // not.
  if (c.iflgmg == 1) line(84);
  for (int k = 0; k < c.nehem; ++k) line(131);
  for (int k = 0; k < c.ncsrc; ++k) line(161);
  for (int k = 0; k < c.njh; ++k) line(111);
  for (int k = 0; k < 24; ++k) line(-1);
  for (int t = 0; t < c.times; ++t) {
    l.record.push_back(l.len.size());
    line(41);
    line(25);
    list(c.nconsrc, 5, 17);
    // The entries are pairs, one more than the count. With nconsrc 12 that is 26 entries, so lines
    // of 100 and 30 characters; with 0 it is still 10 characters; with -3 the product is -4 and
    // one empty line remains.
    list(2 * (c.nconsrc + 1), 20, 5);
    list(c.nevcnt, 5, 17);
    list(c.njh, 5, 17);
    list(2 * (c.neosrc + 1), 20, 5);
    for (int n : {69, 39, 28, 63, 42, 42, 48}) line(n);
    for (int k = 0; k < c.nconobs; ++k) line(118), line(114);
    for (int k = 0; k < c.nesobs; ++k) line(98);
    for (int k = 0; k < c.nevobs; ++k) line(136);
    for (int k = 0; k < c.nmgsta; ++k) line(171);
    for (int k = 0; k < c.nsaobs; ++k) line(166);
    l.grid.push_back(l.len.size());
    // Each of these two lists of 31 values takes four lines, so the first row starts 8 lines after
    // the grid does.
    list(31, 10, 12);
    list(31, 10, 12);
    // A row takes 189 lines: its head and 47 blocks of four lines, which hold 10, 10, 10 and 7
    // values. block_line has these numbers built in and must change together with this loop.
    for (int r = 0; r < 31; ++r) {
      line(10);
      for (int b = 0; b < 47; ++b) list(37, 10, 12);
    }
  }
  return l;
}

/// Line of block b (1..47), row r of the record whose grid starts at `grid`.
std::size_t block_line(std::size_t grid, int r, int b) { return grid + 8 + r * 189 + 1 + (b - 1) * 4; }

/// True when f is an Ew.d field as a Fortran edit descriptor writes it.
bool is_e_field(std::string_view f, int w, int d) {
  if (static_cast<int>(f.size()) != w) return false;
  std::size_t k = f.find_first_not_of(' ');
  if (k == std::string_view::npos) return false;
  if (f[k] == '-') ++k;
  // After the sign come "0.", d digits and a four-character exponent, so d + 6 characters in all.
  // "  0.1234E+05" passes for w 12 and d 4. This check also keeps the indexing below within the
  // field.
  if (f.size() - k != static_cast<std::size_t>(d) + 6) return false;
  if (f.substr(k, 2) != "0.") return false;
  for (std::size_t j = k + 2; j < k + 2 + d; ++j)
    if (f[j] < '0' || f[j] > '9') return false;
  std::string_view e = f.substr(k + 2 + d);
  return e[0] == 'E' && (e[1] == '+' || e[1] == '-') && std::isdigit(static_cast<unsigned char>(e[2])) &&
         std::isdigit(static_cast<unsigned char>(e[3]));
}

/// The 37 values of block b, row r, read back from its four lines.
std::vector<double> read_block(const std::vector<std::string>& lines, std::size_t first) {
  std::vector<double> v;
  for (int k = 0; k < 4; ++k)
    for (std::size_t p = 0; p + 12 <= lines[first + k].size(); p += 12)
      v.push_back(std::strtod(lines[first + k].substr(p, 12).c_str(), nullptr));
  return v;
}

TEST(Mkvekoin, LineLayoutFollowsTheCounts) {
  // No optional group is present here, so the lists shrink to their empty or shortest lines.
  Counts minimal;
  minimal.times = 1;
  minimal.nehem = minimal.ncsrc = minimal.njh = 0;
  minimal.iflgmg = 2;
  minimal.nconsrc = minimal.nevcnt = minimal.neosrc = 0;
  minimal.nconobs = minimal.nesobs = minimal.nevobs = minimal.nmgsta = minimal.nsaobs = 0;
  // These counts make lists spill over or just fill a line: 12 values at 5 a line need three
  // lines, 5 values fill exactly one, and neosrc 9 gives 20 entries, again exactly one line.
  Counts wide;
  wide.times = 2;
  wide.nehem = 2;
  wide.ncsrc = 0;
  wide.njh = 7;
  wide.iflgmg = 1;
  wide.nconsrc = 12;
  wide.nevcnt = 5;
  wide.neosrc = 9;
  wide.nconobs = 3;
  wide.nesobs = 0;
  wide.nevobs = 2;
  wide.nmgsta = 0;
  wide.nsaobs = 4;
  // Negative counts must lay out the file as zero does for these groups, yet still be printed as
  // given in the counts fields.
  Counts negative = minimal;
  negative.nconsrc = -3;
  negative.nehem = -1;
  negative.nconobs = -2;
  for (const Counts& c : {Counts{}, minimal, wide, negative}) {
    SCOPED_TRACE("njh " + std::to_string(c.njh) + " nconsrc " + std::to_string(c.nconsrc));
    ScratchDir dir;
    Pair p = run_mkvekoin(dir, count_args(c));
    ASSERT_EQ(p.run.exit_status, 0) << p.run.err;
    const Layout want = expected_layout(c);
    for (const std::string* text : {&p.nh, &p.sh}) {
      ASSERT_FALSE(text->empty());
      EXPECT_EQ(text->back(), '\n');
      const auto lines = split_lines(*text);
      // The fixed indexes used below are valid only once the number of lines is known to be right,
      // hence the assertion.
      ASSERT_EQ(lines.size(), want.len.size());
      for (std::size_t k = 0; k < lines.size(); ++k)
        if (want.len[k] >= 0) {
          ASSERT_EQ(static_cast<int>(lines[k].size()), want.len[k]) << "line " << k + 1 << ": " << lines[k];
        }
      // Header sizes line: numtot and the grid sizes in their columns.
      char sizes[32];
      // Five fields of four columns follow the first 27 characters, and one more ends the line at
      // 51.
      std::snprintf(sizes, sizeof sizes, "%4d%4d%4d%4d%4d", c.times, 5, 244, 54, 30);
      EXPECT_EQ(lines[0].substr(27, 20), sizes);
      EXPECT_EQ(lines[0].substr(47, 4), "  36");
      char counts[16];
      std::snprintf(counts, sizeof counts, "%3d%3d%3d%3d", c.iflgmg, c.nehem, c.ncsrc, c.njh);
      EXPECT_EQ(lines[11].substr(0, 12), counts);
      // Record head counts and the counts line.
      for (std::size_t r : want.record) {
        char head[32];
        // These 20 characters follow the 21 columns of record number and time, which makes up the
        // head's length of 41.
        std::snprintf(head, sizeof head, "%4d%4d%4d%4d%4d", c.nconobs, c.nesobs, c.nevobs, c.nmgsta, c.nsaobs);
        EXPECT_EQ(lines[r].substr(21), head);
        char cline[32];
        std::snprintf(cline, sizeof cline, "%5d%5d%5d%5d%5d", c.nconsrc, c.nesobs, c.nevcnt, c.neosrc, c.neosrc);
        EXPECT_EQ(lines[r + 1], cline);
      }
    }
  }
}

TEST(Mkvekoin, RecordTimesAdvanceAcrossDayMonthAndYearEnds) {
  struct Case {
    const char* start;
    int cadence;
    std::vector<const char*> heads;  // columns 1-21 of each record head
  };
  // The third head lies two cadences after the start: 22:00 on 31 December 2000 plus 180 minutes
  // is 01:00 on 1 January 2001. The last case steps by whole days through the leap day of 2004.
  const Case cases[] = {
      {"2001-07-14T06:30", 5, {"   1 2001  7 14  6 30", "   2 2001  7 14  6 35", "   3 2001  7 14  6 40"}},
      {"2001-07-31T23:50", 5, {"   1 2001  7 31 23 50", "   2 2001  7 31 23 55", "   3 2001  8  1  0  0"}},
      {"2000-12-31T22:00", 90, {"   1 2000 12 31 22  0", "   2 2000 12 31 23 30", "   3 2001  1  1  1  0"}},
      {"2004-02-28T23:00", 1440, {"   1 2004  2 28 23  0", "   2 2004  2 29 23  0", "   3 2004  3  1 23  0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ScratchDir dir;
    Counts counts;
    Pair p = run_mkvekoin(dir, {"--start", c.start, "--cadence", std::to_string(c.cadence)});
    ASSERT_EQ(p.run.exit_status, 0) << p.run.err;
    const Layout l = expected_layout(counts);
    const auto nh = split_lines(p.nh), sh = split_lines(p.sh);
    ASSERT_EQ(nh.size(), l.len.size());
    ASSERT_EQ(sh.size(), l.len.size());
    for (std::size_t k = 0; k < c.heads.size(); ++k) {
      // The record number and time must be the same in both files, so both are held against one
      // expected head.
      EXPECT_EQ(nh[l.record[k]].substr(0, 21), c.heads[k]);
      EXPECT_EQ(sh[l.record[k]].substr(0, 21), c.heads[k]);
    }
  }
}

TEST(Mkvekoin, GriddedFieldsAreFortranFieldsWithPlausiblePhysics) {
  ScratchDir dir;
  Counts c;
  c.times = 4;
  Pair p = run_mkvekoin(dir, {"--times", "4", "--cadence", "60", "--seed", "17"});
  ASSERT_EQ(p.run.exit_status, 0) << p.run.err;
  const Layout l = expected_layout(c);
  std::vector<std::vector<double>> row9(8);  // clpot row 9 of every record, NH then SH
  // Runs on across both files, so records 0 to 3 are NH and 4 to 7 are SH. The size of row9 is
  // twice c.times.
  int rec = 0;
  for (const std::string* text : {&p.nh, &p.sh}) {
    const auto lines = split_lines(*text);
    ASSERT_EQ(lines.size(), l.len.size());
    for (std::size_t g : l.grid) {
      SCOPED_TRACE("record " + std::to_string(rec));
      // The eight lines before the rows carry five decimals in each field, while the blocks
      // further down carry four.
      for (std::size_t k = g; k < g + 8; ++k)
        for (std::size_t q = 0; q < lines[k].size(); q += 12)
          ASSERT_TRUE(is_e_field(std::string_view(lines[k]).substr(q, 12), 12, 5)) << lines[k];
      for (int r = 0; r < 31; ++r) {
        char head[16];
        // Rows are 5/3 of a degree apart, so row 9 reads "  9  15.00" and row 30 ends at 50
        // degrees.
        std::snprintf(head, sizeof head, "%3d%7.2f", r, r * 5.0 / 3.0);
        ASSERT_EQ(lines[g + 8 + r * 189], head);
        for (int b = 1; b <= 47; ++b)
          for (int k = 0; k < 4; ++k) {
            const std::string& s = lines[block_line(g, r, b) + k];
            for (std::size_t q = 0; q < s.size(); q += 12)
              ASSERT_TRUE(is_e_field(std::string_view(s).substr(q, 12), 12, 4)) << "row " << r << " block " << b << ": " << s;
          }
        const auto pot = read_block(lines, block_line(g, r, 21));
        ASSERT_EQ(pot.size(), 37u);
        EXPECT_EQ(pot[36], pot[0]) << "column 36 is the meridian of column 0";
      }
      row9[rec] = read_block(lines, block_line(g, 9, 21));
      // Auroral oval: every MLT column peaks in energy flux at 20-25 degrees colatitude.
      for (int col = 0; col < 37; ++col) {
        int peak = 0;
        double best = -1;
        for (int r = 0; r < 31; ++r) {
          const double flux = read_block(lines, block_line(g, r, 13))[col];
          const double kev = read_block(lines, block_line(g, r, 14))[col];
          EXPECT_TRUE(flux >= 1e-5 && flux <= 2e-2) << flux;
          EXPECT_TRUE(kev >= 0.3 && kev <= 12.0) << kev;
          // Starting from -1 lets the first row always become the peak, and on a tie the row with
          // the smaller number stays.
          if (flux > best) best = flux, peak = r;
        }
        // Rows 12 and 15 stand for 12 * 5/3 = 20 and 15 * 5/3 = 25 degrees, the limits of the
        // oval.
        EXPECT_GE(peak, 12) << "column " << col;
        EXPECT_LE(peak, 15) << "column " << col;
      }
      ++rec;
    }
  }
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    const auto& pot = row9[k];
    // Dawn cell positive, dusk cell negative, tens of kV.
    EXPECT_GT(pot[9], 10e3);
    EXPECT_LT(pot[27], -10e3);
    EXPECT_LT(*std::max_element(pot.begin(), pot.end()), 100e3);
    // The cusp search from column 9 finds its crossing near noon.
    int j = 9;
    while (j < 27 && pot[j] * pot[j + 1] > 0.0) ++j;
    // Interpolates linearly between columns j and j + 1. With 3000 in column 17 and -1000 in
    // column 18 the crossing is at 18 - 0.25 = 17.75, which is 11.83 MLT.
    const double mlt = (j + 1 - pot[j + 1] / (pot[j + 1] - pot[j])) * 2.0 / 3.0;
    EXPECT_GT(mlt, 11.0);
    EXPECT_LT(mlt, 13.0);
  }
  EXPECT_NE(row9[0], row9[1]) << "the potential varies with time";
  // Index 4 is the first SH record, so this compares the two hemispheres at the same time.
  EXPECT_NE(row9[0], row9[4]) << "NH and SH differ";
}

TEST(Mkvekoin, SameSeedSameFilesOtherSeedOtherData) {
  ScratchDir a, b, c;
  Pair pa = run_mkvekoin(a, {"--seed", "5"});
  Pair pb = run_mkvekoin(b, {"--seed", "5"});
  Pair pc = run_mkvekoin(c, {"--seed", "6"});
  for (const Pair* p : {&pa, &pb, &pc}) ASSERT_EQ(p->run.exit_status, 0) << p->run.err;
  EXPECT_EQ(pa.nh, pb.nh);
  EXPECT_EQ(pa.sh, pb.sh);
  EXPECT_NE(pa.nh, pc.nh);
  EXPECT_NE(pa.sh, pc.sh);
  // The seed may change values but not the fixed-column layout, so the lengths agree.
  EXPECT_EQ(pa.nh.size(), pc.nh.size());
}

TEST(Mkvekoin, BadOptionsExitWithStatusTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus", "1"},          {"--times", "0"},        {"--times", "289"},
      {"--times"},               {"--times", "3x"},       {"--start", "2001-02-29T00:00"},
      {"--start", "2001-07-14"}, {"--nconsrc", "25"},     {"--njh", "26"},
      {"--nmgsta", "301"},       {"--cadence", "0"},      {"stray"},
  };
  // The arguments go last on the command line, which leaves the bare "--times" without a value.
  // Other entries test a number with trailing text, a 29 February in a year that is not a leap
  // year, and a start without a time of day.
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ScratchDir dir;
    std::vector<std::string> argv{built_program("mkvekoin").string(), "--nh", "nh.dat", "--sh", "sh.dat"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv, dir.path());
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("mkvekoin:"), std::string::npos);
    // A rejected command line must not leave an output file behind, so the options have to be
    // checked before nh.dat is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "nh.dat"));
  }
  ScratchDir dir;
  auto help = run_program({built_program("mkvekoin").string(), "--help"}, dir.path());
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--nconobs"), std::string::npos);
}

// ---------------------------------------------------------------- mkmagdat

struct MagFile {
  // Keeps the destructor from closing a file that was never opened.
  int ncid = -1;
  // A constructor cannot use the ASSERT macros, because they return from the function. A failed
  // open is recorded and the test goes on.
  explicit MagFile(const std::filesystem::path& p) { EXPECT_EQ(nc_open(p.c_str(), NC_NOWRITE, &ncid), NC_NOERR); }
  ~MagFile() {
    if (ncid >= 0) nc_close(ncid);
  }
  // Gives -1 for a missing dimension, so that tests can check for absence as well as for length.
  long dim(const char* name) const {
    int id;
    std::size_t len;
    if (nc_inq_dimid(ncid, name, &id) != NC_NOERR || nc_inq_dimlen(ncid, id, &len) != NC_NOERR) return -1;
    return static_cast<long>(len);
  }
  /// The variable's dimension names, empty when it is missing.
  std::vector<std::string> var_dims(const char* name, nc_type* type = nullptr) const {
    int id, ndims, dims[NC_MAX_VAR_DIMS];
    if (nc_inq_varid(ncid, name, &id) != NC_NOERR) return {};
    nc_type t;
    EXPECT_EQ(nc_inq_var(ncid, id, nullptr, &t, &ndims, dims, nullptr), NC_NOERR);
    if (type) *type = t;
    std::vector<std::string> out;
    // The names come in storage order, slowest varying first. For {"zjmxp2", "zimxp1"} the value
    // at latitude k and longitude i is therefore at k * 73 + i.
    for (int k = 0; k < ndims; ++k) {
      char n[NC_MAX_NAME + 1];
      nc_inq_dimname(ncid, dims[k], n);
      out.push_back(n);
    }
    return out;
  }
  std::vector<double> values(const char* name) const {
    int id;
    EXPECT_EQ(nc_inq_varid(ncid, name, &id), NC_NOERR);
    // Room for two ids only, so values() must be called for variables of at most two dimensions.
    int ndims, dims[2];
    nc_inq_varndims(ncid, id, &ndims);
    nc_inq_vardimid(ncid, id, dims);
    std::size_t n = 1, len;
    for (int k = 0; k < ndims; ++k) nc_inq_dimlen(ncid, dims[k], &len), n *= len;
    std::vector<double> v(n);
    // The library converts to double while reading, so the same call serves files written with
    // --float.
    EXPECT_EQ(nc_get_var_double(ncid, id, v.data()), NC_NOERR);
    return v;
  }
};

// Output lands in the scratch directory, under QWAN.data.magdat.nc unless --out names another
// file.
testsupport::RunResult mkmagdat(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), built_program("mkmagdat").string());
  return run_program(args, dir.path());
}

// Rows 0 and 37 are the poles themselves. Between them lie 36 rows in steps of 5 degrees, from
// -87.5 at k = 1 to 87.5 at k = 36.
double grid_lat(int k) { return k == 0 ? -90.0 : k == 37 ? 90.0 : -87.5 + 5.0 * (k - 1); }

TEST(Mkmagdat, DefaultFileHasTheGridAndTheDipoleConvention) {
  ScratchDir dir;
  auto r = mkmagdat(dir, {});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  MagFile f(dir / "QWAN.data.magdat.nc");
  int format;
  nc_inq_format(f.ncid, &format);
  EXPECT_EQ(format, NC_FORMAT_CLASSIC);
  EXPECT_EQ(f.dim("zjmx"), 36);
  EXPECT_EQ(f.dim("zimxp1"), 73);
  EXPECT_EQ(f.dim("zjmxp2"), 38);
  const std::vector<std::string> dims{"zjmxp2", "zimxp1"};
  for (const char* v : {"ALATM", "ALONM"}) {
    nc_type t;
    EXPECT_EQ(f.var_dims(v, &t), dims) << v;
    EXPECT_EQ(t, NC_DOUBLE);
  }
  const auto lat = f.values("ALATM"), lon = f.values("ALONM");
  ASSERT_EQ(lat.size(), 38u * 73u);
  for (std::size_t k = 0; k < lat.size(); ++k) {
    ASSERT_TRUE(lat[k] >= -pi / 2 && lat[k] <= pi / 2) << k;
    // The interval is open at -pi, so the date line has a single representation, +pi.
    ASSERT_TRUE(lon[k] > -pi && lon[k] <= pi) << k;
  }
  // The geographic poles lie at the pole's colatitude from the magnetic poles;
  // magnetic longitude 0 is the meridian through the geographic south pole.
  const double pole = 80.65 * pi / 180;
  // All 73 longitudes of a pole row are the same point on the globe, so each must give the same
  // magnetic position.
  for (int i = 0; i < 73; ++i) {
    EXPECT_NEAR(lat[i], -pole, 1e-12);
    EXPECT_NEAR(lon[i], 0.0, 1e-12);
    EXPECT_NEAR(lat[37 * 73 + i], pole, 1e-12);
    EXPECT_NEAR(lon[37 * 73 + i], pi, 1e-12);
  }
  // Latitude 87.5, longitude -75 lies 6.85 degrees of arc from the pole.
  EXPECT_NEAR(lat[36 * 73 + 21], pi / 2 - 6.85 * pi / 180, 0.02 * pi / 180);
}

TEST(Mkmagdat, PoleOptionsPlaceThePole) {
  {
    // A pole on a grid point gives +pi/2 there and -pi/2 at its antipode.
    ScratchDir dir;
    ASSERT_EQ(mkmagdat(dir, {"--pole-lat", "87.5", "--pole-lon", "-75"}).exit_status, 0);
    const auto lat = MagFile(dir / "QWAN.data.magdat.nc").values("ALATM");
    EXPECT_NEAR(lat[36 * 73 + 21], pi / 2, 1e-12);
    // The antipode of 87.5, -75 is -87.5, 105: row 1 and column (105 + 180) / 5 = 57.
    EXPECT_NEAR(lat[1 * 73 + 57], -pi / 2, 1e-12);
  }
  {
    // A pole at the geographic pole makes the magnetic grid the geographic one.
    ScratchDir dir;
    ASSERT_EQ(mkmagdat(dir, {"--pole-lat", "90", "--pole-lon", "0", "--out", "geo.nc"}).exit_status, 0);
    MagFile f(dir / "geo.nc");
    const auto lat = f.values("ALATM"), lon = f.values("ALONM");
    for (int k = 0; k < 38; ++k)
      for (int i = 0; i < 73; ++i) {
        EXPECT_NEAR(lat[k * 73 + i], grid_lat(k) * pi / 180, 1e-12);
        // Longitude has no meaning at the poles, so their rows are left out. Column 0 stands for
        // -180 degrees, which the half-open range turns into +pi, the same value as column 72.
        if (k > 0 && k < 37) {
          EXPECT_NEAR(lon[k * 73 + i], i == 0 ? pi : (-180.0 + 5 * i) * pi / 180, 1e-12);
        }
      }
  }
}

TEST(Mkmagdat, OptionsMakeTheBrokenFilesTheReaderMustMeet) {
  ScratchDir dir;
  ASSERT_EQ(mkmagdat(dir, {"--out", "ref.nc"}).exit_status, 0);
  const auto ref = MagFile(dir / "ref.nc").values("ALATM");
  {
    ASSERT_EQ(mkmagdat(dir, {"--float", "--out", "f.nc"}).exit_status, 0);
    MagFile f(dir / "f.nc");
    nc_type t;
    f.var_dims("ALONM", &t);
    EXPECT_EQ(t, NC_FLOAT);
    const auto lat = f.values("ALATM");
    // Single precision resolves about 1e-7 at these magnitudes, so the tolerance is wider than the
    // 1e-12 used for doubles.
    for (std::size_t k = 0; k < lat.size(); ++k) EXPECT_NEAR(lat[k], ref[k], 1e-6);
  }
  {
    ASSERT_EQ(mkmagdat(dir, {"--zimxp1", "72", "--zjmxp2", "40", "--zjmx", "35", "--out", "s.nc"}).exit_status, 0);
    MagFile f(dir / "s.nc");
    EXPECT_EQ(f.dim("zjmx"), 35);
    EXPECT_EQ(f.dim("zimxp1"), 72);
    EXPECT_EQ(f.dim("zjmxp2"), 40);
    const auto lat = f.values("ALATM");
    ASSERT_EQ(lat.size(), 40u * 72u);
    for (int k = 0; k < 38; ++k)
      for (int i = 0; i < 72; ++i) ASSERT_EQ(lat[k * 72 + i], ref[k * 73 + i]) << k << " " << i;
  }
  {
    ASSERT_EQ(mkmagdat(dir, {"--omit-dim", "zjmxp2", "--omit-var", "ALONM", "--omit-dim", "zjmx", "--out", "o.nc"}).exit_status, 0);
    MagFile f(dir / "o.nc");
    EXPECT_EQ(f.dim("zjmxp2"), -1);
    EXPECT_EQ(f.dim("zjmx"), -1);
    EXPECT_EQ(f.dim("zimxp1"), 73);
    // Omitting a dimension does not drop the variables that use it: ALATM keeps its shape under a
    // substitute dimension name.
    EXPECT_EQ(f.var_dims("ALATM"), (std::vector<std::string>{"alt_zjmxp2", "zimxp1"}));
    EXPECT_TRUE(f.var_dims("ALONM").empty());
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--bogus"}, {"--zjmx", "0"}, {"--omit-dim", "lat"}, {"--omit-var", "X"}, {"--pole-lat", "91"}, {"--out"}}) {
    ScratchDir bad;
    auto r = mkmagdat(bad, args);
    EXPECT_EQ(r.exit_status, 2) << args[0];
    // None of these calls gives a usable --out, so the default name is the one that must not
    // exist.
    EXPECT_FALSE(std::filesystem::exists(bad / "QWAN.data.magdat.nc"));
  }
}

}  // namespace
