// Header reader: report lines, returned integers, botlat, the size check and
// the variable-length parts that must be passed over exactly.
#include <gtest/gtest.h>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

using HeaderOut = veko::FileHeader;

// Runs the header reader on a harness that already has its text open, and hands back the returned
// integers. The report lines, botlat and the read position stay in the harness, where a test looks
// at them afterwards.
HeaderOut call_rdtveko(Harness& h, int iblat, int unit = 50) {
  // Values no header gives, so that one left unset shows.
  HeaderOut o{-99, -99, -99, -99, -99, -99, -99, -99};
  veko::rdtveko(h.io, h.g, unit, iblat, o);
  return o;
}

// Tail of the echo line, with its own leading blank so that it can follow the numbers directly.
const std::string echo_labels =
    " VEKO: ihsoln ihppem isolcn i0prsz iflgaur ifnocm nofita irdz nloop numtot mspall mcoef ithtrns lonmx "
    "dth(deg)";

TEST(Rdtveko, ReportLinesAndBotlat) {
  struct Case {
    int iblat;
    int ithmx;
    const char* sizes;
    std::string echo;
    double botlat;
  };
  // The first three cases differ only in iblat: 0, 39 and 40 all give botlat 40.0, while 55 gives
  // 55.0, so 40 acts as a floor here. The last number of the echo is 90 / ithmx, 90 / 54 = 1.67
  // and 90 / 45 = 2.00. The sizes line still shows 54 when ithmx is 45.
  const Case cases[] = {
      {0, 54, " MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL = 244  54  30   4  40.00  40.00  40.00",
       "   1 2 3 4 5 6 7 8 9  12  34 244  54  30  36 1.67" + echo_labels, 40.0},
      {39, 54, " MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL = 244  54  30   4  40.00  40.00  40.00",
       "   1 2 3 4 5 6 7 8 9  12  34 244  54  30  36 1.67" + echo_labels, 40.0},
      {40, 54, " MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL = 244  54  30   4  40.00  40.00  40.00",
       "   1 2 3 4 5 6 7 8 9  12  34 244  54  30  36 1.67" + echo_labels, 40.0},
      {55, 45, " MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL = 244  54  30   4  40.00  40.00  55.00",
       "   1 2 3 4 5 6 7 8 9  12  34 244  45  30  36 2.00" + echo_labels, 55.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("iblat " + std::to_string(c.iblat) + ", ithmx " + std::to_string(c.ithmx));
    Harness h;
    Header hd;
    hd.ithmx = c.ithmx;
    h.open(header_text(hd));
    const HeaderOut o = call_rdtveko(h, c.iblat);
    EXPECT_EQ(h.out_lines(), (std::vector<std::string>{c.sizes, c.echo}));
    // botlat goes to the storage blocks, not to the returned struct; the record reader takes it
    // from there.
    EXPECT_EQ(h.g.botlat.botlat, c.botlat);
    // The colatitude table is 55 values whatever ithmx says.
    EXPECT_EQ(h.next8(), sentinel);
    // njh is not in the echo, so this is the sole check of it here. The others are distinct
    // numbers, so two swapped fields would show.
    EXPECT_EQ(o.njh, 1);
    EXPECT_EQ(o.nloop, 9);
    EXPECT_EQ(o.numtot, 12);
    EXPECT_EQ(o.mspall, 34);
    EXPECT_EQ(o.iflgaur, 5);
    EXPECT_EQ(o.ihppem, 2);
    EXPECT_EQ(o.i0prsz, 4);
    EXPECT_EQ(o.isolcn, 3);
  }
}

TEST(Rdtveko, WrongGridSizesStopAfterTheEcho) {
  struct Case {
    int mcoef, ithtrns, lonmx;
  };
  // Each case spoils one of the sizes 244, 30 and 36 and leaves the other two right, so each size
  // must be checked by itself.
  for (const Case& c : {Case{244, 30, 37}, Case{243, 30, 36}, Case{244, 31, 36}}) {
    SCOPED_TRACE(std::to_string(c.mcoef) + " " + std::to_string(c.ithtrns) + " " + std::to_string(c.lonmx));
    Harness h;
    Header hd;
    hd.mcoef = c.mcoef;
    hd.ithtrns = c.ithtrns;
    hd.lonmx = c.lonmx;
    // Anything read after line 1 would fail to convert and end the run with 127.
    h.open(header_line1(hd) + "\n****** not a table\n");
    const fio::RunEnd e = run_end([&] { call_rdtveko(h, 0); });
    EXPECT_EQ(e.exit_status, fio::exit_stop);
    const auto lines = h.out_lines();
    // Two lines mean the sizes line and the echo; the stop adds no message of its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "   1 2 3 4 5 6 7 8 9  12  34" + I(c.mcoef, 4) + "  54" + I(c.ithtrns, 4) +
                            I(c.lonmx, 4) + " 1.67" + echo_labels);
  }
}

TEST(Rdtveko, OptionalLineAndEntryListsArePassedOverExactly) {
  struct Case {
    int iflgmg, nehem, ncsrc, njh;
  };
  // Flags other than 0 and 1 and counts below zero are tried too.
  const Case cases[] = {
      {1, 1, 1, 1}, {1, 0, 0, 0}, {0, 0, 2, 1}, {2, 0, 0, 0}, {0, 3, 0, 2}, {0, -1, -3, -2}, {-1, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("iflgmg " + std::to_string(c.iflgmg) + " counts " + std::to_string(c.nehem) + " " +
                 std::to_string(c.ncsrc) + " " + std::to_string(c.njh));
    Harness h;
    Header hd;
    hd.iflgmg = c.iflgmg;
    hd.nehem = c.nehem;
    hd.ncsrc = c.ncsrc;
    hd.njh = c.njh;
    h.open(header_text(hd));
    const HeaderOut o = call_rdtveko(h, 0);
    // A negative njh comes back as read, not clamped to 0.
    EXPECT_EQ(o.njh, c.njh);
    // One line too few or too many would leave something other than the sentinel here.
    EXPECT_EQ(h.next8(), sentinel);
  }
}

TEST(Rdtveko, HeaderCutShortEndsTheRunWithTheInputFailure) {
  Harness h;
  std::string text = header_text(Header{});
  // Drop the sentinel and the last text-block line.
  text.resize(text.rfind("text block line 24"));
  h.open(text);
  const fio::RunEnd e = run_end([&] { call_rdtveko(h, 0); });
  // Running out of input has its own exit status, distinct from the exit_stop of wrong sizes.
  EXPECT_EQ(e.exit_status, fio::exit_io_failure);
  EXPECT_NE(e.text.find("-217/formatted read/unit=50/"), std::string::npos) << e.text;
}

}  // namespace
