/*
 * Tests rdfield against real netCDF files. write_magfile makes a coordinate file, good or spoiled
 * in one respect, in a scratch directory; run_rdfield changes to that directory, calls the reader
 * and gathers the arrays, the printed text and any stop into a Result. The tests then compare the
 * whole text, character for character. The file id is chosen by the netCDF library, so shown_ncid
 * reads it back from the text, and the same id later shows whether the file was closed.
 */
#include "grids/rdfield.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ncerr_block.hpp"
#include "support/test_support.hpp"

using namespace grids;

namespace {

using testsupport::ScratchDir;

constexpr int nlon = 73;
constexpr int nlat = 36;
const std::string hyphens(72, '-');
// Built from hyphens, which must stay defined above: objects in one source file are initialised in
// the order of their definitions.
const std::string banner_head = "\n" + hyphens + "\nRDMAG: read magnetic field data file:\n";
const std::string banner_tail = "Completed read of magnetic field data file.\n" + hyphens + "\n\n";

/// Runs the rest of the scope in another working directory.
class InDir {
 public:
  // The old directory is saved before the change and restored by the destructor, also when an
  // exception leaves the scope. The working directory belongs to the whole process, so tests using
  // this must not run in parallel threads.
  explicit InDir(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~InDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// Turns a netCDF error while making the file into an exception, so that a fixture that could not
// be written is not mistaken for a fault of the reader.
void check(int status) {
  if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

/// Values that name their file position, exact in single precision.
double lat_value(std::size_t k, std::size_t i) { return static_cast<double>(k * 100 + i); }
// Position (36, 72) gives -3672.25 here and 3672 in lat_value. The sign and the quarter keep the
// two arrays apart, and columns stay below 100, so no two positions share a value.
double lon_value(std::size_t k, std::size_t i) { return -static_cast<double>(k * 100 + i) - 0.25; }

/// How a fixture coordinate file is made; a good file is
/// {36, 73, 38, NC_DOUBLE, 38, 73, "", ""}.
struct MagFile {
  // Kept apart from rows and cols so that a dimension can have the wrong length while the
  // variables keep a good shape.
  int zjmx, zimxp1, zjmxp2;  // dimension lengths
  nc_type type;              // stored type of ALATM and ALONM
  std::size_t rows, cols;    // extent of ALATM and ALONM
  std::string omit_dim, omit_var;
};

void write_magfile(const std::filesystem::path& p, const MagFile& f) {
  int ncid = 0;
  check(nc_create(p.c_str(), NC_CLOBBER, &ncid));
  int row_dim = -1, col_dim = -1;
  for (auto [name, len] : {std::pair{"zjmx", f.zjmx}, std::pair{"zimxp1", f.zimxp1}, std::pair{"zjmxp2", f.zjmxp2}}) {
    if (f.omit_dim == name) continue;
    int id = -1;
    check(nc_def_dim(ncid, name, static_cast<std::size_t>(len), &id));
    // The variables share a named dimension only if its length fits their extent. With zjmxp2 at
    // 40 and 38 rows they get a dimension of their own, so the wrong length is the single defect
    // in the file.
    if (std::string(name) == "zjmxp2" && static_cast<std::size_t>(len) == f.rows) row_dim = id;
    if (std::string(name) == "zimxp1" && static_cast<std::size_t>(len) == f.cols) col_dim = id;
  }
  // Variables of another shape get dimensions of their own.
  if (row_dim < 0) check(nc_def_dim(ncid, "rows", f.rows, &row_dim));
  if (col_dim < 0) check(nc_def_dim(ncid, "cols", f.cols, &col_dim));
  const int dims[] = {row_dim, col_dim};
  std::vector<std::pair<int, double (*)(std::size_t, std::size_t)>> vars;
  for (auto [name, value] : {std::pair{"ALATM", &lat_value}, std::pair{"ALONM", &lon_value}}) {
    if (f.omit_var == name) continue;
    int id = -1;
    check(nc_def_var(ncid, name, f.type, 2, dims, &id));
    vars.emplace_back(id, value);
  }
  // Definitions have to end before data is written; in define mode the library refuses to write
  // values to a classic file.
  check(nc_enddef(ncid));
  for (auto [id, value] : vars) {
    std::vector<double> v;
    // Values go in with the column index fastest, the order in which netCDF lays out a
    // two-dimensional variable. The library converts them when the stored type is float.
    for (std::size_t k = 0; k < f.rows; ++k)
      for (std::size_t i = 0; i < f.cols; ++i) v.push_back(value(k, i));
    check(nc_put_var_double(ncid, id, v.data()));
  }
  check(nc_close(ncid));
}

using testsupport::ncerr_block;

std::string nf_open_line(int istat, int ncid) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " nf_open istat= %12d %12d\n", istat, ncid);
  return buf;
}

/// The file id shown on the " nf_open istat=" line after the banner head.
int shown_ncid(const std::string& out) {
  const std::size_t at = banner_head.size();
  // The text before the first number takes 16 characters and the status 12, so the id field starts
  // at 28: one blank and 12 places. stoi skips the leading blanks.
  return std::stoi(out.substr(at + 28, 13));
}

struct Result {
  std::string out;
  bool stopped = false;
  fio::RunEnd end{};
  std::vector<double> alat, alon;
};

Result run_rdfield(const std::filesystem::path& dir) {
  InDir in(dir);
  Result r;
  // No file value equals -1, as latitudes are not negative and longitudes end in .25, so an
  // element the reader leaves untouched counts as wrong.
  r.alat.assign(nlon * nlat, -1.0);
  r.alon.assign(nlon * nlat, -1.0);
  fio::Io io("");
  // A stop arrives as an exception of type RunEnd and becomes part of the result; other exceptions
  // pass through and fail the test. io is declared outside the block so that its text can still be
  // read after a stop.
  try {
    rdfield(io, nlon, nlat, r.alat.data(), r.alon.data());
  } catch (const fio::RunEnd& e) {
    r.stopped = true;
    r.end = e;
  }
  r.out = io.stdout_text();
  return r;
}

}  // namespace

TEST(Rdfield, ReadsTheInnerRowsOfGoodFiles) {
  struct Case {
    const char* what;
    MagFile file;
  };
  // The float case needs conversion on reading. In the larger variables a row holds 75 values, so
  // the reader must select 73 from each row rather than take the data as one run.
  const Case cases[] = {
      {"double", MagFile{36, 73, 38, NC_DOUBLE, 38, 73, "", ""}},
      {"float", MagFile{36, 73, 38, NC_FLOAT, 38, 73, "", ""}},
      {"larger variables", MagFile{36, 73, 38, NC_DOUBLE, 40, 75, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_magfile(dir / "QWAN.data.magdat.nc", c.file);
    const Result r = run_rdfield(dir.path());
    ASSERT_FALSE(r.stopped) << r.end.text << r.out;
    const int ncid = shown_ncid(r.out);
    EXPECT_GT(ncid, 0);
    EXPECT_EQ(r.out, banner_head + nf_open_line(0, ncid) + banner_tail);

    EXPECT_EQ(r.alat[0], lat_value(1, 0));                         // alat(1, 1) = ALATM[1][0]
    EXPECT_EQ(r.alat[72 + 73 * 35], lat_value(36, 72));            // alat(73, 36) = ALATM[36][72]
    int wrong = 0;
    for (std::size_t j = 1; j <= nlat; ++j)
      for (std::size_t i = 1; i <= nlon; ++i) {
        const std::size_t at = (i - 1) + nlon * (j - 1);
        // Adds 1 for each mismatch, giving one count instead of up to 5256 separate failures.
        wrong += r.alat[at] != lat_value(j, i - 1);
        wrong += r.alon[at] != lon_value(j, i - 1);
      }
    EXPECT_EQ(wrong, 0);
    // The file was closed again.
    EXPECT_EQ(nc_inq(ncid, nullptr, nullptr, nullptr, nullptr), NC_EBADID);
  }
}

TEST(Rdfield, MissingFileStopsAfterTheReports) {
  ScratchDir dir;
  const Result r = run_rdfield(dir.path());
  ASSERT_TRUE(r.stopped);
  EXPECT_EQ(r.end.exit_status, 1);
  EXPECT_EQ(r.end.text, "nc_rdmag\n");
  // ENOENT is positive because netCDF passes system errors on unchanged, while its own codes are
  // negative. The id is expected to show as 0, since no file was opened.
  EXPECT_EQ(r.out, banner_head + nf_open_line(ENOENT, 0) +
                       ncerr_block(ENOENT, "Error return from nf_open for netcdf file QWAN.data.magdat.nc status=OLD") +
                       "\n>>> nc_rdmag: error opening netcdf mag data file QWAN.data.magdat.nc\n");
}

TEST(Rdfield, UnusableFilesStopAfterTheirReportsWithTheFileClosed) {
  struct Case {
    const char* what;
    MagFile file;
    std::string reports;  // what follows the nf_open line
  };
  // The expected text also fixes how far the reader gets: a missing zjmxp2 is reported for its id
  // and again for its length, and a failed read of ALATM does not prevent the attempt on ALONM
  // when both are too small. In that last case 37 rows would cover file rows 1 to 36, yet NC_EEDGE
  // is expected, so the read must span more rows than are kept.
  const Case cases[] = {
      {"zimxp1 of 72", MagFile{36, 72, 38, NC_DOUBLE, 38, 73, "", ""},
       "\n>>> nc_rdmag: unexpected length for dimension zimxp1\n  length read =  72 should be =  73\n"},
      {"zjmxp2 of 40", MagFile{36, 73, 40, NC_DOUBLE, 38, 73, "", ""},
       "\n>>> nc_rdmag: unexpected length for dimension zjmxp2\n  length read =  40 should be =  38\n"},
      {"zjmx of 35", MagFile{35, 73, 38, NC_DOUBLE, 38, 73, "", ""},
       "\n>>> nc_rdmag: unexpected length for dimension zjmx\n  length read =  35 should be =  36\n"},
      {"zjmxp2 missing", MagFile{36, 73, 38, NC_DOUBLE, 38, 73, "zjmxp2", ""},
       ncerr_block(NC_EBADDIM, "nc_rdmag: error getting dim id for zjmxp2") +
           ncerr_block(NC_EBADDIM, "nc_rdmag: error getting length of dimension zjmxp2")},
      {"ALATM missing", MagFile{36, 73, 38, NC_DOUBLE, 38, 73, "", "ALATM"},
       ncerr_block(NC_ENOTVAR, "Error return from nf_get_vara_double for varALATM")},
      {"ALONM missing", MagFile{36, 73, 38, NC_DOUBLE, 38, 73, "", "ALONM"},
       ncerr_block(NC_ENOTVAR, "Error return from nf_get_vara_double for varALONM")},
      {"variables too small", MagFile{36, 73, 38, NC_DOUBLE, 37, 73, "", ""},
       ncerr_block(NC_EEDGE, "Error return from nf_get_vara_double for varALATM") +
           ncerr_block(NC_EEDGE, "Error return from nf_get_vara_double for varALONM")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_magfile(dir / "QWAN.data.magdat.nc", c.file);
    const Result r = run_rdfield(dir.path());
    ASSERT_TRUE(r.stopped) << r.out;
    EXPECT_EQ(r.end.exit_status, 1);
    EXPECT_EQ(r.end.text, "nc_rdmag\n");
    const int ncid = shown_ncid(r.out);
    // Full equality also proves that the closing banner is absent after a stop.
    EXPECT_EQ(r.out, banner_head + nf_open_line(0, ncid) + c.reports);
    EXPECT_EQ(nc_inq(ncid, nullptr, nullptr, nullptr, nullptr), NC_EBADID);
  }
}
