// Records at the limits of the storage: every observation table filled to its
// capacity, every source list at its longest, and the last time entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fio/fio.hpp"
#include "readers/rdveko.hpp"
#include "readers/storage_blocks.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::built_program;
using testsupport::read_file;
using testsupport::ScratchDir;

// The counts reach 20,000 entries; rdobsv is called with the counts directly
// because the record head carries them in four columns (at most 9999). The last
// entry has a field that fails: it is counted, at its line.
TEST(Scale, ObservationCountsAtTheirLimits) {
  std::string text;
  char line[64];
  auto entry = [&](const char* prefix, int j, const char* rest) {
    std::snprintf(line, sizeof line, "%s%06d%10d%s\n", prefix, j, j, rest);
    text += line;
  };
  for (int j = 1; j <= veko::max_conobs; ++j) {
    entry("CO", j, "  12.50");
    text += "        -1.5\n";  // second line: its first F7.2 spans columns 9-15
  }
  for (int j = 1; j <= veko::max_conobs; ++j) entry("ES", j, "");
  for (int j = 1; j <= veko::max_conobs; ++j) entry("EV", j, "");
  for (int j = 1; j <= veko::max_stations; ++j) {
    std::snprintf(line, sizeof line, "MG%06d  45.25\n", j);
    text += line;
  }
  for (int j = 1; j <= veko::max_satobs; ++j) entry("SA", j, j == veko::max_satobs ? "  1x.50" : "");
  text += "next\n";

  auto g = veko::new_storage_blocks();
  fio::Io io(text);
  veko::rdobsv(io, *g, 5, veko::max_conobs, veko::max_conobs, veko::max_conobs, veko::max_stations,
               veko::max_satobs);
  const auto entry_damage = static_cast<std::size_t>(veko::Damage::observation_entry);
  EXPECT_EQ(g->damage.count[entry_damage], 1);
  EXPECT_EQ(g->damage.first[entry_damage].line, 4 * veko::max_conobs + veko::max_stations + veko::max_satobs);
  // Every entry line was taken, none more.
  fio::Chars<4> next{};
  io.read(5, "(a4)", {next});
  EXPECT_EQ(std::string(next.data(), 4), "next");
}

// A whole run of one time whose record head is time entry 288 and carries the
// largest counts it can hold, with every source list at its longest: the output
// is the same as that of the same time with the generator's small counts, since
// the entries reach no output but must all be read to stay in step.
TEST(Scale, LargestRecordConvertsLikeASmallOne) {
  ScratchDir dir;
  auto tool = [&](std::vector<std::string> args) {
    args[0] = built_program(args[0]).string();
    auto r = testsupport::run_program(args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
  };
  tool({"mkmagdat", "--out", "QWAN.data.magdat.nc"});
  tool({"mkvekoin", "--nh", "smallnh.dat", "--sh", "smallsh.dat", "--times", "1"});
  tool({"mkvekoin", "--nh", "bignh.dat", "--sh", "bigsh.dat", "--times", "1", "--nconobs", "9999", "--nesobs",
        "9999", "--nevobs", "9999", "--nmgsta", "300", "--nsaobs", "2000", "--nconsrc", "24", "--nevcnt", "25",
        "--neosrc", "24", "--njh", "25"});
  // The generator numbers its records from 1: make this one time entry 288.
  for (const char* name : {"bignh.dat", "bigsh.dat"}) {
    std::string s = read_file(dir / name);
    const std::size_t head = s.find("\n   1 2001  7 14  6 30");
    ASSERT_NE(head, std::string::npos);
    s.replace(head + 1, 4, " 288");
    testsupport::write_file(dir / name, s);
  }
  auto convert = [&](const std::string& stem) {
    return testsupport::run_program({built_program("veko2quorl").string()}, dir.path(),
                                    "1\n'" + stem + "nh.dat'\n'" + stem + "sh.dat'\n");
  };
  auto small = convert("small");
  ASSERT_EQ(small.exit_status, 0) << small.err;
  const std::string small_file = read_file(dir / "vekovol.nc");
  auto big = convert("big");
  ASSERT_EQ(big.exit_status, 0) << big.err;
  EXPECT_EQ(big.err, "");
  EXPECT_NE(big.out.find("\n  288 2001  7 14  6 30999999999999 3002000 ntime iyear"), std::string::npos) << big.out;
  EXPECT_EQ(read_file(dir / "vekovol.nc"), small_file);
}

}  // namespace
