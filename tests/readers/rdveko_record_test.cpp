// Time-record reader: head echo, source and index lists, runhr and ida0, and
// the rejection of counts and dates the storage cannot hold.
#include <gtest/gtest.h>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

using veko::RecordHead;

// Reads one time record from the open harness. njh comes from the file header in a real run, so
// the caller must pass the value the record was built with. ida0 goes in and out: it carries the
// day of the first time from one record to the next.
RecordHead call_rd1veko(Harness& h, int njh, int& ida0, int unit = 50) {
  // Values no record gives, so that one left unset shows.
  RecordHead head{-7, -7, -7, -7, -7, -7, -7};
  veko::rd1veko(h.io, h.g, unit, njh, ida0, head);
  return head;
}

TEST(Rd1veko, HeadEchoAndReturnedValues) {
  Harness h;
  Record r;
  r.ntime = 3;
  // The counts differ from each other and include a zero, so a swapped pair shows and one kind has
  // no entries at all. record_lines() writes the matching entries, which the reader must use up to
  // reach the sentinel.
  r.nobs = {5, 0, 12, 40, 1};
  h.open(join(record_lines(r)) + sentinel + "\n");
  int ida0 = 14;
  const RecordHead o = call_rd1veko(h, 0, ida0);

  const auto out = h.out_lines();
  ASSERT_EQ(out.size(), 2u);
  // The echo holds the eleven numbers of the head in file order, followed by their names.
  EXPECT_EQ(out[0],
            "    3 2001  7 14  6 30   5   0  12  40   1 ntime iyear imo ida ihr imin nconobs nesobs nevobs nmgsta "
            "nsaobs");
  EXPECT_TRUE(out[1].starts_with(parm_echo_head)) << out[1];
  EXPECT_EQ(h.next8(), sentinel);

  EXPECT_EQ(o.ntime, 3);
  EXPECT_EQ(o.iyear, 2001);
  EXPECT_EQ(o.imo, 7);
  EXPECT_EQ(o.ida, 14);
  EXPECT_EQ(o.ihr, 6);
  EXPECT_EQ(o.imin, 30);
  EXPECT_EQ(o.isw, 7);
  EXPECT_EQ(ida0, 14);

  // The observation counts are not in the returned head; they are left in the storage blocks of
  // their kinds.
  const veko::StorageBlocks& g = h.g;
  EXPECT_EQ(g.conobs.nconobs, 5);
  EXPECT_EQ(g.eobs.nesobs, 0);
  EXPECT_EQ(g.eobs.nevobs, 12);
  EXPECT_EQ(g.mgcoord.nmgsta, 40);
  EXPECT_EQ(g.satmobs.nsaobs, 1);
  // The parameters went to time entry 3.
  using namespace veko::timval_slot;
  EXPECT_EQ(g.timval.at(3, hp), 35.0);
  EXPECT_EQ(g.timval.at(3, potdif), 45500.0);
  EXPECT_EQ(g.timval.at(3, cdmn5), 5.5);
  EXPECT_EQ(g.timval.at(3, cdmn6), 6.6);
  EXPECT_FALSE(g.damage.any());  // every entry was read whole, in step
  // The last cell of block 21 in the last row read, which shows that the grids were read as part
  // of the record.
  EXPECT_EQ(g.calc.clpot()[veko::grid_at(36, 30)], grid_value(0.0, 21, 30, 36));
}

// Checks every place of every list, used or not, for counts from below zero up to the largest
// allowed.
TEST(Rd1veko, SourceAndIndexListsOfAnyLength) {
  struct Case {
    int nconsrc, nevcnt, njh, neosrc;
  };
  // A negative count means an empty list and is stored as it is. The fourth case is the limit of
  // each count: nconsrc and neosrc stop at 24, since their index lists hold one pair more and so
  // fill all 25 places.
  const Case cases[] = {
      {0, 0, 0, 0}, {12, 7, 3, 4}, {-1, -2, -3, -1}, {24, 25, 25, 24}, {5, 10, 5, 9}, {1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "nconsrc " << c.nconsrc << " nevcnt " << c.nevcnt << " njh " << c.njh
                                      << " neosrc " << c.neosrc);
    Harness h;
    Record r;
    r.nconsrc = c.nconsrc;
    // nescnt and neosrc2 are stored as read, and 77 and 88 pass although they lie above the limits
    // of the other counts.
    r.nescnt = 77;
    r.nevcnt = c.nevcnt;
    r.neosrc2 = 88;
    r.neosrc = c.neosrc;
    r.njh = c.njh;
    h.open(join(record_lines(r)) + sentinel + "\n");
    int ida0 = 0;
    call_rd1veko(h, c.njh, ida0);
    EXPECT_EQ(h.next8(), sentinel);

    const veko::StorageBlocks& g = h.g;
    EXPECT_EQ(g.conobs.nconsrc, c.nconsrc);
    EXPECT_EQ(g.escnt.nescnt, 77);
    EXPECT_EQ(g.evcnt.nevcnt, c.nevcnt);
    EXPECT_EQ(g.eobs.neosrc2, 88);
    EXPECT_EQ(g.eobs.neosrc, c.neosrc);
    // j counts entries from 1 and k is the array position. The harness is new for each case, so a
    // place past the end of a list must still be zero.
    for (int j = 1; j <= 25; ++j) {
      const auto k = static_cast<std::size_t>(j - 1);
      // The satellite list takes its length from njh of the file header, not from the counts line
      // of the record.
      const bool con = j <= c.nconsrc, eo = j <= c.nevcnt, sat = j <= c.njh;
      EXPECT_EQ(g.conobs.contyp[k][0], con ? src_type(1, j) : '\0') << j;
      EXPECT_EQ(str(g.conobs.concod[k]), con ? src_code(1, j) : std::string(2, '\0')) << j;
      EXPECT_EQ(g.conobs.conval1[k], con ? src_val1(1, j) : 0.0) << j;
      EXPECT_EQ(g.conobs.conval2[k], con ? src_val2(1, j) : 0.0) << j;
      EXPECT_EQ(g.eobs.eotyp[k][0], eo ? src_type(2, j) : '\0') << j;
      EXPECT_EQ(str(g.eobs.eocod[k]), eo ? src_code(2, j) : std::string(2, '\0')) << j;
      EXPECT_EQ(g.eobs.eoval1[k], eo ? src_val1(2, j) : 0.0) << j;
      EXPECT_EQ(g.eobs.eoval2[k], eo ? src_val2(2, j) : 0.0) << j;
      EXPECT_EQ(str(g.satmobs.satcod[k]), sat ? src_code(3, j) : std::string(2, '\0')) << j;
      EXPECT_EQ(g.satmobs.satval1[k], sat ? src_val1(3, j) : 0.0) << j;
      EXPECT_EQ(g.satmobs.satval2[k], sat ? src_val2(3, j) : 0.0) << j;
      // Index lists: one pair more than their count.
      const bool ci = j <= c.nconsrc + 1, ei = j <= c.neosrc + 1;
      // With nconsrc = 12 there are 13 pairs, with 0 there is still one, and with -1 there is
      // none.
      EXPECT_EQ(g.conobs.conidx1[k], ci ? idx_val1(1, j) : 0) << j;
      EXPECT_EQ(g.conobs.conidx2[k], ci ? idx_val2(1, j) : 0) << j;
      EXPECT_EQ(g.eobs.eoidx1[k], ei ? idx_val1(2, j) : 0) << j;
      EXPECT_EQ(g.eobs.eoidx2[k], ei ? idx_val2(2, j) : 0) << j;
    }
  }
}

TEST(Rd1veko, TypeSOnePastTheListTakesTheBottomLatitude) {
  Harness h;
  // The value expected below is two degrees less: 55.0 - 2.0 = 53.0.
  h.g.botlat.botlat = 55.0;
  // Left over from an earlier record: entry 3 of both lists, past the lists read now.
  h.g.conobs.contyp[2] = fio::chars<1>("S");
  h.g.eobs.eotyp[2] = fio::chars<1>("S");
  // A second "S" further on, at entry 6, must not be acted on; its 1.0 is checked afterwards.
  h.g.conobs.contyp[5] = fio::chars<1>("S");
  h.g.conobs.conval1[5] = 1.0;
  Record r;
  // With two entries in each list, the place right after the list is entry 3, index 2, where the
  // old "S" was put. Reading the lists leaves that letter in place.
  r.nconsrc = 2;
  r.nevcnt = 2;
  h.open(join(record_lines(r)));
  int ida0 = 0;
  call_rd1veko(h, 0, ida0);
  EXPECT_EQ(h.g.conobs.conval1[2], 53.0);
  EXPECT_EQ(h.g.eobs.eoval1[2], 53.0);
  EXPECT_EQ(h.g.conobs.conval1[5], 1.0);  // only the position right after the list
  // The last entry inside the list keeps the value from the file.
  EXPECT_EQ(h.g.conobs.conval1[1], src_val1(1, 2));
}

// runhr is (ida - ida0) * 24 + ihr + imin / 60, and a record with ntime 1 first sets ida0 to its
// own day. The second step gives (15 - 14) * 24 + 1 + 0.25 = 25.25. The third gives (1 - 14) * 24
// = -312, as the month plays no part.
TEST(Rd1veko, RunhrCountsHoursFromTheDayOfTheFirstTime) {
  struct Step {
    int ntime, imo, ida, ihr, imin;
    int ida0_after;
    double runhr;
  };
  const Step steps[] = {
      {1, 7, 14, 6, 30, 14, 6.5},
      {2, 7, 15, 1, 15, 14, 25.25},
      {3, 8, 1, 0, 0, 14, -312.0},  // days of month are subtracted as they are
      {1, 8, 2, 23, 59, 2, 23.0 + 59 * 0.016666666666666666},
  };
  // One harness and one file serve all four records, so each call must stop exactly where the next
  // record starts, and the entries of earlier calls stay in storage.
  Harness h;
  std::string text;
  for (const Step& s : steps) {
    Record r;
    r.ntime = s.ntime;
    r.imo = s.imo;
    r.ida = s.ida;
    r.ihr = s.ihr;
    r.imin = s.imin;
    text += join(record_lines(r));
  }
  h.open(text);
  // 99 is no day of a month; the first record has ntime 1 and must replace it.
  int ida0 = 99;
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "ntime " << s.ntime << " day " << s.ida);
    call_rd1veko(h, 0, ida0);
    EXPECT_EQ(ida0, s.ida0_after);
    // The comparison is exact, so the expected value of the last step is written with the factor
    // 0.016666666666666666 instead of a division by 60.
    EXPECT_EQ(h.g.timval.at(s.ntime, veko::timval_slot::runhr), s.runhr);
  }
  EXPECT_EQ(h.g.timval.at(2, veko::timval_slot::runhr), 25.25);  // entry 2 is kept when entry 1 is rewritten
}

TEST(Rd1veko, CountsAndDatesBeyondTheirLimitsStopAfterTheEcho) {
  struct Case {
    std::string head;   // record head line
    std::string counts; // counts line
    int njh;
    const char* message;
  };
  const std::string ok_head = head_line(Record{});
  const std::string ok_counts = counts_line(Record{});
  // Builds a head line from a default record with one field changed, so that each case breaks a
  // single limit.
  auto head = [](auto&& edit) {
    Record r;
    edit(r);
    return head_line(r);
  };
  // Does the same for the counts line with the three list counts that have a limit.
  auto counts = [](int nconsrc, int nevcnt, int neosrc) {
    Record r;
    r.nconsrc = nconsrc;
    r.nevcnt = nevcnt;
    r.neosrc = neosrc;
    return counts_line(r);
  };
  // Most values lie one step outside, such as 289 for 1..288 or 24 for 0..23. Dates and ntime have
  // a lower bound as well. The counts are tested against an upper limit only, since negative list
  // counts are accepted as empty lists.
  const Case cases[] = {
      {head([](Record& r) { r.ntime = 0; }), ok_counts, 0, " ntime = 0 is outside its range 1..288 on unit 50"},
      {head([](Record& r) { r.ntime = 289; }), ok_counts, 0, " ntime = 289 is outside its range 1..288 on unit 50"},
      {head([](Record& r) { r.ntime = -3; }), ok_counts, 0, " ntime = -3 is outside its range 1..288 on unit 50"},
      {head([](Record& r) { r.imo = 13; }), ok_counts, 0, " imo = 13 is outside its range 1..12 on unit 50"},
      {head([](Record& r) { r.imo = 0; }), ok_counts, 0, " imo = 0 is outside its range 1..12 on unit 50"},
      {head([](Record& r) { r.ida = 32; }), ok_counts, 0, " ida = 32 is outside its range 1..31 on unit 50"},
      {head([](Record& r) { r.ida = 0; }), ok_counts, 0, " ida = 0 is outside its range 1..31 on unit 50"},
      {head([](Record& r) { r.ihr = 24; }), ok_counts, 0, " ihr = 24 is outside its range 0..23 on unit 50"},
      {head([](Record& r) { r.ihr = -1; }), ok_counts, 0, " ihr = -1 is outside its range 0..23 on unit 50"},
      {head([](Record& r) { r.imin = 60; }), ok_counts, 0, " imin = 60 is outside its range 0..59 on unit 50"},
      {head([](Record& r) { r.nobs[3] = 301; }), ok_counts, 0, " nmgsta = 301 exceeds its limit of 300 on unit 50"},
      {head([](Record& r) { r.nobs[4] = 2001; }), ok_counts, 0,
       " nsaobs = 2001 exceeds its limit of 2000 on unit 50"},
      {ok_head, ok_counts, 26, " njh = 26 exceeds its limit of 25 on unit 50"},
      {ok_head, counts(25, 0, 0), 0, " nconsrc = 25 exceeds its limit of 24 on unit 50"},
      {ok_head, counts(0, 26, 0), 0, " nevcnt = 26 exceeds its limit of 25 on unit 50"},
      {ok_head, counts(0, 0, 25), 0, " neosrc = 25 exceeds its limit of 24 on unit 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Harness h;
    // Nothing after the counts line may be read: it would fail to convert.
    std::string text = c.head;
    text += '\n';
    text += c.counts;
    text += "\n****\n";
    h.open(text);
    int ida0 = 5;
    RecordHead o;
    const fio::RunEnd e = run_end([&] { o = call_rd1veko(h, c.njh, ida0); });
    // exit_stop shows that the reader itself ended the run; reading on into the asterisks would
    // end it as an input failure.
    EXPECT_EQ(e.exit_status, fio::exit_stop);
    const auto out = h.out_lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].substr(0, 1), " ");
    // The first column of the output is a blank, and the head takes the next 41: 4 for ntime, 5
    // for iyear, 4 * 3 for month, day, hour and minute, and 5 * 4 for the observation counts. The
    // echo comes before the checks, so the rejected values can be seen in the output.
    EXPECT_EQ(out[0].substr(1, 41), c.head);  // the echo of the rejected head
    EXPECT_EQ(out[1], c.message);
    // Nothing was stored.
    EXPECT_EQ(ida0, 5);
    // A limit broken on the counts line, which is read after the head, must also leave the values
    // of the head unstored. Both lines therefore have to pass before anything is written.
    EXPECT_EQ(h.g.conobs.nconobs, 0);
    EXPECT_EQ(h.g.mgcoord.nmgsta, 0);
    EXPECT_EQ(h.g.satmobs.nsaobs, 0);
    EXPECT_EQ(h.g.conobs.nconsrc, 0);
    EXPECT_EQ(h.g.evcnt.nevcnt, 0);
    // Covers runhr and the parameters of all time entries, not just the one the head names.
    for (double v : h.g.timval.val) ASSERT_EQ(v, 0.0);
  }
}

// Counterpart of the rejected cases: the largest value allowed for each date field, for ntime and
// for nmgsta must pass.
TEST(Rd1veko, LimitsThemselvesAreAccepted) {
  Harness h;
  Record r;
  r.ntime = 288;
  r.imo = 12;
  r.ida = 31;
  r.ihr = 23;
  r.imin = 59;
  r.nobs = {0, 0, 0, 300, 0};
  h.open(join(record_lines(r)) + sentinel + "\n");
  // ntime is 288, not 1, so ida0 stays at 30 and one full day is counted: (31 - 30) * 24 = 24
  // hours, plus 23 hours and 59 minutes.
  int ida0 = 30;
  const RecordHead o = call_rd1veko(h, 0, ida0);
  EXPECT_EQ(h.next8(), sentinel);
  EXPECT_EQ(o.ntime, 288);
  EXPECT_EQ(h.g.timval.at(288, veko::timval_slot::runhr), 24.0 + (23.0 + 59 * 0.016666666666666666));
  // All 300 station entries were converted without damage.
  EXPECT_FALSE(h.g.damage.any());
}

// An empty file fails on the head line itself. That ends the run as an input failure, with the
// unit named in the text, and not as a rejected count or date.
TEST(Rd1veko, MissingRecordEndsTheRunWithTheInputFailure) {
  Harness h;
  h.open("");
  int ida0 = 0;
  const fio::RunEnd e = run_end([&] { call_rd1veko(h, 0, ida0); });
  EXPECT_EQ(e.exit_status, fio::exit_io_failure);
  EXPECT_NE(e.text.find("-217/formatted read/unit=50/"), std::string::npos) << e.text;
}

}  // namespace
