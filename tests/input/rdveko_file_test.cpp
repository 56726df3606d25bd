// Whole files from the example generator, read header and records to the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "input/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

TEST(RdvekoFile, GeneratedPairReadsRecordByRecordToItsEnd) {
  // The generator is a separately built program, so its presence is checked at run time and the
  // test is skipped rather than failed without it.
  const auto prog = testsupport::built_program("mkvekoin");
  if (!std::filesystem::exists(prog)) GTEST_SKIP() << "mkvekoin is not built";
  Harness h;
  const auto made = testsupport::run_program(
      {prog.string(), "--nh", "nh.dat", "--sh", "sh.dat", "--times", "3", "--start", "2001-12-31T23:50",
       "--cadence", "5", "--iflgmg", "1", "--nehem", "2", "--ncsrc", "0", "--njh", "4", "--nconsrc", "12",
       "--nevcnt", "-1", "--neosrc", "9", "--nconobs", "3", "--nesobs", "0", "--nevobs", "2", "--nmgsta", "5",
       "--nsaobs", "2"},
      h.dir.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  h.io.open(50, (h.dir / "nh.dat").string());
  h.io.open(51, (h.dir / "sh.dat").string());

  int njh = 0, nloop = 0, numtot = 0, mspall = 0, iflgaur = 0, ihppem = 0, i0prsz = 0, isolcn = 0;
  // Both headers are read before any record, which leaves each unit at its first record. The same
  // variables take both headers, so the checks below see what stands after unit 51.
  for (int unit : {50, 51})
    veko::rdtveko(h.io, h.g, unit, njh, nloop, numtot, mspall, iflgaur, ihppem, i0prsz, 0, isolcn);
  ASSERT_EQ(numtot, 3);
  ASSERT_EQ(njh, 4);

  struct Time {
    int iyear, imo, ida, ihr, imin;
  };
  // Starting at 23:50 with a cadence of 5 minutes, the third record falls on 00:00 and crosses a
  // day, a month and a year at once.
  const Time times[] = {{2001, 12, 31, 23, 50}, {2001, 12, 31, 23, 55}, {2002, 1, 1, 0, 0}};
  int ntime = 0, iyear = 0, imo = 0, ida0 = 0, ida = 0, ihr = 0, imin = 0, isw = 0;
  double hp = 0, potdif = 0, cdmn5 = 0, cdmn6 = 0;
  for (int k = 1; k <= numtot; ++k) {
    // The two files are read in step, and ntime must equal k for both: it numbers the record
    // within its file, not the calls made.
    for (int unit : {50, 51}) {
      SCOPED_TRACE(::testing::Message() << "record " << k << " unit " << unit);
      veko::rd1veko(h.io, h.g, unit, njh, ntime, iyear, imo, ida0, ida, ihr, imin, hp, potdif, cdmn5, cdmn6,
                    isw);
      const Time& t = times[k - 1];
      EXPECT_EQ(ntime, k);
      EXPECT_EQ(iyear, t.iyear);
      EXPECT_EQ(imo, t.imo);
      EXPECT_EQ(ida, t.ida);
      EXPECT_EQ(ihr, t.ihr);
      EXPECT_EQ(imin, t.imin);
      EXPECT_EQ(h.g.conobs.nconsrc, 12);
      EXPECT_EQ(h.g.eobs.neosrc, 9);
      EXPECT_EQ(h.g.mgcoord.nmgsta, 5);
    }
  }
  // ida0 still holds the day of the first record, while ida has moved on to 1. The hours below are
  // therefore (1 - 31) * 24 = -720.
  EXPECT_EQ(ida0, 31);
  EXPECT_EQ(h.g.timval.at(3, 21), (1.0 - 31.0) * 24.0);  // a new month: days subtracted as they are

  // Both files are used up exactly.
  for (int unit : {50, 51}) {
    // With a status variable given, the end of the file comes back as -1 instead of an exception.
    // Even a blank line left over would read successfully.
    int st = 0;
    fio::Chars<1> c{};
    h.io.read(unit, "(a1)", {c}, &st);
    EXPECT_EQ(st, -1) << "unit " << unit;
  }

  // Two header reports per file, then head echo and parameter echo per record.
  const auto out = h.out_lines();
  // That is 4 header lines and 3 records * 2 units * 2 lines = 12 more, 16 in all. The exact count
  // also keeps out[k + 1] in range below.
  ASSERT_EQ(out.size(), 4u + 3u * 2u * 2u);
  for (std::size_t k = 4; k < out.size(); k += 2) {
    EXPECT_NE(out[k].find(" ntime iyear imo ida ihr imin nconobs nesobs nevobs nmgsta nsaobs"), std::string::npos)
        << out[k];
    EXPECT_TRUE(out[k + 1].starts_with(parm_echo_head)) << out[k + 1];
  }
}

}  // namespace
