// Formatted, internal and list-directed writing; stops; format syntax.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "fio/fio.hpp"
#include "fio/fio_format.hpp"

namespace {

using fio::Out;

std::string written(const char* format, std::initializer_list<Out> items) {
  fio::Io io("");
  io.write(6, format, items);
  return io.stdout_text();
}

// One item of a table row: an integer, a double or a text.
struct Value {
  enum { i, d, s } kind;
  int iv = 0;
  double dv = 0;
  const char* sv = "";
  Value(int v) : kind(i), iv(v) {}
  Value(double v) : kind(d), dv(v) {}
  Value(const char* v) : kind(s), sv(v) {}
  Out out() const { return kind == i ? Out(iv) : kind == d ? Out(dv) : Out(sv); }
};

TEST(FormattedWrite, Descriptors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* format;
    Value item;
    const char* expected;
  } cases[] = {
      {"(I3)", 7, "  7"},
      {"(I3)", -12, "-12"},
      {"(I3)", 1234, "***"},
      {"(I3)", 0, "  0"},
      {"(I3)", -100, "***"},
      {"(F6.2)", 2.675, "  2.68"},
      {"(F5.2)", 0.125, " 0.13"},
      {"(F6.2)", 0.5, "  0.50"},
      {"(F8.2)", -2.5, "   -2.50"},
      {"(F6.2)", -0.004, "  0.00"},
      {"(F5.2)", 100.0, "*****"},
      {"(F5.2)", 40.0, "40.00"},
      {"(F4.3)", 0.5, ".500"},
      {"(F5.3)", -0.5, "-.500"},
      {"(F7.2)", 39.99999761581421, "  40.00"},
      {"(F5.2)", 1.6666666666666667, " 1.67"},
      {"(F6.2)", 99.995, "100.00"},
      {"(F5.0)", 123.0, " 123."},
      {"(F8.2)", 1e300, "********"},
      {"(F12.2)", 1e10, "************"},
      {"(F14.2)", 1e10, "10000000000.00"},
      {"(F6.2)", nan, "   NaN"},
      {"(F6.2)", -inf, "  -Inf"},
      {"(F2.2)", nan, "**"},
      {"(F8.2)", -0.0, "    0.00"},
      {"(F20.2)", 0.1 + 0.2, "                0.30"},
      {"(E12.4)", 12.5, "  0.1250E+02"},
      {"(A)", "abc  ", "abc  "},
      {"(A5)", "ab", "   ab"},
      {"(A2)", "abcd", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(c.format, {c.item.out()}), std::string(c.expected) + "\n") << c.format;
  }
}

TEST(FormattedWrite, TextsSlashesAndX) {
  const std::string dashes(72, '-');
  EXPECT_EQ(written("(/,72('-'))", {}), "\n" + dashes + "\n");
  EXPECT_EQ(written("(/72('-'))", {}), "\n" + dashes + "\n");
  EXPECT_EQ(written("(72('-'),/)", {}), dashes + "\n\n");
  EXPECT_EQ(written("(72('-')/)", {}), dashes + "\n\n");
  // Adjacent quoted texts, blanks and tabs between items, a doubled quote.
  EXPECT_EQ(written("(1x,'ab' 'cd',\t'it''s',\"q\"\"\")", {}), " abcdit'sq\"\n");
  // Columns passed over at the end of a record produce nothing.
  EXPECT_EQ(written("(I2,5X)", {7}), " 7\n");
  EXPECT_EQ(written("(I2,3X,I2)", {7, 8}), " 7    8\n");
  EXPECT_EQ(written("(4I 4)", {1, 2, 3, 4}), "   1   2   3   4\n");
}

TEST(FormattedWrite, ReversionStopsAtTheNextDescriptorWithoutItem) {
  std::vector<double> v(37, 1.0);
  std::string ten = "  1.00  1.00  1.00  1.00  1.00  1.00  1.00  1.00  1.00  1.00";
  std::string seven = "  1.00  1.00  1.00  1.00  1.00  1.00  1.00";
  fio::Io io("");
  io.write(6, "(10F6.2,' mlt')", {std::span<const double>(v)});
  EXPECT_EQ(io.stdout_text(), ten + " mlt\n" + ten + " mlt\n" + ten + " mlt\n" + seven + "\n");
  fio::Io io10("");
  io10.write(6, "(10F6.2,' clatd')", {std::span<const double>(v.data(), 10)});
  EXPECT_EQ(io10.stdout_text(), ten + " clatd\n");
}

TEST(FormattedWrite, ProgramReportLines) {
  EXPECT_EQ(written("(1X,'MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL =',4I4,3F7.2)",
                    {244, 54, 30, 4, 39.99999761581421, 40.0, 40.0}),
            " MCOEF ITHMX ITHTRNS J10 BLATFIT,F10,PL = 244  54  30   4  40.00  40.00  40.00\n");
  EXPECT_EQ(written("(1x,I4,I5,4I3,5I4,' ntime iyear imo ida ihr imin' ' nconobs nesobs nevobs nmgsta nsaobs')",
                    {3, 2001, 7, 14, 6, 30, 5, 0, 12, 40, 1}),
            "    3 2001  7 14  6 30   5   0  12  40   1 ntime iyear imo ida ihr imin nconobs nesobs nevobs "
            "nmgsta nsaobs\n");
  EXPECT_EQ(written("(1x,'ith .ne. jth - stop',2i3,f7.2)", {6, 5, 1.5}), " ith .ne. jth - stop  6  5   1.50\n");
}

TEST(FormattedWrite, TypeMismatchEndsTheRun) {
  fio::Io io("");
  try {
    io.write(6, "(I5)", {1.5});
    FAIL();
  } catch (const fio::RunEnd& e) {
    EXPECT_EQ(e.exit_status, 127);
    EXPECT_EQ(e.text.substr(0, e.text.find('\n')),
              "veko2quorl-F-235/formatted write/unit=6/edit descriptor does not match item type.");
  }
}

TEST(InternalWrite, FillsBufferWithBlanks) {
  fio::Io io("");
  std::array<char, 80> buf;
  buf.fill('x');
  io.internal_write(buf, "('Error defining double variable ',a)", {"ftime"});
  EXPECT_EQ(std::string(buf.data(), 80), "Error defining double variable ftime" + std::string(44, ' '));
  buf.fill('x');
  io.internal_write(buf, "('time in fraction day-of-year')", {});
  EXPECT_EQ(fio::trimmed({buf.data(), 80}), "time in fraction day-of-year");
  EXPECT_EQ(fio::trimmed({buf.data(), 80}).size(), 28u);
  std::array<char, 4> small;
  io.internal_write(small, "(A)", {""});
  EXPECT_EQ(std::string(small.data(), 4), "    ");
}

TEST(InternalWrite, OverflowAndSecondRecordEndTheRun) {
  fio::Io io("");
  std::array<char, 80> buf;
  const struct {
    const char* format;
    int number;
    const char* text;
  } cases[] = {{"(A)", 219, "veko2quorl-F-219/formatted write/internal file/attempt to read/write past end of record."},
               {"('a',/,'b')", 220, "veko2quorl-F-220/formatted write/internal file/write after last internal record."}};
  for (const auto& c : cases) {
    try {
      const std::string y(90, 'y');
      io.internal_write(buf, c.format, {std::string_view(y)});
      FAIL() << c.format;
    } catch (const fio::RunEnd& e) {
      EXPECT_EQ(e.exit_status, 127);
      EXPECT_EQ(e.text.substr(0, e.text.find('\n')), c.text);
      EXPECT_EQ(std::count(e.text.begin(), e.text.end(), '\n'), 2);  // no file line for an internal file
    }
  }
}

TEST(ListWrite, Examples) {
  fio::Io io("");
  io.list_write(6, {"Error in readin sw params, setting to 0"});
  io.list_write(6, {"nf_open istat=", 0, 65536});
  io.list_write(6, {80.5});
  io.list_write(6, {"ab", "cd", 1});
  io.list_write(6, {"NH ftime != SH ftime", 100.49930555555556, 100.50069444444445});
  io.list_write(6, {0.0, -1.5e-5, 0.5});
  EXPECT_EQ(io.stdout_text(),
            " Error in readin sw params, setting to 0\n"
            " nf_open istat=            0        65536\n"
            "    80.50000000000000     \n"
            " abcd            1\n"
            " NH ftime != SH ftime    100.4993055555556         100.5006944444444     \n"
            "    0.000000000000000       -1.5000000000000000E-005   0.5000000000000000     \n");
}

// A piece that would reach column 80 starts a new line with its own leading blank.
TEST(ListWrite, LineBreaksBefore80Columns) {
  fio::Io io("");
  std::vector<int> v(7, 1);
  io.list_write(6, {std::span<const int>(v)});
  const std::string field = "           1";  // I12
  std::string first = " " + field;
  for (int k = 0; k < 5; ++k) first += " " + field;
  EXPECT_EQ(first.size(), 78u);
  EXPECT_EQ(io.stdout_text(), first + " \n " + field + "\n");
}

// Lines that reach exactly 79 columns stay whole; a piece that would make a line
// 80 columns long goes to the next line, whether that piece is an item or the
// blank before it.
TEST(ListWrite, Lines79And80ColumnsLong) {
  const std::string field = "           1";  // I12
  struct Case {
    std::string lead;  // a character item that the line starts with
    std::string tail;  // second item: character when not empty, else the integer 1
    std::string want;
  };
  const std::string x65(65, 'x'), x66(66, 'x'), x78(78, 'x'), a40(40, 'a'), b38(38, 'b'), b39(39, 'b');
  const Case cases[] = {
      // two character items with no blank between them: 79 columns fit, 80 do not
      {a40, b38, " " + a40 + b38 + "\n"},
      {a40, b39, " " + a40 + "\n " + b39 + "\n"},
      // blank and integer end at column 79
      {x65, "", " " + x65 + " " + field + "\n"},
      // the integer would end at column 80: the blank before it stays on the first line
      {x66, "", " " + x66 + " \n " + field + "\n"},
      // the line already holds 79 columns: even the blank would reach column 80
      {x78, "", " " + x78 + "\n " + field + "\n"},
  };
  for (const auto& c : cases) {
    fio::Io io("");
    if (c.tail.empty()) {
      io.list_write(6, {std::string_view(c.lead), 1});
    } else {
      io.list_write(6, {std::string_view(c.lead), std::string_view(c.tail)});
    }
    EXPECT_EQ(io.stdout_text(), c.want) << "lead " << c.lead.size() << ", tail " << c.tail.size();
    for (std::size_t start = 0, end; (end = c.want.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u);
  }
}

// The texts of the failure reports are part of the program's interface: every
// number and text is pinned here, in the table's order.
TEST(ErrorTable, EveryNumberAndText) {
  const std::pair<int, std::string_view> want[] = {
      {201, "unit is not connected"},
      {207, "file is already connected to another unit"},
      {209, "'OLD' specified for file which does not exist"},
      {210, "file cannot be opened for reading"},
      {211, "invalid file name"},
      {217, "attempt to read past end of file"},
      {219, "attempt to read/write past end of record"},
      {220, "write after last internal record"},
      {221, "syntax error in format string"},
      {225, "lexical error-- unknown token type"},
      {231, "error on data conversion"},
      {235, "edit descriptor does not match item type"},
      {246, "infinite format scan for edit descriptor"},
      {252, "operation attempted after end of file"},
      {256, "compressed input is damaged"},
      {257, "input compressed in a form that is not read"},
  };
  ASSERT_EQ(std::size(fio::err::table), std::size(want));
  for (std::size_t k = 0; k < std::size(want); ++k) {
    EXPECT_EQ(fio::err::table[k].number, want[k].first) << "row " << k;
    EXPECT_EQ(fio::err::table[k].text, want[k].second) << "row " << k;
    EXPECT_EQ(fio::error_text(want[k].first), want[k].second);
  }
  EXPECT_EQ(fio::error_text(999), "unknown input/output error");
}

// A stop always carries its text; whether the notice is shown is decided by the
// converter, which reads NO_STOP_MESSAGE at start-up (see the driver tests), so
// the engine gives the same notice with the variable set.
TEST(Stop, CodeAndNotice) {
  try {
    fio::stop("nc_rdmag");
  } catch (const fio::RunEnd& e) {
    EXPECT_EQ(e.exit_status, 1);
    EXPECT_EQ(e.text, "nc_rdmag\n");
    EXPECT_FALSE(e.notice);
  }
  for (bool set : {false, true}) {
    if (set) setenv("NO_STOP_MESSAGE", "1", 1);
    try {
      fio::stop();
    } catch (const fio::RunEnd& e) {
      EXPECT_EQ(e.exit_status, 1);
      EXPECT_EQ(e.text, "veko2quorl: run stopped\n");
      EXPECT_TRUE(e.notice);
    }
  }
  unsetenv("NO_STOP_MESSAGE");
}

TEST(FormatCompiler, AcceptsTheProgramsFormsAndRejectsMalformedOnes) {
  for (const char* good : {"(A8,I3,8I2,6I4)", "(4i3,4f5.2,1x,4f5.2,1x,3f6.1)", "(5(1X,A1,1X,A2,2F6.1))",
                           "(/72('-'))", "(72('-'),/)", "(1x,'a' 'b')", "()", "( I 5 )", "(2(3x,a1))", "(X)"}) {
    fio::detail::Format f;
    EXPECT_EQ(fio::detail::compile(good, f), 0) << good;
  }
  for (const char* bad : {"", "I5", "(I5", "(I)", "(F5)", "(F5.)", "(,I5)", "(I5,)", "(I5,,I5)", "(0I5)",
                          "(Q5)", "('abc)", "(99999I5)", "((((((((((((((((((((((I1))))))))))))))))))))))",
                          "(3'ab')", "(I0)"}) {
    fio::detail::Format f;
    EXPECT_EQ(fio::detail::compile(bad, f), fio::err::format_syntax) << bad;
  }
}

TEST(FormatCompiler, ReversionPoint) {
  fio::detail::Format f;
  ASSERT_EQ(fio::detail::compile("(I2,2(I3,I4),I5)", f), 0);
  EXPECT_EQ(f.nodes[static_cast<std::size_t>(f.reversion)].op, fio::detail::Op::Group);
  EXPECT_EQ(f.nodes[static_cast<std::size_t>(f.reversion)].repeat, 2);
  ASSERT_EQ(fio::detail::compile("(I2,I5)", f), 0);
  EXPECT_EQ(f.reversion, 0);
}

TEST(FormattedWrite, FormatWithoutDescriptorAndItemsIsAnInfiniteScan) {
  fio::Io io("");
  try {
    io.write(6, "('x')", {1});
    FAIL();
  } catch (const fio::RunEnd& e) {
    EXPECT_NE(e.text.find("-F-246/"), std::string::npos);
  }
}

}  // namespace
