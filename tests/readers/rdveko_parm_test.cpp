// Parameter lines of a time record: slots, scaling, isw, the echo and the
// recovery from lines that fail to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "readers/rdveko_fixture.hpp"

namespace {

using namespace rdveko_fixture;

// Any entry with a neighbour on both sides would do, since the tests also look at n - 1 and n + 1.
constexpr int n = 5;  // time entry of the records in these tests

using namespace veko::timval_slot;

// isw as rdparm leaves it.
int call_rdparm(Harness& h) {
  int isw = -1;  // a value no parameter line gives
  veko::rdparm(h.io, h.g, 50, n, isw);
  return isw;
}

// Slot values that param_lines() gives, after scaling.
const std::vector<std::pair<int, double>> good_slots = {
    {vsw, 450.0}, {bx, 1.5},  {by, -2.0},  {bz, 3.5},    {22, 1.0},   {8, 2.0},    {6, 3.0},    {7, 4.0},
    {dst, -25.0}, {24, 5.0},  {eqb0, 60.0}, {23, 1.0},   {53, 2.0},   {hp, 35.0},  {28, 1.5},   {27, 2.5},
    {26, 3.5},   {sqj, 1.25e10}, {29, 1.0e9}, {13, 2.0e9}, {17, 3.0e9}, {54, 10.0},  {55, 20.0},  {56, 30.0},
    {potdif, 45500.0}, {11, 1000.0}, {10, 2000.0}, {18, 3000.0}, {48, 4000.0}, {49, 5000.0}, {50, 6000.0},
    {39, 1.1},   {38, 2.2},   {37, 3.3},   {36, 4.4},   {cdmn5, 5.5}, {cdmn6, 6.6}, {16, 7.7},   {14, 1000.0},
    {35, 2000.0}, {34, 3000.0}, {31, 4000.0}, {32, 5000.0}, {33, 6000.0}, {47, 0.1}, {46, 0.2}, {45, 0.3},
    {44, 0.4},   {43, 0.5},   {42, 0.6},   {41, 0.7},   {40, 0.8},
};

const char* good_echo =
    " sa vsw bx,y,z dst eqb0 hp potdif sqj =    0.00  450.00    1.50   -2.00    3.50  -25.00   60.00   35.00   "
    "45.50   12.50";

TEST(Rdparm, StoresScalesAndEchoesEveryLine) {
  Harness h;
  // Other time entries must keep what they hold.
  for (int slot = 1; slot <= 56; ++slot) {
    // The two neighbours get different marks, so a value copied from one entry to the other would
    // show as well as an overwrite.
    h.g.timval.at(n - 1, slot) = -7.0;
    h.g.timval.at(n + 1, slot) = -8.0;
  }
  h.open(join(param_lines()) + sentinel + "\n");
  const int isw = call_rdparm(h);

  EXPECT_EQ(h.out_lines(), std::vector<std::string>{good_echo});
  EXPECT_EQ(h.next8(), sentinel);
  // Compared within a few units in the last place, because scaling can round.
  for (auto [slot, value] : good_slots) EXPECT_DOUBLE_EQ(h.g.timval.at(n, slot), value) << "slot " << slot;
  // These four slots are given by no parameter line. With the 52 in good_slots they make up all 56
  // slots of the entry.
  for (int slot : {int{sa}, 9, int{runhr}, 25}) EXPECT_EQ(h.g.timval.at(n, slot), 0.0) << "slot " << slot;
  for (int slot = 1; slot <= 56; ++slot) {
    EXPECT_EQ(h.g.timval.at(n - 1, slot), -7.0) << "slot " << slot;
    EXPECT_EQ(h.g.timval.at(n + 1, slot), -8.0) << "slot " << slot;
  }
  EXPECT_EQ(isw, 7);
}

TEST(Rdparm, FailedLineIsReportedAndZeroed) {
  struct Case {
    int line;  // 1..6
    std::string bad;
    const char* message;
    std::vector<int> slots;
  };
  const Case cases[] = {
      {1, param_lines()[0].substr(0, 59) + "  abc  " + I(7, 3), "Error in readin sw params, setting to 0",
       {vsw, bx, by, bz, 22, 8, 6, 7, dst, 24}},
      {2, F(60.0, 6, 1) + "  1-.0", "Error in readin hp params, setting to 0", {eqb0, 23, 53, hp, 28, 27, 26}},
      {3, F(12.5, 7, 1) + F(1.0, 7, 1) + "    ***", "Error in reading smpjl params, setting to 0",
       {sqj, 29, 13, 17}},
      {4, param_lines()[3].substr(0, 56) + "  6.x  ", "Error in reading potdmdl params, setting to 0",
       {54, 55, 56, potdif, 11, 10, 18, 48, 49, 50}},
      {5, "  1.10  2.20  3.30  4.40  5.50  6.60  7.7Z", "Error in reading clatdmn params, setting to 0",
       {39, 38, 37, 36, cdmn5, cdmn6, 16}},
      {6, F(1.0, 7, 1) + "  2.0 Q", "Error in reading potdmdl params, setting to 0", {14, 35, 34, 31, 32, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    Harness h;
    auto lines = param_lines();
    lines[static_cast<std::size_t>(c.line - 1)] = c.bad;
    h.open(join(lines) + sentinel + "\n");
    const int isw = call_rdparm(h);

    const auto out = h.out_lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::string(" ") + c.message);
    EXPECT_TRUE(out[1].starts_with(parm_echo_head)) << out[1];
    // A failed line is still used up, so the lines after it keep their places.
    EXPECT_EQ(h.next8(), sentinel);
    for (int slot : c.slots) EXPECT_EQ(h.g.timval.at(n, slot), 0.0) << "slot " << slot;
    // The other lines are stored as usual.
    for (auto [slot, value] : good_slots) {
      // Slots of the failed line were checked above; leaving them out here shows that the damage
      // does not spread to other lines.
      if (std::find(c.slots.begin(), c.slots.end(), slot) == c.slots.end()) {
        EXPECT_DOUBLE_EQ(h.g.timval.at(n, slot), value) << "slot " << slot;
      }
    }
    EXPECT_EQ(isw, c.line == 1 ? 0 : 7);
  }
}

TEST(Rdparm, LineSevenIsNeverReported) {
  struct Case {
    std::string line7;
    std::vector<double> slots47to40;  // expected, slot 47 first
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0, 0, 0, 0}},
      // The third field fails: the two before it are stored, the rest keep their old values.
      {F(0.1, 6, 2) + F(0.2, 6, 2) + "  x.30" + F(0.4, 6, 2), {0.1, 0.2, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line 7 '" + c.line7 + "'");
    Harness h;
    // 9.0 tells a slot that was left alone from one that was set to 0. The empty line reads as
    // blanks, which overwrite all eight slots with 0.
    for (int slot = 40; slot <= 47; ++slot) h.g.timval.at(n, slot) = 9.0;
    auto lines = param_lines();
    lines[6] = c.line7;
    h.open(join(lines) + sentinel + "\n");
    call_rdparm(h);
    EXPECT_EQ(h.out_lines(), std::vector<std::string>{good_echo});
    EXPECT_EQ(h.next8(), sentinel);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(h.g.timval.at(n, 47 - k), c.slots47to40[static_cast<std::size_t>(k)]);
  }
}

TEST(Rdparm, ParametersCutShortByTheEndOfFile) {
  Harness h;
  auto lines = param_lines();
  lines.resize(3);
  h.open(join(lines));
  call_rdparm(h);
  const auto out = h.out_lines();
  EXPECT_EQ(out, (std::vector<std::string>{
                     " Error in reading potdmdl params, setting to 0",
                     " Error in reading clatdmn params, setting to 0",
                     " Error in reading potdmdl params, setting to 0",
                     " sa vsw bx,y,z dst eqb0 hp potdif sqj =    0.00  450.00    1.50   -2.00    3.50  -25.00   "
                     "60.00   35.00    0.00   12.50",
                 }));
}

}  // namespace
