// Inputs found by fuzzing the format engine, each pinned to the behaviour it
// must have. Most of these only fail visibly under the sanitizer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fio/fio.hpp"
#include "fio/fio_format.hpp"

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

namespace {

// Groups that hold only groups do nothing however often they repeat; with their
// counts nested, a write spun for billions of empty steps. They are walked once.
TEST(FuzzRegression, GroupsOfNothingAreWalkedOnce) {
  const std::string src = "(3410(52(3410(52()))/()))/\t";
  fio::detail::Format f;
  ASSERT_EQ(fio::detail::compile(src, f), 0);
  std::vector<std::int32_t> group_repeats;
  for (const auto& n : f.nodes)
    if (n.op == fio::detail::Op::Group) group_repeats.push_back(n.repeat);
  // Checked first: with the counts kept, the write below would run for minutes.
  ASSERT_EQ(group_repeats, (std::vector<std::int32_t>{3410, 1, 1, 1, 1}));

  fio::Io io("");
  io.write(6, src, {});
  std::size_t lines = 0;
  for (char c : io.stdout_text()) lines += c == '\n';
  EXPECT_EQ(lines, 3410u + 1u);  // the slash in the outer group, then the end of the statement
}

}  // namespace
