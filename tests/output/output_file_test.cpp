/*
 * Checks how an output file is created, filled record by record and set back to an earlier state
 * after a failed write. nc_outfile creates and defines the file and returns an OutputFile holding
 * the open file, the ids and a failure flag; nc_add then writes through it, taking record numbers
 * from 1. nc_keep_records works on a path instead, once the file is closed. Most results are read
 * back through the netCDF library or ncdump after closing, so the tests judge what reached the
 * disk.
 */
#include "output/output_file.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "netcdf/netcdf_module.hpp"
#include "support/ncerr_block.hpp"
#include "support/test_support.hpp"

using namespace output;

namespace {

using testsupport::ScratchDir;

// Points in one record of a geographic grid, 73 longitudes by 36 latitudes = 2628; the magnetic
// grid below has 81 by 97 = 7857.
constexpr std::size_t ngeo = 73 * 36;
constexpr std::size_t nmag = 81 * 97;

// The id is right-justified in eight columns, so the expected line depends on the id the library
// handed out.
std::string created_line(const std::string& path, int ncid) {
  char id[16];
  std::snprintf(id, sizeof id, "%8d", ncid);
  return "Created netcdf file " + path + " ncid=" + id + "\n";
}

using testsupport::ncerr_block;

std::filesystem::path find_on_path(const std::string& prog) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t pos = 0;
  // With "/usr/bin:/bin" the parts start at 0 and 9; after the second, pos is 14, beyond the size
  // of 13, and the loop ends. The "<=" lets an empty last part take its turn too.
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string::npos) end = dirs.size();
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(pos, end - pos)) / prog;
    // An empty part of PATH would give a bare program name, relative to the current directory, and
    // is passed over.
    if (!candidate.parent_path().empty() && std::filesystem::exists(candidate)) return candidate;
    pos = end + 1;
  }
  return {};
}

/// One record's worth of grids with values that tell record, point and grid apart.
struct Record {
  double ftime, cuspnclt, cuspnlon, cuspsclt, cuspslon;
  // The first two hold ngeo values and poten holds nmag, in the order in which they are handed to
  // nc_add.
  std::vector<double> ekev, eflx, poten;
};

// The record number is scaled far above the spread within a grid, so no value occurs in two
// records: ekev starts at 1000000.25 in record 1 and at 2000000.25 in record 2, while the points
// add at most 2627. The energy flux is negative, which exposes a swap with ekev.
Record make_record(int r) {
  Record rec{193.27 + r, 0.26 + r, -0.5 - r, 0.27 + r, 2.0 + r, {}, {}, {}};
  for (std::size_t k = 0; k < ngeo; ++k) {
    rec.ekev.push_back(r * 1e6 + static_cast<double>(k) + 0.25);
    rec.eflx.push_back(-(r * 1e6) - static_cast<double>(k) * 1e-3);
  }
  for (std::size_t k = 0; k < nmag; ++k) rec.poten.push_back(r * 1e7 + static_cast<double>(k) * 3.5);
  return rec;
}

// Spells a Record out as the arguments of nc_add. Here ekev comes before eflx, the reverse of
// their order in the file, so the two are easily confused.
int add(fio::Io& io, OutputFile& out, int irec, const Record& r) {
  return nc_add(io, out, irec, r.ftime, r.cuspnclt, r.cuspnlon, r.cuspsclt, r.cuspslon, r.ekev.data(), r.eflx.data(),
         r.poten.data());
}

// Reads the whole variable, so n must be its full size over all records: the library fills as many
// values as the file holds, not as many as v has room for. A failure is recorded without ending
// the test.
std::vector<double> read_var(int ncid, const char* name, std::size_t n) {
  int varid = -1;
  EXPECT_EQ(nc_inq_varid(ncid, name, &varid), NC_NOERR) << name;
  std::vector<double> v(n);
  EXPECT_EQ(nc_get_var_double(ncid, varid, v.data()), NC_NOERR) << name;
  return v;
}

// A vekovol.nc just created and defined in a scratch directory.
class NewOutput : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on an open file.
  void SetUp() override {
    out = nc_outfile(io, path);
    ncid = out.file.id();
    ASSERT_GT(ncid, 0);
  }
  // The order of the members matters: path is built from dir, and members are destroyed in
  // reverse, so out lets go of its file before the directory object goes.
  ScratchDir dir;
  const std::string path = (dir / "vekovol.nc").string();
  fio::Io io{""};
  OutputFile out;
  int ncid = 0;
};
// These add nothing to the fixture; they only give their tests suite names of their own.
class NcAdd : public NewOutput {};
class NcKeepRecordsOfNewOutput : public NewOutput {};

}  // namespace

TEST(NcOutfile, HeaderAsListedByNcdump) {
  const std::filesystem::path ncdump = find_on_path("ncdump");
  ASSERT_FALSE(ncdump.empty()) << "ncdump not found on PATH";
  ScratchDir dir;
  const std::string path = (dir / "vekovol.nc").string();
  testsupport::write_file(path, "an older file in the way");
  fio::Io io("");
  OutputFile out = nc_outfile(io, path);
  const int ncid = out.file.id();
  ASSERT_GT(ncid, 0);
  EXPECT_EQ(io.stdout_text(), created_line(path, ncid));
  EXPECT_FALSE(out.failed);
  // Closing first makes sure that ncdump, a separate process, sees the finished header on disk.
  out.file.close(io);

  const auto header = testsupport::run_program({ncdump.string(), "-h", path}, dir.path());
  EXPECT_EQ(header.exit_status, 0) << header.err;
  // ncdump takes the name after "netcdf" from the file name. It lists dimensions slowest first, so
  // longitude varies fastest in each grid, and no record exists yet.
  EXPECT_EQ(header.out,
            "netcdf vekovol {\n"
            "dimensions:\n"
            "\ttime = UNLIMITED ; // (0 currently)\n"
            "\tglon = 73 ;\n"
            "\tglat = 36 ;\n"
            "\tmlon = 81 ;\n"
            "\tmlat = 97 ;\n"
            "variables:\n"
            "\tdouble ftime(time) ;\n"
            "\t\tftime:long_name = \"time in fraction day-of-year\" ;\n"
            "\tdouble cuspnclt(time) ;\n"
            "\t\tcuspnclt:long_name = \"N cusp colatitude (radians)\" ;\n"
            "\tdouble cuspnlon(time) ;\n"
            "\t\tcuspnlon:long_name = \"N cusp longitude (radians)\" ;\n"
            "\tdouble cuspsclt(time) ;\n"
            "\t\tcuspsclt:long_name = \"S cusp colatitude (radians)\" ;\n"
            "\tdouble cuspslon(time) ;\n"
            "\t\tcuspslon:long_name = \"S cusp longitude (radians)\" ;\n"
            "\tdouble eflx(time, glat, glon) ;\n"
            "\t\teflx:long_name = \"VEKO electron flux (W/m^2)\" ;\n"
            "\tdouble ekev(time, glat, glon) ;\n"
            "\t\tekev:long_name = \"VEKO electron energy (keV)\" ;\n"
            "\tdouble poten(time, mlat, mlon) ;\n"
            "\t\tpoten:long_name = \"VEKO potential (V)\" ;\n"
            "}\n");
  const auto kind = testsupport::run_program({ncdump.string(), "-k", path}, dir.path());
  EXPECT_EQ(kind.out, "classic\n");
}

TEST_F(NewOutput, IdsAreKeptInTheGroupAndLongNamesHaveNoPadding) {
  // The library numbers dimensions and variables from 0 as they are defined, so these lists also
  // pin the order of definition.
  const int dims[] = {out.ids.time_dim, out.ids.glon_dim, out.ids.glat_dim, out.ids.mlon_dim, out.ids.mlat_dim};
  EXPECT_EQ(std::vector<int>(std::begin(dims), std::end(dims)), (std::vector<int>{0, 1, 2, 3, 4}));
  const int vars[] = {out.ids.ftime_var,    out.ids.cuspnclt_var, out.ids.cuspnlon_var, out.ids.cuspsclt_var,
                      out.ids.cuspslon_var, out.ids.eflx_var,     out.ids.ekev_var,     out.ids.poten_var};
  EXPECT_EQ(std::vector<int>(std::begin(vars), std::end(vars)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

  std::size_t len = 0;
  ASSERT_EQ(nc_inq_attlen(ncid, out.ids.ftime_var, "long_name", &len), NC_NOERR);
  // The text "time in fraction day-of-year" has exactly 28 characters, so neither padding nor a
  // closing null is stored.
  EXPECT_EQ(len, 28u);
  nc_type type = NC_NAT;
  ASSERT_EQ(nc_inq_atttype(ncid, out.ids.ftime_var, "long_name", &type), NC_NOERR);
  EXPECT_EQ(type, NC_CHAR);
  int ngatts = -1;
  ASSERT_EQ(nc_inq_natts(ncid, &ngatts), NC_NOERR);
  EXPECT_EQ(ngatts, 0);
  // The file is left in data mode: a record can be written at once.
  const std::size_t at = 0;
  const double v = 1.0;
  // The library refuses data while a file is in define mode. Writing at index 0 also creates the
  // first record, as time is unlimited.
  EXPECT_EQ(nc_put_var1_double(ncid, out.ids.ftime_var, &at, &v), NC_NOERR);
  EXPECT_EQ(out.file.close(io), NC_NOERR);
}

TEST(NcOutfile, CreationFailureWritesOnlyTheCreationReport) {
  ScratchDir dir;
  const std::string path = (dir / "no-such-dir" / "vekovol.nc").string();
  fio::Io io("");
  const OutputFile out = nc_outfile(io, path);
  EXPECT_FALSE(out.file.is_open());
  // The creation block is all there is: no definition is attempted on the missing file, or its
  // errors would follow.
  EXPECT_EQ(io.stdout_text(),
            ncerr_block(ENOENT, "Error return from nf_create for netcdf file " + path + " status=REPLACE"));
  EXPECT_TRUE(out.failed);
}

TEST_F(NcAdd, RecordsLandAtTheirIndexInTheCallersOrder) {
  const Record r1 = make_record(1), r2 = make_record(2);
  add(io, out, 1, r1);
  add(io, out, 2, r2);
  EXPECT_EQ(io.stdout_text(), created_line(path, ncid));  // nothing beyond the creation line
  EXPECT_FALSE(out.failed);
  // The file is closed before it is opened again, so that the reading side sees everything
  // written.
  out.file.close(io);

  int in = 0;
  ASSERT_EQ(::nc_open(path.c_str(), NC_NOWRITE, &in), NC_NOERR);
  std::size_t nrec = 0;
  // Dimension 0 is time, the first one defined, and its length is the number of records.
  ASSERT_EQ(nc_inq_dimlen(in, 0, &nrec), NC_NOERR);
  EXPECT_EQ(nrec, 2u);
  EXPECT_EQ(read_var(in, "ftime", 2), (std::vector<double>{r1.ftime, r2.ftime}));
  EXPECT_EQ(read_var(in, "cuspnclt", 2), (std::vector<double>{r1.cuspnclt, r2.cuspnclt}));
  EXPECT_EQ(read_var(in, "cuspnlon", 2), (std::vector<double>{r1.cuspnlon, r2.cuspnlon}));
  EXPECT_EQ(read_var(in, "cuspsclt", 2), (std::vector<double>{r1.cuspsclt, r2.cuspsclt}));
  EXPECT_EQ(read_var(in, "cuspslon", 2), (std::vector<double>{r1.cuspslon, r2.cuspslon}));

  // Time is the slowest dimension, so a whole variable is record 1 followed by record 2.
  auto both = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> v(a);
    v.insert(v.end(), b.begin(), b.end());
    return v;
  };
  // Comparing inside EXPECT_TRUE keeps 2 * 2628 = 5256 values a side out of a failure message.
  EXPECT_TRUE(read_var(in, "ekev", 2 * ngeo) == both(r1.ekev, r2.ekev));
  EXPECT_TRUE(read_var(in, "eflx", 2 * ngeo) == both(r1.eflx, r2.eflx));
  EXPECT_TRUE(read_var(in, "poten", 2 * nmag) == both(r1.poten, r2.poten));

  // Element (i, j) = (1, 36) of the first record's energy flux is at [0][35][0].
  int eflx = -1;
  ASSERT_EQ(nc_inq_varid(in, "eflx", &eflx), NC_NOERR);
  const std::size_t idx[] = {0, 35, 0};
  double value = 0;
  ASSERT_EQ(nc_get_var1_double(in, eflx, idx, &value), NC_NOERR);
  // The offset is 0 + 73 * 35 = 2555, where make_record(1) put -1000000 - 2.555.
  EXPECT_EQ(value, r1.eflx[0 + 73 * 35]);
  ::nc_close(in);
}

TEST_F(NcAdd, FirstFailedWriteIsReportedAndEndsTheRecord) {
  EXPECT_EQ(add(io, out, 1, make_record(1)), NC_NOERR);
  ASSERT_EQ(out.file.close(io), NC_NOERR);  // the next record goes to a file that is gone
  const std::string before = io.stdout_text();

  // The time is written first, so its failure must stop the record; going on would add a block for
  // each further variable.
  EXPECT_EQ(add(io, out, 2, make_record(2)), NC_EBADID);
  EXPECT_EQ(io.stdout_text(), before + ncerr_block(NC_EBADID, "nc_add: error writing variable ftime"));
  EXPECT_TRUE(out.failed);

  // A new output file starts with a clean record.
  fio::Io io2("");
  const OutputFile again = nc_outfile(io2, path);
  EXPECT_TRUE(again.file.is_open());
  // The failure flag belongs to each OutputFile, so the earlier failure does not carry over to one
  // made for the same path.
  EXPECT_FALSE(again.failed);
}

// After a record that failed half-way, the file is set back to the records before it.
TEST_F(NcKeepRecordsOfNewOutput, SetsTheRecordCountAndLengthBack) {
  const Record r1 = make_record(1), r2 = make_record(2);
  ASSERT_EQ(add(io, out, 1, r1), NC_NOERR);
  ASSERT_EQ(add(io, out, 2, r2), NC_NOERR);
  // Size and content are taken while the file is still open, so they depend on nc_add having put
  // the complete record on disk before it returns.
  const auto two = std::filesystem::file_size(path);
  const std::string two_bytes = testsupport::read_file(path);
  // Record 3 written in part only: its time, and nothing of its grids.
  const std::size_t at = 2;
  // Index 2 is record 3, since the library counts from 0.
  const double t3 = 999.0;
  ASSERT_EQ(nc_put_var1_double(ncid, out.ids.ftime_var, &at, &t3), NC_NOERR);
  ASSERT_EQ(out.file.close(io), NC_NOERR);
  // The partial record must really have lengthened the file, or setting it back would prove
  // nothing.
  ASSERT_GT(std::filesystem::file_size(path), two);

  // Both values are needed: the record count is kept in the header, and the length tells where the
  // data of record 2 ended.
  EXPECT_TRUE(nc_keep_records(path, 2, static_cast<long long>(two)));
  // Exactly the file as it was when record 2 was complete.
  EXPECT_TRUE(testsupport::read_file(path) == two_bytes);
  int in = 0;
  ASSERT_EQ(::nc_open(path.c_str(), NC_NOWRITE, &in), NC_NOERR);
  std::size_t nrec = 0;
  ASSERT_EQ(nc_inq_dimlen(in, 0, &nrec), NC_NOERR);
  EXPECT_EQ(nrec, 2u);
  EXPECT_EQ(read_var(in, "ftime", 2), (std::vector<double>{r1.ftime, r2.ftime}));
  EXPECT_TRUE(read_var(in, "poten", 2 * nmag) == [&] {
    std::vector<double> v(r1.poten);
    v.insert(v.end(), r2.poten.begin(), r2.poten.end());
    return v;
  }());
  ::nc_close(in);
}

TEST(NcKeepRecords, RefusesWhatIsNotAClassicFile) {
  ScratchDir dir;
  const std::string text = (dir / "text.nc").string();
  testsupport::write_file(text, "not a netCDF file at all\n");
  // A refusal must leave the file byte for byte as it was, which the next line checks.
  EXPECT_FALSE(nc_keep_records(text, 1, 0));
  EXPECT_EQ(testsupport::read_file(text), "not a netCDF file at all\n");

  const std::string nc4 = (dir / "nc4.nc").string();
  int ncid = 0;
  // A netCDF-4 file is valid for the library but stored as HDF5, so its header is not the classic
  // one that could be set back.
  ASSERT_EQ(nc_create(nc4.c_str(), NC_NETCDF4, &ncid), NC_NOERR);
  ASSERT_EQ(::nc_close(ncid), NC_NOERR);
  const std::string before = testsupport::read_file(nc4);
  EXPECT_FALSE(nc_keep_records(nc4, 0, 0));
  EXPECT_TRUE(testsupport::read_file(nc4) == before);

  // A path without a file gives false as well, not an exception.
  EXPECT_FALSE(nc_keep_records((dir / "missing.nc").string(), 0, 0));
}
