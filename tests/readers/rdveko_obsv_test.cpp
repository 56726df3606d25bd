// Observation entries: how many lines each count takes and which member each
// column goes to.
#include <gtest/gtest.h>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

struct Column {
  const char* name;
  const double* data;
  int field;  // field number in column order, as obs_lines() writes it
};

// Member of every column of the five entry kinds, from the layouts of the file.
std::vector<Column> conobs_columns(const veko::Conobs& c) {
  return {{"concol1", c.concol1.data(), 1},    {"concol5", c.concol5.data(), 2},
          {"concol3", c.concol3.data(), 3},    {"concol7", c.concol7.data(), 4},
          {"concol15", c.concol15.data(), 5},  {"concol16", c.concol16.data(), 6},
          {"concol17", c.concol17.data(), 7},  {"concol19", c.concol19.data(), 8},
          {"concol18", c.concol18.data(), 9},  {"concol9", c.concol9.data(), 10},
          {"concol11", c.concol11.data(), 11}, {"concol13", c.concol13.data(), 12},
          {"concol30", c.concol30.data(), 13}, {"concol34", c.concol34.data(), 14},
          {"concol26", c.concol26.data(), 15}, {"concol22", c.concol22.data(), 16},
          {"concol31", c.concol31.data(), 17}, {"concol35", c.concol35.data(), 18},
          {"concol27", c.concol27.data(), 19}, {"concol23", c.concol23.data(), 20},
          {"concol32", c.concol32.data(), 21}, {"concol36", c.concol36.data(), 22},
          {"concol28", c.concol28.data(), 23}, {"concol24", c.concol24.data(), 24}};
}
std::vector<Column> es_columns(const veko::Eobs& e) {
  return {{"eocol1", e.eocol1.data(), 1}, {"eocol22", e.eocol22.data(), 2}, {"eocol2", e.eocol2.data(), 3},
          {"eocol3", e.eocol3.data(), 4}, {"eocol4", e.eocol4.data(), 5},   {"eocol7", e.eocol7.data(), 6},
          {"eocol8", e.eocol8.data(), 7}, {"eocol6", e.eocol6.data(), 8},   {"eocol5", e.eocol5.data(), 9},
          {"eocol24", e.eocol24.data(), 10}};
}
std::vector<Column> ev_columns(const veko::Eobs& e) {
  return {{"eocol9", e.eocol9.data(), 1},    {"eocol23", e.eocol23.data(), 2}, {"eocol10", e.eocol10.data(), 3},
          {"eocol11", e.eocol11.data(), 4},  {"eocol12", e.eocol12.data(), 5}, {"eocol14", e.eocol14.data(), 6},
          {"eocol18", e.eocol18.data(), 7},  {"eocol19", e.eocol19.data(), 8}, {"eocol16", e.eocol16.data(), 9},
          {"eocol17", e.eocol17.data(), 10}, {"eocol13", e.eocol13.data(), 11}, {"eocol15", e.eocol15.data(), 12},
          {"eocol25", e.eocol25.data(), 13}, {"eocol26", e.eocol26.data(), 14}};
}
std::vector<Column> station_columns(const veko::Magobs& m, const veko::Mgcoord& mc) {
  return {{"mgcol1", mc.mgcol1.data(), 1},   {"magcol14", m.magcol14.data(), 2}, {"mgcol2", mc.mgcol2.data(), 3},
          {"mgcol3", mc.mgcol3.data(), 4},   {"magcol1", m.magcol1.data(), 5},   {"magcol7", m.magcol7.data(), 6},
          {"magcol8", m.magcol8.data(), 7},  {"magcol2", m.magcol2.data(), 8},   {"magcol15", m.magcol15.data(), 9},
          {"magcol3", m.magcol3.data(), 10}, {"magcol9", m.magcol9.data(), 11},  {"magcol10", m.magcol10.data(), 12},
          {"magcol4", m.magcol4.data(), 13}, {"magcol16", m.magcol16.data(), 14}, {"magcol5", m.magcol5.data(), 15},
          {"magcol11", m.magcol11.data(), 16}, {"magcol12", m.magcol12.data(), 17}, {"magcol6", m.magcol6.data(), 18},
          {"magcol17", m.magcol17.data(), 19}};
}
std::vector<Column> sat_columns(const veko::Satmobs& s) {
  return {{"sacol1", s.sacol1.data(), 1},   {"sacol3", s.sacol3.data(), 2},   {"sacol2", s.sacol2.data(), 3},
          {"sacol4", s.sacol4.data(), 4},   {"sacol13", s.sacol13.data(), 5}, {"sacol14", s.sacol14.data(), 6},
          {"sacol5", s.sacol5.data(), 7},   {"sacol7", s.sacol7.data(), 8},   {"sacol9", s.sacol9.data(), 9},
          {"sacol11", s.sacol11.data(), 10}, {"sacol10", s.sacol10.data(), 11}, {"sacol12", s.sacol12.data(), 12},
          {"sacol6", s.sacol6.data(), 13},  {"sacol8", s.sacol8.data(), 14},  {"sacol16", s.sacol16.data(), 15},
          {"sacol17", s.sacol17.data(), 16}};
}

void expect_entries(const std::vector<Column>& cols, int count, const char* kind) {
  for (int j = 1; j <= count; ++j)
    for (const Column& c : cols)
      EXPECT_EQ(c.data[j - 1], obs_value(j, c.field)) << kind << " entry " << j << " " << c.name;
}

TEST(Rdobsv, EntriesOfMixedCountsGoToTheirMembers) {
  const std::array<int, 5> cases[] = {
      {2, 1, 1, 3, 1}, {2, 1, 0, 3, 0}, {0, 0, 0, 0, 0}, {-1, -5, 0, -2, -3}, {0, 3, 2, 0, 2},
  };
  for (const auto& n : cases) {
    SCOPED_TRACE(::testing::Message() << "counts " << n[0] << " " << n[1] << " " << n[2] << " " << n[3] << " "
                                      << n[4]);
    Harness h;
    h.open(join(obs_lines(n)) + sentinel + "\n");
    veko::rdobsv(h.io, h.g, 50, n[0], n[1], n[2], n[3], n[4]);
    EXPECT_EQ(h.next8(), sentinel);
    EXPECT_EQ(h.io.stdout_text(), "");

    const veko::VekoGroups& g = h.g;
    expect_entries(conobs_columns(g.conobs), n[0], "conobs");
    expect_entries(es_columns(g.eobs), n[1], "es");
    expect_entries(ev_columns(g.eobs), n[2], "ev");
    expect_entries(station_columns(g.magobs, g.mgcoord), n[3], "station");
    expect_entries(sat_columns(g.satmobs), n[4], "satellite");
    for (int j = 1; j <= n[0]; ++j) {
      EXPECT_EQ(str(g.conobs.conname[j - 1]), obs_name('C', j));
      EXPECT_EQ(g.conobs.conid1[j - 1], 1000 + j);
    }
    for (int j = 1; j <= n[1]; ++j) {
      EXPECT_EQ(str(g.eobs.esname[j - 1]), obs_name('E', j));
      EXPECT_EQ(g.eobs.esid[j - 1], 2000 + j);
    }
    for (int j = 1; j <= n[2]; ++j) {
      EXPECT_EQ(str(g.eobs.evname[j - 1]), obs_name('V', j));
      EXPECT_EQ(g.eobs.evid[j - 1], 3000 + j);
    }
    // Station names keep their trailing blanks ("MN1     ").
    for (int j = 1; j <= n[3]; ++j) EXPECT_EQ(str(g.magobs.magname[j - 1]), obs_name('M', j));
    for (int j = 1; j <= n[4]; ++j) {
      EXPECT_EQ(str(g.satmobs.saname[j - 1]), obs_name('S', j));
      EXPECT_EQ(g.satmobs.said[j - 1], 4000 + j);
    }
    // Entries beyond the counts and columns the file never fills stay untouched.
    EXPECT_EQ(g.conobs.concol1[2], 0.0);
    EXPECT_EQ(g.eobs.eocol1[3], 0.0);
    for (const double* never : {g.conobs.concol2.data(), g.conobs.concol20.data(), g.conobs.concol37.data(),
                                g.eobs.eocol20.data(), g.eobs.eocol21.data(), g.satmobs.sacol15.data(),
                                g.magobs.magcol13.data()})
      EXPECT_EQ(never[0], 0.0);
  }
}

TEST(Rdobsv, ShortAndFailedEntryLinesAreNotReported) {
  Harness h;
  veko::VekoGroups& g = h.g;
  auto lines = obs_lines({2, 2, 0, 0, 0});
  // conobs entry 1, first line cut after concol7 (column 46): the rest reads as blanks.
  lines[0].resize(46);
  // es entry 1: its fifth real field fails; the fields before it are stored.
  lines[4].replace(46, 7, "  4.x  ");
  for (std::size_t k = 0; k < 2; ++k) {
    g.conobs.concol15[k] = -1.0;
    g.conobs.concol13[k] = -1.0;
    g.eobs.eocol4[k] = -1.0;
    g.eobs.eocol24[k] = -1.0;
  }
  h.open(join(lines) + sentinel + "\n");
  veko::rdobsv(h.io, h.g, 50, 2, 2, 0, 0, 0);
  EXPECT_EQ(h.next8(), sentinel);
  EXPECT_EQ(h.io.stdout_text(), "");

  EXPECT_EQ(g.conobs.concol7[0], obs_value(1, 4));
  EXPECT_EQ(g.conobs.concol15[0], 0.0);
  EXPECT_EQ(g.conobs.concol13[0], 0.0);
  EXPECT_EQ(g.conobs.concol30[0], obs_value(1, 13));  // second line read as usual
  EXPECT_EQ(g.conobs.concol13[1], obs_value(2, 12));

  EXPECT_EQ(g.eobs.eocol3[0], obs_value(1, 4));
  EXPECT_EQ(g.eobs.eocol4[0], -1.0);
  EXPECT_EQ(g.eobs.eocol24[0], -1.0);
  EXPECT_EQ(g.eobs.eocol4[1], obs_value(2, 5));  // the next entry comes from the next line
  EXPECT_EQ(g.eobs.eocol24[1], obs_value(2, 10));
}

}  // namespace
