// What a list-directed read notes about its records for the hints after a failure:
// CR-LF line ends and unquoted names cut short.
#include <gtest/gtest.h>

#include <string>

#include "fio/fio.hpp"

namespace {

TEST(ListInfo, CrLineEndsAndCutNames) {
  const struct {
    const char* input;
    bool cr_end, cut;
  } cases[] = {
      {"nh.dat\n", false, false},
      {"nh.dat   \n", false, false},
      {"nh.dat/\n", false, false},
      {"'sub/my nh.dat'\n", false, false},
      {"sub/nh.dat\n", false, true},
      {"my nh.dat\n", false, true},
      {"nh,1.dat\n", false, true},
      {"nh.dat\r\n", true, false},
      {"'nh.dat'\r\n", true, false},
  };
  for (const auto& c : cases) {
    fio::Io io(c.input);
    fio::Chars<120> name = fio::chars<120>("");
    io.list_read(5, {name});
    EXPECT_EQ(io.last_list_read().cr_end, c.cr_end) << c.input;
    EXPECT_EQ(io.last_list_read().cut, c.cut) << c.input;
  }
}

// What a read with all its values leaves on its last record: the rules of
// list-directed input discard it, and the caller can say so.
TEST(ListInfo, IgnoredTextAfterTheLastValue) {
  const struct {
    const char* input;
    const char* ignored;
  } cases[] = {
      {"nh.dat\n", ""},
      {"nh.dat   \n", ""},
      {"nh.dat ,\n", ""},
      {"nh.dat, \r\n", ""},
      {"nh.dat / the northern file\n", ""},
      {"nh.dat/sh.dat\n", ""},
      {"nh.dat sh.dat\n", "sh.dat"},
      {"'nh.dat'  'sh.dat'  \n", "'sh.dat'"},
      {"nh.dat, sh.dat\r\n", "sh.dat"},
      {"nh.dat,,x\n", ",x"},
      {"'a\nb' c\n", "c"},
      {",  x\n", "x"},
  };
  for (const auto& c : cases) {
    fio::Io io(c.input);
    fio::Chars<120> name = fio::chars<120>("");
    io.list_read(5, {name});
    EXPECT_EQ(io.last_list_read().ignored, c.ignored) << c.input;
  }
  // Nothing is counted for a read that does not get all its values.
  fio::Io io("1 2\n");
  int n[3] = {0, 0, 0};
  int st = 0;
  io.list_read(5, {n[0], n[1], n[2]}, &st);
  EXPECT_EQ(io.last_list_read().ignored, "");
}

TEST(ListInfo, KeptWhenTheStatementFailsAndResetByTheNext) {
  fio::Io io("1\r\n2\n");
  int n = 0, st = 0;
  io.list_read(5, {n}, &st);
  EXPECT_EQ(st, fio::err::conversion);
  EXPECT_TRUE(io.last_list_read().cr_end);
  io.list_read(5, {n});
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(io.last_list_read().cr_end);
}

}  // namespace
