// Whole files from the example generator, read header and records to the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

// The start at 23:50 with a 5-minute cadence puts the third record at 00:00 on 1 January 2002, so
// the reading crosses a day, month and year boundary.
TEST(RdvekoFile, GeneratedPairReadsRecordByRecordToItsEnd) {
  const auto prog = testsupport::built_program("mkvekoin");
  if (!std::filesystem::exists(prog)) GTEST_SKIP() << "mkvekoin is not built";
  Harness h;
  // The generator runs in the harness's scratch directory, so the relative names nh.dat and sh.dat
  // land where the two opens below look for them.
  const auto made = testsupport::run_program(
      {prog.string(), "--nh", "nh.dat", "--sh", "sh.dat", "--times", "3", "--start", "2001-12-31T23:50",
       "--cadence", "5", "--iflgmg", "1", "--nehem", "2", "--ncsrc", "0", "--njh", "4", "--nconsrc", "12",
       "--nevcnt", "-1", "--neosrc", "9", "--nconobs", "3", "--nesobs", "0", "--nevobs", "2", "--nmgsta", "5",
       "--nsaobs", "2"},
      h.dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  h.io.open(50, (h.dir / "nh.dat").string());
  h.io.open(51, (h.dir / "sh.dat").string());

  veko::FileHeader header;
  for (int unit : {50, 51}) veko::rdtveko(h.io, h.g, unit, 0, header);
  // Fatal checks, because numtot bounds the loop that indexes the three-entry table and njh is
  // passed on to every record read.
  ASSERT_EQ(header.numtot, 3);
  ASSERT_EQ(header.njh, 4);

  struct Time {
    int iyear, imo, ida, ihr, imin;
  };
  const Time times[] = {{2001, 12, 31, 23, 50}, {2001, 12, 31, 23, 55}, {2002, 1, 1, 0, 0}};
  // Kept outside the loop because rd1veko carries the first record's day in it from call to call:
  // it is still 31 after the record of day 1.
  int ida0 = 0;
  veko::RecordHead head;
  for (int k = 1; k <= header.numtot; ++k) {
    for (int unit : {50, 51}) {
      SCOPED_TRACE(::testing::Message() << "record " << k << " unit " << unit);
      veko::rd1veko(h.io, h.g, unit, header.njh, ida0, head);
      const Time& t = times[k - 1];
      EXPECT_EQ(head.ntime, k);
      EXPECT_EQ(head.iyear, t.iyear);
      EXPECT_EQ(head.imo, t.imo);
      EXPECT_EQ(head.ida, t.ida);
      EXPECT_EQ(head.ihr, t.ihr);
      EXPECT_EQ(head.imin, t.imin);
      EXPECT_EQ(h.g.conobs.nconsrc, 12);
      EXPECT_EQ(h.g.eobs.neosrc, 9);
      EXPECT_EQ(h.g.mgcoord.nmgsta, 5);
    }
  }
  EXPECT_EQ(ida0, 31);
  // Entry 3 is day 1 at hour 0, so the expected value is (1 - 31) * 24 = -720 hours.
  EXPECT_EQ(h.g.timval.at(3, veko::timval_slot::runhr), (1.0 - 31.0) * 24.0);  // a new month: days subtracted as they are

  // Both files are used up exactly.
  for (int unit : {50, 51}) {
    // With a status variable passed, the end of the file comes back as -1 instead of ending the
    // run.
    int st = 0;
    fio::Chars<1> c{};
    h.io.read(unit, "(a1)", {c}, &st);
    EXPECT_EQ(st, -1) << "unit " << unit;
  }

  // Two header reports per file, then head echo and parameter echo per record.
  const auto out = h.out_lines();
  // 4 header lines plus 3 times * 2 files * 2 echoes make 16; the fixed size also keeps out[k + 1]
  // in range below.
  ASSERT_EQ(out.size(), 4u + 3u * 2u * 2u);
  for (std::size_t k = 4; k < out.size(); k += 2) {
    EXPECT_NE(out[k].find(" ntime iyear imo ida ihr imin nconobs nesobs nevobs nmgsta nsaobs"), std::string::npos)
        << out[k];
    EXPECT_TRUE(out[k + 1].starts_with(parm_echo_head)) << out[k + 1];
  }
}

}  // namespace
