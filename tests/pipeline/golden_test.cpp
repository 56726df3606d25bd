// The converter's output on a fixed generated input, compared as text with the
// expected files in golden/: any change to what is written (a faster parser,
// another summation order) shows as a diff. The checksums are a second check on
// the bytes that the text does not show (the file's layout and padding).
//
// After a deliberate change of output, regenerate the expected files with the
// commands of this test and review their diff before committing them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::run_program;

const std::filesystem::path golden_dir = std::filesystem::path(VEKO_SOURCE_DIR) / "tests/pipeline/golden";

std::string sha256(const std::filesystem::path& dir, const std::string& file) {
  auto r = run_program({"/usr/bin/sha256sum", file}, dir);
  return r.out.substr(0, 64);
}

// Empty when the files are equal, else the head of a unified diff.
std::string text_diff(const std::filesystem::path& expected, const std::filesystem::path& actual) {
  auto r = run_program({"/bin/sh", "-c", "diff -u \"$0\" \"$1\" | head -n 60", expected.string(), actual.string()},
                       actual.parent_path());
  return r.out;
}

TEST(Golden, OutputFileAndReportLinesUnchanged) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(run_program({built_program("mkmagdat").string()}, dir.path()).exit_status, 0);
  ASSERT_EQ(run_program({built_program("mkvekoin").string(), "--nh", "nh.dat", "--sh", "sh.dat", "--times", "8",
                         "--start", "2001-12-31T23:50", "--cadence", "7", "--nconobs", "3", "--nesobs", "2",
                         "--nevobs", "2", "--nmgsta", "4", "--nsaobs", "2", "--seed", "5", "--iflgmg", "1"},
                        dir.path())
                .exit_status,
            0);
  // The default parses the two hemispheres at the same time; one thread must give the same.
  for (const char* threads : {"", "1"}) {
    SCOPED_TRACE(*threads ? "--threads 1" : "default threads");
    std::vector<std::string> cmd{built_program("veko2quorl").string()};
    if (*threads) cmd.insert(cmd.end(), {"--threads", threads});
    auto r = run_program(cmd, dir.path(), "1\n'nh.dat'\n'sh.dat'\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    testsupport::write_file(dir / "stdout.txt", r.out);
    // Seventeen significant digits show every double exactly.
    auto dump = run_program({"/usr/bin/ncdump", "-p", "9,17", "vekovol.nc"}, dir.path());
    ASSERT_EQ(dump.exit_status, 0) << dump.err;
    testsupport::write_file(dir / "vekovol.cdl", dump.out);

    for (const char* name : {"stdout.txt", "vekovol.cdl"}) {
      auto diff = text_diff(golden_dir / name, dir / name);
      if (!diff.empty()) ADD_FAILURE() << name << " differs from the expected file:\n" << diff;
    }
    EXPECT_EQ(sha256(dir.path(), "vekovol.nc"), "68413c67554a8a62d42616a8c021d295c12081424d755e24d92e1412c7593fcb");
    EXPECT_EQ(sha256(dir.path(), "stdout.txt"), "99b1281f2ce039312ad09814ca6b4e4e0b035175b5e8f5f35846145e5734464a");
  }
}

}  // namespace
