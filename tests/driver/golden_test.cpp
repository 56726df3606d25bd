// The converter's output, byte for byte, on a fixed generated input: any change
// to what is written (a faster parser, another summation order) shows here.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::run_program;

std::string sha256(const std::filesystem::path& dir, const std::string& file) {
  auto r = run_program({"/usr/bin/sha256sum", file}, dir);
  // sha256sum prints the 64 hex digits first, then the file name, so the cut keeps the digest
  // alone; empty output gives an empty string, which fails the comparison.
  return r.out.substr(0, 64);
}

TEST(Golden, OutputFileAndReportLinesUnchanged) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(run_program({built_program("mkmagdat").string()}, dir.path()).exit_status, 0);
  // Every option is spelled out, seed included, because the digests below hold for this exact
  // input only.
  ASSERT_EQ(run_program({built_program("mkvekoin").string(), "--nh", "nh.dat", "--sh", "sh.dat", "--times", "8",
                         "--start", "2001-12-31T23:50", "--cadence", "7", "--nconobs", "3", "--nesobs", "2",
                         "--nevobs", "2", "--nmgsta", "4", "--nsaobs", "2", "--seed", "5", "--iflgmg", "1"},
                        dir.path())
                .exit_status,
            0);
  auto r = run_program({built_program("veko2quorl").string()}, dir.path(), "1\n'nh.dat'\n'sh.dat'\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The report exists only in memory, so it goes to a file that sha256sum can read.
  testsupport::write_file(dir / "out.txt", r.out);
  // EXPECT, not ASSERT: one run then shows whether the volume file, the report or both changed.
  EXPECT_EQ(sha256(dir.path(), "vekovol.nc"), "68413c67554a8a62d42616a8c021d295c12081424d755e24d92e1412c7593fcb");
  EXPECT_EQ(sha256(dir.path(), "out.txt"), "99b1281f2ce039312ad09814ca6b4e4e0b035175b5e8f5f35846145e5734464a");
}

}  // namespace
