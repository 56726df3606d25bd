#include "netcdf/netcdf_module.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ncerr_block.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::ScratchDir;

const std::string hyphens(72, '-');

using testsupport::ncerr_block;

/// A list-directed line of one text and two integers (12 columns each).
std::string list_line(const std::string& text, int a, int b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " %s %12d %12d\n", text.c_str(), a, b);
  return buf;
}

}  // namespace

TEST(HandleNcerr, WritesTheEightLineBlock) {
  fio::Io io("");
  netcdf_module::handle_ncerr(io, NC_EBADID, "Error return from nf_close   ");
  std::string lib = "NetCDF: Not a valid ID";
  lib.resize(80, ' ');
  EXPECT_EQ(io.stdout_text(), "\n" + hyphens + "\n>>> Error from netcdf library:\nError return from nf_close\nistat=  -33\n" +
                                  lib + "\n" + hyphens + "\n\n");
}

TEST(HandleNcerr, StatusIsRightJustifiedAndLibraryLineIs80Columns) {
  struct Case {
    int istat;
    const char* status_line;
  };
  for (const Case& c : {Case{NC_EBADID, "istat=  -33"}, Case{ENOENT, "istat=    2"}, Case{NC_ENOTNC, "istat=  -51"},
                        Case{NC_EPERM, "istat=  -37"}}) {
    fio::Io io("");
    netcdf_module::handle_ncerr(io, c.istat, "msg");
    const std::string& out = io.stdout_text();
    EXPECT_NE(out.find(std::string("\n") + c.status_line + "\n"), std::string::npos) << out;
    // Line 6 of the block: the library's text, always 80 columns.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
      lines.push_back(out.substr(pos, nl - pos));
    ASSERT_EQ(lines.size(), 8u) << out;
    EXPECT_EQ(lines[5].size(), 80u) << c.istat;
    EXPECT_EQ(lines[5].substr(0, std::string(nc_strerror(c.istat)).size()), nc_strerror(c.istat));
  }
}

TEST(NcOpen, UnrecognisedStatusWritesMessageAndCreatesNothing) {
  ScratchDir dir;
  const std::string path = (dir / "vekovol.nc").string();
  for (const std::string status : {"new", "old", "Replace", "NEW2", "  "}) {
    fio::Io io("");
    int ncid = 99;
    netcdf_module::nc_open(io, ncid, path, status, "WRITE");
    EXPECT_EQ(ncid, 0);
    EXPECT_EQ(io.stdout_text(), "\n>>> nc_open: unrecognized status = " + status + "\n");
    EXPECT_FALSE(std::filesystem::exists(path)) << status;
  }
}

TEST(NcOpen, ReplaceOverwritesAnExistingFileWithAClassicFile) {
  ScratchDir dir;
  const std::string path = (dir / "vekovol.nc").string();
  testsupport::write_file(path, "not a netCDF file");
  // Trailing blanks of the name and of the status word are not significant.
  for (const char* status : {"REPLACE", "NEW  "}) {
    fio::Io io("");
    int ncid = 0;
    netcdf_module::nc_open(io, ncid, path + "   ", status, "READ");
    ASSERT_GT(ncid, 0);
    char id[16];
    std::snprintf(id, sizeof id, "%8d", ncid);
    EXPECT_EQ(io.stdout_text(), "Created netcdf file " + path + " ncid=" + id + "\n");
    int format = -1;
    EXPECT_EQ(nc_inq_format(ncid, &format), NC_NOERR);
    EXPECT_EQ(format, NC_FORMAT_CLASSIC);
    // Created in define mode.
    int dimid = -1;
    EXPECT_EQ(nc_def_dim(ncid, "x", 3, &dimid), NC_NOERR);
    netcdf_module::nc_close(io, ncid);
  }
}

TEST(NcOpen, CreateFailureIsReported) {
  ScratchDir dir;
  const std::string path = (dir / "missing-dir" / "vekovol.nc").string();
  fio::Io io("");
  int ncid = 7;
  netcdf_module::nc_open(io, ncid, path, "NEW ", "WRITE");
  EXPECT_EQ(ncid, 0);
  // The message loses its trailing blanks, the status word's included.
  EXPECT_EQ(io.stdout_text(), ncerr_block(ENOENT, "Error return from nf_create for netcdf file " + path + " status=NEW"));
}

TEST(NcOpen, OldReadOnMissingFileWritesStatusLineAndBlock) {
  ScratchDir dir;
  const std::string path = (dir / "QWAN.data.magdat.nc").string();
  fio::Io io("");
  int ncid = 5;
  netcdf_module::nc_open(io, ncid, path, "OLD", "READ");
  EXPECT_EQ(ncid, 0);
  EXPECT_EQ(io.stdout_text(), list_line("nf_open istat=", ENOENT, 0) +
                                  ncerr_block(ENOENT, "Error return from nf_open for netcdf file " + path + " status=OLD"));
}

TEST(NcOpen, OldOpensByAccessWord) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  {
    int id = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(::nc_close(id), NC_NOERR);
  }
  struct Case {
    const char* rdwr;
    bool writable;
    bool unrecognised;
  };
  for (const Case& c : {Case{"READ", false, false}, Case{"READ  ", false, false}, Case{"WRITE", true, false},
                        Case{"APPEND", true, false}, Case{"RW", true, true}, Case{"read", true, true}}) {
    fio::Io io("");
    int ncid = 0;
    netcdf_module::nc_open(io, ncid, path, "OLD ", c.rdwr);
    ASSERT_GT(ncid, 0) << c.rdwr;
    std::string expected;
    if (c.unrecognised)
      expected = std::string(">>> nc_open: unrecognized rdwr=") + std::string(fio::trimmed(c.rdwr)) +
                 "\n  Will open NF_WRITE (read/write).\n";
    if (!c.writable) expected = list_line("nf_open istat=", 0, ncid);
    EXPECT_EQ(io.stdout_text(), expected) << c.rdwr;
    // Only a writable file can go back into define mode.
    EXPECT_EQ(nc_redef(ncid) == NC_NOERR, c.writable) << c.rdwr;
    ::nc_close(ncid);
  }
}

TEST(NcClose, SuccessIsSilentFailureIsReported) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  fio::Io io("");
  int ncid = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
  EXPECT_EQ(netcdf_module::nc_close(io, ncid), NC_NOERR);
  EXPECT_EQ(io.stdout_text(), "");
  EXPECT_EQ(netcdf_module::nc_close(io, ncid), NC_EBADID);
  EXPECT_EQ(io.stdout_text(), ncerr_block(NC_EBADID, "Error return from nf_close"));
}

// A file id's owner closes it once: by close(), which reports through nc_close, or
// silently when it goes; a move hands the file on.
TEST(NcFile, ClosesItsFileOnce) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  fio::Io io("");
  auto is_open = [](int ncid) { return nc_inq(ncid, nullptr, nullptr, nullptr, nullptr) == NC_NOERR; };
  int ncid = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
  {
    netcdf_module::File owner(ncid);
    netcdf_module::File moved(std::move(owner));
    EXPECT_FALSE(owner.is_open());
    EXPECT_EQ(owner.close(io), NC_NOERR);  // nothing to close
    EXPECT_TRUE(is_open(ncid));
    EXPECT_EQ(moved.id(), ncid);
  }
  EXPECT_FALSE(is_open(ncid));  // closed when its owner went
  EXPECT_EQ(io.stdout_text(), "");

  ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR);
  netcdf_module::File file(ncid);
  EXPECT_EQ(file.close(io), NC_NOERR);
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(is_open(ncid));
  EXPECT_EQ(file.close(io), NC_NOERR);  // the second close does nothing
  EXPECT_EQ(io.stdout_text(), "");

  // An id the library does not know fails to close, and the failure is reported once.
  netcdf_module::File bad(ncid);
  EXPECT_EQ(bad.close(io), NC_EBADID);
  EXPECT_FALSE(bad.is_open());
  EXPECT_EQ(io.stdout_text(), ncerr_block(NC_EBADID, "Error return from nf_close"));
}

TEST(DefvarTimeDbl, AttachesOnlyNonBlankAttributesTrimmed) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  fio::Io io("");
  int ncid = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
  int tdim = -1;
  ASSERT_EQ(nc_def_dim(ncid, "time", NC_UNLIMITED, &tdim), NC_NOERR);
  const std::array<int, 1> dims{tdim};

  int bare = -1, named = -1;
  netcdf_module::defvar_time_dbl(io, ncid, "bare  ", dims, bare, "   ", "");
  netcdf_module::defvar_time_dbl(io, ncid, "ut", dims, named, "universal time   ", "hours ");
  EXPECT_EQ(io.stdout_text(), "");

  char name[NC_MAX_NAME + 1];
  nc_type type = NC_NAT;
  int ndims = 0, natts = -1;
  int vdims[NC_MAX_VAR_DIMS];
  ASSERT_EQ(nc_inq_var(ncid, bare, name, &type, &ndims, vdims, &natts), NC_NOERR);
  EXPECT_STREQ(name, "bare");
  EXPECT_EQ(type, NC_DOUBLE);
  EXPECT_EQ(ndims, 1);
  EXPECT_EQ(vdims[0], tdim);
  EXPECT_EQ(natts, 0);

  ASSERT_EQ(nc_inq_varnatts(ncid, named, &natts), NC_NOERR);
  EXPECT_EQ(natts, 2);
  for (auto [att, value] : {std::pair{"long_name", "universal time"}, std::pair{"units", "hours"}}) {
    std::size_t len = 0;
    ASSERT_EQ(nc_inq_attlen(ncid, named, att, &len), NC_NOERR);
    std::string text(len, '\0');
    ASSERT_EQ(nc_get_att_text(ncid, named, att, text.data()), NC_NOERR);
    EXPECT_EQ(text, value);
  }

  // A second definition of the name fails and is reported with the name at its full
  // length (trimmed afterwards); the attribute steps still run and fail on the bad id.
  int again = -9;
  netcdf_module::defvar_time_dbl(io, ncid, "ut  ", dims, again, "x", "");
  EXPECT_EQ(io.stdout_text(), ncerr_block(NC_ENAMEINUSE, "Error defining double variable ut") +
                                  ncerr_block(NC_ENOTVAR, "Error defining long_name of double variable ut"));
  ::nc_close(ncid);
}

TEST(TransferOperations, RoundTripThroughTheFile) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  fio::Io io("");
  int ncid = 0, dim = -1, var = -1, fvar = -1;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
  ASSERT_EQ(nc_def_dim(ncid, "n", 4, &dim), NC_NOERR);
  ASSERT_EQ(nc_def_var(ncid, "v", NC_DOUBLE, 1, &dim, &var), NC_NOERR);
  ASSERT_EQ(nc_def_var(ncid, "f", NC_FLOAT, 1, &dim, &fvar), NC_NOERR);
  const std::array<double, 2> att{1.5, -2.25};
  EXPECT_EQ(netcdf_module::nc_put_att_real(io, ncid, var, "scale  ", att.size(), att.data()), NC_NOERR);
  ASSERT_EQ(nc_enddef(ncid), NC_NOERR);

  const std::array<double, 4> in{0.1, 2.5, -3.0, 1e300};
  EXPECT_EQ(netcdf_module::nc_put_var_real(io, ncid, var, in.data()), NC_NOERR);
  const std::array<std::size_t, 1> at{2};
  EXPECT_EQ(netcdf_module::nc_put_var1_real(io, ncid, var, at, 7.75, "v"), NC_NOERR);
  EXPECT_EQ(netcdf_module::nc_put_var1_real(io, ncid, fvar, at, 0.1, "f"), NC_NOERR);

  std::array<double, 4> out{};
  EXPECT_EQ(netcdf_module::nc_get_var_real(io, ncid, var, out.data()), NC_NOERR);
  EXPECT_EQ(out, (std::array<double, 4>{0.1, 2.5, 7.75, 1e300}));
  double one = 0;
  EXPECT_EQ(netcdf_module::nc_get_var1_real(io, ncid, fvar, at, one), NC_NOERR);
  EXPECT_EQ(one, static_cast<double>(0.1f));  // stored as a float, read back as a double
  std::array<double, 2> att_back{};
  ASSERT_EQ(nc_get_att_double(ncid, var, "scale", att_back.data()), NC_NOERR);
  EXPECT_EQ(att_back, att);
  EXPECT_EQ(io.stdout_text(), "");
  ::nc_close(ncid);
}

TEST(TransferOperations, FailuresReturnTheStatusAfterTheReport) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  int ncid = 0, dim = -1, var = -1;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
  ASSERT_EQ(nc_def_dim(ncid, "n", 2, &dim), NC_NOERR);
  ASSERT_EQ(nc_def_var(ncid, "v", NC_DOUBLE, 1, &dim, &var), NC_NOERR);
  ASSERT_EQ(nc_enddef(ncid), NC_NOERR);

  std::array<double, 2> values{1, 2};
  double one = 0;
  const std::array<std::size_t, 1> outside{5};
  struct Case {
    int expected_status;
    std::string message;
    std::function<int(fio::Io&)> call;
  };
  const std::vector<Case> cases = {
      {NC_ENOTINDEFINE, "nc_put_att_real: error from nf_put_att_real/double",
       [&](fio::Io& io) { return netcdf_module::nc_put_att_real(io, ncid, var, "a", 2, values.data()); }},
      {NC_ENOTVAR, "nc_put_var_real: error from nf_put_var_real/double",
       [&](fio::Io& io) { return netcdf_module::nc_put_var_real(io, ncid, var + 5, values.data()); }},
      {NC_ENOTVAR, "nc_get_var_real: error from nf_get_var_real/double",
       [&](fio::Io& io) { return netcdf_module::nc_get_var_real(io, ncid, var + 5, values.data()); }},
      {NC_EINVALCOORDS, "nc_get_var1_real: error from nf_get_var1_real/double",
       [&](fio::Io& io) { return netcdf_module::nc_get_var1_real(io, ncid, var, outside, one); }},
      {NC_EINVALCOORDS, "nc_put_var1_real: error from nf_put_var1_real/double for variable poten",
       [&](fio::Io& io) { return netcdf_module::nc_put_var1_real(io, ncid, var, outside, 1.0, "poten   "); }},
  };
  for (const Case& c : cases) {
    fio::Io io("");
    EXPECT_EQ(c.call(io), c.expected_status) << c.message;
    EXPECT_EQ(io.stdout_text(), ncerr_block(c.expected_status, c.message));
  }
  ::nc_close(ncid);
}
