/*
 * Checks the layer that opens, creates and closes netCDF files and writes its reports to the
 * standard output of a fio::Io. The tests compare that whole text, so a missing, extra or
 * misaligned character fails them. Each case starts with a fresh Io where output would otherwise
 * pile up, and files live in a scratch directory. Results are confirmed through the C library
 * itself: an id is probed, redefined or closed with the library's own calls, not only with those
 * under test.
 */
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
  // A line for "nf_open istat=" takes 1 + 14 + 1 + 12 + 1 + 12 + 1 = 42 characters, so it fits
  // with room to spare.
  char buf[64];
  std::snprintf(buf, sizeof buf, " %s %12d %12d\n", text.c_str(), a, b);
  return buf;
}

}  // namespace

TEST(HandleNcerr, WritesTheEightLineBlock) {
  fio::Io io("");
  // The trailing blanks of the message are there on purpose: they must be gone from the expected
  // block.
  netcdf_module::handle_ncerr(io, NC_EBADID, "Error return from nf_close   ");
  std::string lib = "NetCDF: Not a valid ID";
  lib.resize(80, ' ');
  // NC_EBADID is -33, written in five columns after "istat=". The empty first and last lines
  // belong to the block and count towards its eight.
  EXPECT_EQ(io.stdout_text(), "\n" + hyphens + "\n>>> Error from netcdf library:\nError return from nf_close\nistat=  -33\n" +
                                  lib + "\n" + hyphens + "\n\n");
}

TEST(HandleNcerr, StatusIsRightJustifiedAndLibraryLineIs80Columns) {
  struct Case {
    int istat;
    const char* status_line;
  };
  // The library's own codes are negative, while ENOENT is a positive system error number; both
  // must fit the same five-column field and find their text.
  for (const Case& c : {Case{NC_EBADID, "istat=  -33"}, Case{ENOENT, "istat=    2"}, Case{NC_ENOTNC, "istat=  -51"},
                        Case{NC_EPERM, "istat=  -37"}}) {
    fio::Io io("");
    netcdf_module::handle_ncerr(io, c.istat, "msg");
    const std::string& out = io.stdout_text();
    EXPECT_NE(out.find(std::string("\n") + c.status_line + "\n"), std::string::npos) << out;
    // Line 6 of the block: the library's text, always 80 columns.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // Only text ended by a newline becomes a line, so the count of eight also proves that the last
    // line of the block is terminated.
    for (std::size_t nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
      lines.push_back(out.substr(pos, nl - pos));
    ASSERT_EQ(lines.size(), 8u) << out;
    EXPECT_EQ(lines[5].size(), 80u) << c.istat;
    // Only the start is compared, because the rest of the 80 columns is padding.
    EXPECT_EQ(lines[5].substr(0, std::string(nc_strerror(c.istat)).size()), nc_strerror(c.istat));
  }
}

TEST(NcOpen, UnrecognisedStatusWritesMessageAndCreatesNothing) {
  ScratchDir dir;
  const std::string path = (dir / "vekovol.nc").string();
  // The status word is matched with its case and as a whole: lower case, mixed case, a longer word
  // and blanks alone are all refused. The report repeats the word as given, blanks included.
  for (const std::string status : {"new", "old", "Replace", "NEW2", "  "}) {
    fio::Io io("");
    // A non-zero start value shows that the call itself sets the id to 0 when it opens nothing.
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
    // The access word plays no part when a file is created: the new file can be defined in spite
    // of "READ". On the second pass "NEW" meets the file of the first pass and replaces it as
    // well.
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
    // The library refuses a new dimension outside define mode, so success here proves the mode.
    EXPECT_EQ(nc_def_dim(ncid, "x", 3, &dimid), NC_NOERR);
    netcdf_module::nc_close(io, ncid);
  }
}

TEST(NcOpen, CreateFailureIsReported) {
  ScratchDir dir;
  // The parent directory does not exist, so the create fails with ENOENT whatever the status word.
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
  // Opening for reading writes its status line even on failure, with 0 in the place of the id, and
  // the error block follows it.
  EXPECT_EQ(io.stdout_text(), list_line("nf_open istat=", ENOENT, 0) +
                                  ncerr_block(ENOENT, "Error return from nf_open for netcdf file " + path + " status=OLD"));
}

TEST(NcOpen, OldOpensByAccessWord) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  {
    int id = 0;
    // The file only has to exist and be a valid netCDF file, so it is created empty through the
    // library and closed again before the cases open it.
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    ASSERT_EQ(::nc_close(id), NC_NOERR);
  }
  struct Case {
    const char* rdwr;
    bool writable;
    bool unrecognised;
  };
  // Any word that is not recognised, "read" in lower case among them, opens the file for writing
  // after a warning. Trailing blanks do not make a word unknown.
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
    // Of these cases only the read-only ones write the status line; "WRITE" and "APPEND" succeed
    // without any output.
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
  // The id was released by the first close, so the library no longer knows it. As the first close
  // wrote nothing, the text below is this report alone.
  EXPECT_EQ(netcdf_module::nc_close(io, ncid), NC_EBADID);
  EXPECT_EQ(io.stdout_text(), ncerr_block(NC_EBADID, "Error return from nf_close"));
}

// A file id's owner closes it once: by close(), which reports through nc_close, or
// silently when it goes; a move hands the file on.
TEST(NcFile, ClosesItsFileOnce) {
  ScratchDir dir;
  const std::string path = (dir / "f.nc").string();
  fio::Io io("");
  // Asks the library whether it still knows the id; the null pointers mean that no details are
  // wanted.
  auto is_open = [](int ncid) { return nc_inq(ncid, nullptr, nullptr, nullptr, nullptr) == NC_NOERR; };
  int ncid = 0;
  ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
  {
    netcdf_module::File owner(ncid);
    netcdf_module::File moved(std::move(owner));
    // The moved-from owner must have given up the id. If it still held it, its close() below would
    // shut the file under the new owner.
    EXPECT_FALSE(owner.is_open());
    EXPECT_EQ(owner.close(io), NC_NOERR);  // nothing to close
    EXPECT_TRUE(is_open(ncid));
    EXPECT_EQ(moved.id(), ncid);
  }
  EXPECT_FALSE(is_open(ncid));  // closed when its owner went
  EXPECT_EQ(io.stdout_text(), "");

  // The file is opened anew because the id from the block above is no longer valid.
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
  // The id is given up even though its close failed, so a further close() has nothing left to try.
  EXPECT_FALSE(bad.is_open());
  EXPECT_EQ(io.stdout_text(), ncerr_block(NC_EBADID, "Error return from nf_close"));
}
