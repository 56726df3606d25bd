// Inputs found by fuzzing the format engine, each pinned to the behaviour it
// must have. Most of these only fail visibly under the sanitizer build.
#include <gtest/gtest.h>

#include <string>

#include "input/fio.hpp"

namespace {

// An empty standard input has no buffer at all; reading it must simply meet the end.
TEST(FuzzRegression, EmptyInputMeetsTheEnd) {
  {
    fio::Io io("");
    int v = 9, st = 0;
    io.read(5, "(I4)", {v}, &st);
    EXPECT_EQ(st, -1);
    io.read(5, "(I4)", {v}, &st);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(v, 9);
  }
  {
    fio::Io io("");
    int v = 9;
    try {
      io.list_read(5, {v});
      FAIL() << "no failure report";
    } catch (const fio::RunEnd& end) {
      EXPECT_EQ(end.exit_status, 127);
      EXPECT_EQ(end.text.substr(0, end.text.find('\n')),
                "veko2quorl-F-217/list-directed read/unit=5/attempt to read past end of file.");
    }
  }
}

}  // namespace
