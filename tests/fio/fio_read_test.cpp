// Formatted and list-directed reading: field rules, line consumption, status values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fio/fio.hpp"
#include "fio/fio_common_shape.hpp"
#include "fio/fio_fields.hpp"
#include "fio/fio_run_kernels.hpp"
#include "support/test_support.hpp"

namespace {

using fio::In;

// Reads `text` (the whole of standard input) with one formatted read on unit 5.
struct Case {
  const char* record;
  const char* format;
  double expected;
};

double read_real(const std::string& record, const char* format, int* status = nullptr) {
  fio::Io io(record + "\n");
  double v = -999.0;
  io.read(5, format, {v}, status);
  return v;
}

int read_int(const std::string& record, const char* format, int* status = nullptr) {
  fio::Io io(record + "\n");
  int v = -999;
  io.read(5, format, {v}, status);
  return v;
}

TEST(FormattedRead, IntegerFields) {
  const struct {
    const char* field;
    int expected;
  } cases[] = {{"  12", 12}, {"12  ", 12}, {" 1 2", 12}, {"+ 12", 12}, {"    ", 0},
               {"  -7", -7}, {"   -", 0},  {"", 0},      {"-2147483648", -2147483647 - 1}};
  for (const auto& c : cases) {
    int st = -5;
    std::string fmt = std::string(c.field).size() > 4 ? "(I11)" : "(I4)";
    EXPECT_EQ(read_int(c.field, fmt.c_str(), &st), c.expected) << "field «" << c.field << "»";
    EXPECT_EQ(st, 0) << c.field;
  }
}

TEST(FormattedRead, IntegerFieldErrors) {
  for (const char* field : {" 1.0", "  1E", "****", " 1-2", "12\r", "2147483648"}) {
    int st = 0;
    std::string fmt = std::string(field).size() > 4 ? "(I11)" : "(I4)";
    EXPECT_EQ(read_int(field, fmt.c_str(), &st), -999) << field;
    EXPECT_EQ(st, fio::err::conversion) << field;
  }
}

TEST(FormattedRead, RealFields) {
  const Case cases[] = {
      {"   125", "(F6.2)", 1.25},          {" 12.5 ", "(F6.2)", 12.5},
      {"1 2.5 ", "(F6.2)", 12.5},          {"      ", "(F6.2)", 0.0},
      {" -1.50", "(F6.2)", -1.5},          {"  1.25", "(F6.2)", 1.25},
      {"   1.5", "(F6.2)", 1.5},           {"    123", "(F7.0)", 123.0},
      {"  0.125E+02", "(E12.4)", 12.5},    {" 1.25E 02   ", "(E12.4)", 125.0},
      {"  -1.0D-02  ", "(E12.4)", -0.01},  {"0.125E+02   ", "(E12.4)", 12.5},
      {"  1.0+02", "(F8.2)", 100.0},       {"1.0D-02", "(E12.4)", 0.01},
      {"1.0-02", "(E12.4)", 0.01},         {"1.5-3", "(F5.0)", 1.5e-3},
      {"  -", "(F3.1)", 0.0},              {"1.2.5", "(F5.2)", 12.5},
      {"  12E", "(F5.1)", 1.2},            {"   3e2", "(F6.1)", 30.0},
      {"", "(F6.2)", 0.0},                 {" 1.0E999", "(E8.1)", HUGE_VAL},
      {"  0.1234E+02", "(E12.4)", 12.34},  {"  .5", "(F4.1)", 0.5},
      {"12345678901234567890", "(F20.0)", 12345678901234567890.0},
  };
  for (const auto& c : cases) {
    int st = -5;
    EXPECT_EQ(read_real(c.record, c.format, &st), c.expected) << "«" << c.record << "» " << c.format;
    EXPECT_EQ(st, 0) << c.record;
  }
}

TEST(FormattedRead, RealFieldErrors) {
  for (const char* field : {"****", " 1.0X", "1.0E+-2", " 1-2-3", "12.5\r", "1.0E2.", "abc"}) {
    int st = 0;
    read_real(field, "(F12.2)", &st);
    EXPECT_EQ(st, fio::err::conversion) << field;
  }
}

// Every value written with 4 to 17 significant digits reads back as the nearest double.
TEST(FormattedRead, RealFieldsRoundToNearestDouble) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mant(-10.0, 10.0);
  std::uniform_int_distribution<int> ex(-330, 310), prec(3, 19);
  for (int i = 0; i < 20000; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", prec(rng), mant(rng) * std::pow(10.0, ex(rng) % 300));
    std::string field(buf);
    double expected = std::strtod(buf, nullptr);
    std::string fmt = "(E" + std::to_string(field.size()) + ".4)";
    int st = 0;
    double got = read_real(field, fmt.c_str(), &st);
    ASSERT_EQ(st, 0) << field;
    ASSERT_EQ(got, expected) << field;
  }
}

// Fields of more digits than the fast paths take, at and beyond the ends of the
// double range: an infinity on overflow, a subnormal or zero on underflow, as strtod.
TEST(FormattedRead, LongDigitFieldsBeyondTheRange) {
  for (const char* field : {"1.2345678901234567890E+400", "-9.8765432109876543210E+309", "1.7976931348623157081E+308",
                            "1.2345678901234567890E-310", "4.9406564584124654418E-324", "1.2345678901234567890E-400",
                            "-2.4703282292062327209E-324", "2.2250738585072011360E-308"}) {
    const std::string f(field);
    const std::string fmt = "(E" + std::to_string(f.size()) + ".4)";
    int st = 0;
    const double got = read_real(f, fmt.c_str(), &st);
    const double expected = std::strtod(field, nullptr);
    ASSERT_EQ(st, 0) << field;
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << field << " read " << got << " want " << expected;
  }
}

TEST(FormattedRead, CommaEndsANumericField) {
  fio::Io io("1,2,3,4,5\n");
  int v[5] = {};
  io.read(5, "(5I5)", {std::span<int>(v)});
  EXPECT_EQ((std::vector<int>(v, v + 5)), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(FormattedRead, CharacterFields) {
  fio::Io io("ABCDEFG\nABCDEFGH\nAB\nX\r\n");
  fio::Chars<8> a8 = fio::chars<8>("zzzzzzzz");
  fio::Chars<2> a2;
  io.read(5, "(A7)", {a8});
  EXPECT_EQ(std::string(a8.data(), 8), "ABCDEFG ");
  io.read(5, "(A8)", {a2});
  EXPECT_EQ(std::string(a2.data(), 2), "GH");
  io.read(5, "(A8)", {a8});  // columns past the record read as blanks
  EXPECT_EQ(std::string(a8.data(), 8), "AB      ");
  io.read(5, "(A2)", {a2});  // a carriage return is an ordinary character
  EXPECT_EQ(std::string(a2.data(), 2), "X\r");
}

TEST(FormattedRead, ShortRecordPadsWithBlanks) {
  fio::Io io("HDR      5\n");
  fio::Chars<8> label;
  int a = 9, b = 9;
  double x = 9;
  io.read(5, "(A8,I3,I2,F5.2)", {label, a, b, x});
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(x, 0.0);
}

// How many records a statement consumes: the next read sees the following line.
TEST(FormattedRead, LineConsumption) {
  const struct {
    const char* format;
    int items;
    int lines;
  } cases[] = {{"(10F6.2)", 55, 6}, {"(10F6.2)", 37, 4}, {"(10E12.4)", 10, 1}, {"(10E12.4)", 37, 4},
               {"(20I5)", 25, 2},   {"(20I5)", 0, 1},    {"(I3,/,I3)", 2, 2},  {"(I3,/)", 1, 2}};
  for (const auto& c : cases) {
    std::string t2;
    for (int l = 1; l <= c.lines; ++l) t2 += std::string(200, ' ') + "\n";
    t2 += "  777\n";
    fio::Io io2(t2);
    std::vector<double> d(static_cast<std::size_t>(c.items));
    std::vector<int> n(static_cast<std::size_t>(c.items));
    bool is_int = std::string(c.format).find('I') != std::string::npos;
    if (is_int)
      io2.read(5, c.format, {std::span<int>(n)});
    else
      io2.read(5, c.format, {std::span<double>(d)});
    int marker = 0;
    io2.read(5, "(I5)", {marker});
    EXPECT_EQ(marker, 777) << c.format << " with " << c.items << " items";
  }
}

TEST(FormattedRead, ReversionToLastGroupWithItsRepeatCount) {
  // Seven entries of the source-list layout: five on the first line, two on the second.
  std::string l1, l2;
  for (int k = 0; k < 5; ++k) l1 += " A B" + std::string(1, static_cast<char>('0' + k)) + "   1.5   2.5";
  for (int k = 5; k < 7; ++k) l2 += " C D" + std::string(1, static_cast<char>('0' + k)) + "   3.5   4.5";
  fio::Io io(l1 + "\n" + l2 + "\n  777\n");
  fio::Chars<1> typ[7];
  fio::Chars<2> cod[7];
  double v1[7], v2[7];
  fio::ItemList<In, 28> items;
  for (int j = 0; j < 7; ++j) {
    items.add(typ[j]);
    items.add(cod[j]);
    items.add(v1[j]);
    items.add(v2[j]);
  }
  io.read(5, "(5(1X,A1,1X,A2,2F6.1))", items.span());
  EXPECT_EQ(typ[4][0], 'A');
  EXPECT_EQ(std::string(cod[4].data(), 2), "B4");
  EXPECT_EQ(typ[6][0], 'C');
  EXPECT_EQ(std::string(cod[6].data(), 2), "D6");
  EXPECT_EQ(v2[6], 4.5);
  int marker = 0;
  io.read(5, "(I5)", {marker});
  EXPECT_EQ(marker, 777);
}

// One item past the capacity is a programming error: checked builds abort with
// a message, release builds drop the item and keep the list intact.
TEST(ItemListCapacity, OverflowIsCaughtInCheckedBuilds) {
  int v[3] = {1, 2, 3};
  auto fill = [&v] {
    fio::ItemList<fio::Out, 2> items;
    for (const int& x : v) items.add(x);
    return items.size();
  };
  if constexpr (fio::checked_build) {
    EXPECT_DEATH(fill(), "more items than an item list's capacity of 2");
  } else {
    EXPECT_EQ(fill(), 2u);
  }
}

TEST(FormattedRead, StatusValuesAndRunGoingOn) {
  fio::Io io("  1  2  x  4\n");
  int v[4] = {0, 0, 50, 60};
  int st = 0;
  io.read(5, "(4I3)", {std::span<int>(v)}, &st);
  EXPECT_EQ(st, fio::err::conversion);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v[2], 50);  // items not transferred keep their values
  EXPECT_EQ(v[3], 60);
  io.read(5, "(I3)", {v[0]}, &st);
  EXPECT_EQ(st, -1);  // end of file
  io.read(5, "(I3)", {v[0]}, &st);
  EXPECT_EQ(st, -1);  // 252: after the end of file
  EXPECT_EQ(v[0], 1);
}

TEST(FormattedRead, FailureWithoutStatusEndsTheRun) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir / "in.txt", "  1\n");
  fio::Io io("");
  io.open(50, (dir / "in.txt").string());
  int v = 0;
  io.read(50, "(I3)", {v});
  int line = __LINE__ + 2;
  try {
    io.read(50, "(I3)", {v});
    FAIL() << "no run end";
  } catch (const fio::RunEnd& e) {
    EXPECT_EQ(e.exit_status, 127);
    EXPECT_EQ(e.text, "veko2quorl-F-217/formatted read/unit=50/attempt to read past end of file.\n"
                      " File name = " + (dir / "in.txt").string() +
                          "    formatted, sequential access   record = 2\n"
                          " In source file fio_read_test.cpp, at line number " +
                          std::to_string(line) + "\n");
  }
  try {
    io.read(50, "(I3)", {v});
    FAIL() << "no run end";
  } catch (const fio::RunEnd& e) {
    EXPECT_EQ(e.text.substr(0, 30), "veko2quorl-F-252/formatted rea");
  }
}

TEST(FormattedRead, TypeMismatchAndBadFormat) {
  int st = 0;
  fio::Io io("  1\n  1\n  1\n");
  double d = 0;
  int i = 0;
  io.read(5, "(I3)", {d}, &st);
  EXPECT_EQ(st, fio::err::type_mismatch);
  io.read(5, "(F3.0)", {i}, &st);
  EXPECT_EQ(st, fio::err::type_mismatch);
  io.read(5, "(I3", {i}, &st);
  EXPECT_EQ(st, fio::err::format_syntax);
}

TEST(ListRead, FileListProtocol) {
  fio::Io io(
      "2\n"
      "'dir/north file.txt'  trailing words\n"
      "\"it\"\"s\"\n"
      "plain/cut\n"
      "name with blank\n");
  int n = -1;
  fio::Chars<120> a, b, c, d;
  io.list_read(5, {n});
  io.list_read(5, {a});
  io.list_read(5, {b});
  io.list_read(5, {c});
  io.list_read(5, {d});
  EXPECT_EQ(n, 2);
  EXPECT_EQ(fio::trimmed({a.data(), 120}), "dir/north file.txt");
  EXPECT_EQ(fio::trimmed({b.data(), 120}), "it\"s");
  EXPECT_EQ(fio::trimmed({c.data(), 120}), "plain");
  EXPECT_EQ(fio::trimmed({d.data(), 120}), "name");
}

TEST(ListRead, RepeatCountsNullsSlashAndLineContinuation) {
  fio::Io io("3*7, ,5\n"
             ",, 2.5e1\n"
             "1 2 / 9 9\n"
             "\n"
             "  4\n"
             "'a long\n"
             "name'\n");
  int v[5] = {0, 0, 0, 0, 0};
  io.list_read(5, {std::span<int>(v)});
  EXPECT_EQ((std::vector<int>(v, v + 5)), (std::vector<int>{7, 7, 7, 0, 5}));
  double d[3] = {1, 2, 3};
  io.list_read(5, {std::span<double>(d)});
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[2], 25.0);
  int w[3] = {0, 0, 33};
  io.list_read(5, {std::span<int>(w)});
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], 33);  // a slash ends the statement
  int x = 0;
  io.list_read(5, {x});  // an empty line is passed over to the value
  EXPECT_EQ(x, 4);
  fio::Chars<10> name;
  io.list_read(5, {name});
  EXPECT_EQ(std::string(name.data(), 10), "a longname");
}

TEST(ListRead, ErrorsAndEndOfFile) {
  const struct {
    const char* text;
    int status;
  } cases[] = {{"'5'\n", fio::err::conversion}, {"abc\n", fio::err::lexical_error}, {"", -1}, {"\n\n", -1}};
  for (const auto& c : cases) {
    fio::Io io(c.text);
    int n = 0, st = 0;
    io.list_read(5, {n}, &st);
    EXPECT_EQ(st, c.status) << c.text;
  }
  fio::Io io("2.7\n");
  int n = 0;
  io.list_read(5, {n});
  EXPECT_EQ(n, 2);  // a real constant for an integer item is converted
}

TEST(Open, Rules) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir / "a.txt", "  1\n  2\n  3\n");
  testsupport::write_file(dir / "b.txt", " 10\n");
  std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
  fio::Io io("");
  auto open_error = [&](int unit, const std::string& name) {
    try {
      io.open(unit, name);
    } catch (const fio::RunEnd& e) {
      EXPECT_EQ(e.exit_status, 127);
      return e.text;
    }
    return std::string();
  };
  std::string t = open_error(50, (dir / "missing").string() + "  ");
  EXPECT_EQ(t.substr(0, t.find('\n')), "veko2quorl-F-209/OPEN/unit=50/'OLD' specified for file which does not exist.");
  EXPECT_NE(t.find(" File name = " + (dir / "missing").string() + "  \n"), std::string::npos);
  t = open_error(50, "   ");
  EXPECT_EQ(t.substr(0, t.find('\n')), "veko2quorl-F-211/OPEN/unit=50/invalid file name.");

  int v = 0;
  io.open(50, "  " + a + " ");
  io.read(50, "(I3)", {v});
  EXPECT_EQ(v, 1);
  // The same file under another spelling on the same unit keeps its position.
  io.open(50, (dir / "." / "a.txt").string());
  io.read(50, "(I3)", {v});
  EXPECT_EQ(v, 2);
  t = open_error(51, a);
  EXPECT_EQ(t.substr(0, t.find('\n')), "veko2quorl-F-207/OPEN/unit=51/file is already connected to another unit.");
  // Another file on the same unit replaces the old connection.
  io.open(50, b);
  io.read(50, "(I3)", {v});
  EXPECT_EQ(v, 10);
  io.open(51, a);  // a is free again and starts from its beginning
  io.read(51, "(I3)", {v});
  EXPECT_EQ(v, 1);
}

TEST(Records, LastLineWithoutLineFeedAndLongLines) {
  // A record longer than the read buffer, then a last line without a line feed.
  std::string longline = "  8" + std::string(3 << 20, 'x');
  testsupport::ScratchDir dir;
  testsupport::write_file(dir / "f.txt", longline + "\n  9");
  fio::Io io("");
  io.open(50, (dir / "f.txt").string());
  int v = 0;
  io.read(50, "(I3)", {v});
  EXPECT_EQ(v, 8);
  io.read(50, "(I3)", {v});
  EXPECT_EQ(v, 9);
}

int checks_seen = 0;
struct Abandoned {};
void count_check() { ++checks_seen; }
void abandon_check() { throw Abandoned{}; }

// The interrupt check runs before reads from a file, on units connected before
// and after it is set, can abandon a statement, and belongs to its Io alone.
TEST(Records, InterruptCheckIsASettingOfItsIo) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir / "a.txt", "  1\n  2\n");
  testsupport::write_file(dir / "b.txt", "  3\n");
  fio::Io io(""), other("");
  checks_seen = 0;
  io.set_interrupt_check(count_check);
  io.open(50, (dir / "a.txt").string());
  other.open(50, (dir / "b.txt").string());
  int v = 0;
  io.read(50, "(I3)", {v});
  EXPECT_EQ(v, 1);
  const int seen = checks_seen;
  EXPECT_GT(seen, 0);

  other.set_interrupt_check(abandon_check);
  EXPECT_THROW(other.read(50, "(I3)", {v}), Abandoned);
  EXPECT_EQ(v, 1);
  other.set_interrupt_check(nullptr);
  other.read(50, "(I3)", {v});
  EXPECT_EQ(v, 3);
  EXPECT_EQ(checks_seen, seen);  // the other Io never called this one's check
}

}  // namespace

namespace {

// The inline fast path must agree with the general rules on every field, both
// where it takes the field and where it hands it on.
TEST(FieldParser, FastPathAgreesWithGeneralRules) {
  std::mt19937 rng(3);
  const std::string alphabet = "  0123456789.+-EeDd";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 14);
  std::uniform_int_distribution<int> dd(0, 5);
  for (int i = 0; i < 200000; ++i) {
    std::string f(len(rng), ' ');
    for (char& c : f) c = alphabet[pick(rng)];
    int d = dd(rng);
    double fast = -7, general = -7;
    int e1 = fio::detail::parse_real_field(f, d, fast);
    int e2 = fio::detail::parse_real_general(f, d, general);
    ASSERT_EQ(e1, e2) << "«" << f << "» d=" << d;
    if (e1 == 0) {
      ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << "«" << f << "» d=" << d;
    }
  }
}

}  // namespace

namespace {

// A random field of the E12.4 shape « s0.ddddE±dd», now and then with one or
// two columns changed to a character that may or may not leave it readable.
std::string e12_field(std::mt19937& rng) {
  static const std::string digits = "0123456789", odd = "0123456789 +-.EeDd,\n\rx\t";
  std::uniform_int_distribution<std::size_t> dig(0, 9), pos(0, 11), ch(0, odd.size() - 1);
  std::uniform_int_distribution<int> coin(0, 3);
  std::string f = " s0.ddddE+dd";
  const int sign = coin(rng);
  f[1] = sign == 0 ? '-' : sign == 1 ? '+' : ' ';
  for (int k : {4, 5, 6, 7, 10, 11}) f[static_cast<std::size_t>(k)] = digits[dig(rng)];
  f[9] = coin(rng) < 2 ? '-' : '+';
  for (int changes = coin(rng) - 1; changes > 0; --changes) f[pos(rng)] = odd[ch(rng)];
  return f;
}

// The in-place reader of the common shape takes only fields the general rules
// read, and gives the same bits (sign of zero included); exponents beyond the
// exact powers of ten take the slow exact conversion in both.
TEST(FieldParser, CommonShapeAgreesWithGeneralRules) {
  const struct {
    const char* field;
    bool taken;
  } cases[] = {{"  0.5045E-11", true}, {" -0.5045E-11", true}, {" +0.5045E+02", true}, {" -0.0000E+00", true},
               {"  0.9999E+99", true}, {"  0.1000E-99", true}, {"  0.1234D+01", false}, {"  0.1234e+01", false},
               {"  1.1234E+01", false}, {" - 0.123E+01", false}, {"  0.1234E 01", false}, {"  0.12,4E+01", false},
               {"  0.1234E+0\n", false}, {"-0.12345E+01", false}, {"  0.1234E-1 ", false}, {" *0.1234E+01", false}};
  for (const auto& c : cases) {
    double fast = -7, general = -8;
    ASSERT_EQ(fio::detail::parse_real_e12(c.field, fast), c.taken) << "«" << c.field << "»";
    if (!c.taken) continue;
    ASSERT_EQ(fio::detail::parse_real_general(c.field, 4, general), 0) << c.field;
    EXPECT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << "«" << c.field << "»";
    EXPECT_EQ(fast, std::strtod(c.field, nullptr)) << c.field;
  }
  std::mt19937 rng(11);
  int taken = 0;
  for (int i = 0; i < 300000; ++i) {
    const std::string f = e12_field(rng);
    double fast = -7, general = -8;
    if (!fio::detail::parse_real_e12(f.data(), fast)) continue;
    ++taken;
    ASSERT_EQ(fio::detail::parse_real_general(f, 4, general), 0) << "«" << f << "»";
    ASSERT_EQ(std::memcmp(&fast, &general, sizeof fast), 0) << "«" << f << "»";
  }
  EXPECT_GT(taken, 100000);  // most generated fields have the shape
}

// Every run converter the processor can run (the portable one everywhere, and
// AVX2 where available) stops at the same field and leaves the same bits as
// parse_real_e12 field after field.
TEST(FieldParser, RunConvertersAgreeWithFieldParser) {
  for (const auto& [name, kernel] : testsupport::run_kernels()) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> len(0, 10), slack(0, 40);
    for (int i = 0; i < 100000; ++i) {
      const auto m = static_cast<std::size_t>(len(rng));
      std::string text;
      for (std::size_t k = 0; k < m; ++k) text += e12_field(rng);
      text += std::string(static_cast<std::size_t>(slack(rng)), '\n');
      const std::size_t avail = text.size();
      std::vector<double> run(m, -7.5), one(m, -7.5);
      const std::size_t n = kernel(text.data(), avail, m, run.data());
      std::size_t k = 0;
      while (k < m && fio::detail::parse_real_e12(text.data() + 12 * k, one[k])) ++k;
      ASSERT_EQ(n, k) << name << " «" << text << "»";
      ASSERT_TRUE(m == 0 || std::memcmp(run.data(), one.data(), m * sizeof(double)) == 0) << name << " «" << text << "»";
    }
  }
}

// What one statement did: its status (or failure report), the values it left
// and the record the next statement starts on.
struct Outcome {
  int status = 0;
  std::string report;
  std::vector<double> values;
  std::string next;
  bool operator==(const Outcome& o) const {  // values bit for bit
    return status == o.status && report == o.report && next == o.next && values.size() == o.values.size() &&
           (values.empty() || std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0);
  }
};

Outcome read_reals(fio::Io& io, int unit, const char* format, std::size_t n, bool with_status) {
  Outcome o;
  o.values.assign(n, -7.5);
  try {
    // Two items, so that records whose fields belong to both are read too.
    const std::size_t first = n / 3;
    io.read(unit, format,
            {std::span<double>(o.values.data(), first), std::span<double>(o.values.data() + first, n - first)},
            with_status ? &o.status : nullptr);
  } catch (const fio::RunEnd& end) {
    o.report = end.text;
    return o;
  }
  fio::Chars<40> line = fio::chars<40>("-");
  int st = 0;
  io.read(unit, "(A40)", {line}, &st);
  o.next = std::to_string(st) + std::string(line.data(), line.size());
  return o;
}

// A text of blocks in the analysis files' form, with now and then a short or
// long line, a line with a field of another shape, a comma, a carriage return
// or a letter, and a last line that may lack its line feed.
std::string block_text(std::mt19937& rng, int lines) {
  std::uniform_int_distribution<int> pct(0, 99), fields(0, 12);
  std::string t;
  for (int l = 0; l < lines; ++l) {
    const int n = pct(rng) < 80 ? 10 : fields(rng);
    for (int k = 0; k < n; ++k) t += pct(rng) < 97 ? e12_field(rng) : std::string("   1.5E3    ");
    if (pct(rng) < 5) t += "  trailing text";
    if (pct(rng) < 3) t += ",";
    if (pct(rng) < 2) t += "\r";
    t += '\n';
  }
  if (pct(rng) < 50) t.pop_back();
  return t;
}

// Statements read with each run converter behave exactly as with none, every
// field then going through the general reader, and with the descriptor in a
// group, "(10(E12.4))", which the walker hands out one field at a time: same
// values, statuses, failure reports (record numbers included) and records
// consumed, across reads that straddle the refills of a file's buffer.
TEST(FormattedRead, RunConvertersAgreeWithGeneralReader) {
  using fio::detail::RunKernelKind;
  std::mt19937 rng(5);
  testsupport::ScratchDir dir;
  std::vector<RunKernelKind> kinds{RunKernelKind::portable};
  if (fio::detail::avx2_available()) kinds.push_back(RunKernelKind::avx2);
  const fio::detail::RunKernel chosen = fio::detail::current_run_kernel.load();
  for (int round = 0; round < 40; ++round) {
    const bool big = round % 10 == 0;  // a file longer than the read buffer
    const std::string text = block_text(rng, big ? 20000 : 60);
    testsupport::write_file(dir / "blocks.txt", text);
    for (const RunKernelKind kind : kinds) {
      for (const bool with_status : {true, false}) {
        fio::Io fast(""), general("");
        fast.open(50, (dir / "blocks.txt").string());
        general.open(50, (dir / "blocks.txt").string());
        std::uniform_int_distribution<std::size_t> count(0, 45);
        for (int statement = 0; statement < (big ? 8000 : 40); ++statement) {
          const std::size_t n = statement % 7 == 3 ? 37 : count(rng);
          fio::detail::use_run_kernel(kind);
          const Outcome a = read_reals(fast, 50, "(10E12.4)", n, with_status);
          fio::detail::use_run_kernel(RunKernelKind::none);
          const Outcome b = read_reals(general, 50, "(10(E12.4))", n, with_status);
          fio::detail::current_run_kernel.store(chosen);
          ASSERT_EQ(a, b) << "kernel " << static_cast<int>(kind) << " round " << round << " statement "
                          << statement << " items " << n;
          if (!a.report.empty()) break;
        }
      }
    }
  }
}

}  // namespace

namespace {

// A record read in place from a pipe is handed out as soon as its line is
// there: the reader does not wait for more input than the line itself.
TEST(Records, RealRunFromAPipeWaitsForNoMoreThanItsLine) {
  testsupport::ScratchDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> line_read;
  std::future<void> reader_done = line_read.get_future();
  bool waited_too_long = false;
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "w");
    std::fputs("  0.1000E+01\n", f);  // shorter than the two fields asked for
    std::fflush(f);
    // The second line is written only once the first has been read (or after 10 s).
    waited_too_long = reader_done.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    std::fputs("  0.3000E+01\n", f);
    std::fclose(f);
  });
  fio::Io io("");
  io.open(50, fifo);
  double v[2] = {-1, -1};
  io.read(50, "(10E12.4)", {std::span<double>(v)});
  line_read.set_value();
  double w = 0;
  io.read(50, "(10E12.4)", {w});
  writer.join();
  EXPECT_FALSE(waited_too_long);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(w, 3.0);
}

}  // namespace

namespace {

// After a statement, the unit's offset is the start of the line after the last
// one the statement took, however much of that line it converted; a seek there
// (with the count of lines before it) reads on as if nothing had happened.
TEST(Records, OffsetOfTheNextRecordAndSeekBack) {
  const std::string line10 = "  0.1000E+01  0.2000E+01  0.3000E+01  0.4000E+01  0.5000E+01"
                             "  0.6000E+01  0.7000E+01  0.8000E+01  0.9000E+01  0.1000E+02";
  const std::string text = line10 + "\n" + line10 + " trailing\n  0.5000E+01, 7\n" + line10 + "\n  42\n";
  testsupport::ScratchDir dir;
  testsupport::write_file(dir / "f.txt", text);
  const struct {
    const char* format;
    std::size_t items;
    long lines;  // lines the statement takes
  } cases[] = {{"(10E12.4)", 10, 1}, {"(10E12.4)", 4, 1}, {"(10E12.4)", 20, 2}, {"(10E12.4)", 21, 3},
               {"(F12.4,I3)", 1, 1}, {"(10E12.4)", 0, 1}};
  for (const auto& c : cases) {
    fio::Io io("");
    io.open(50, (dir / "f.txt").string());
    std::vector<double> v(c.items);
    int st = 0;
    if (std::string(c.format).find('I') != std::string::npos) {
      int n = 0;
      io.read(50, c.format, {v[0], n}, &st);
    } else {
      io.read(50, c.format, {std::span<double>(v)}, &st);
    }
    std::size_t expected = 0;
    for (long l = 0; l < c.lines; ++l) expected = text.find('\n', expected) + 1;
    EXPECT_EQ(io.unit_offset(50), static_cast<long long>(expected)) << c.format << " " << c.items;
    EXPECT_EQ(io.unit_records(50), c.lines) << c.format << " " << c.items;
    // Read on, then go back to the offset and read the same again.
    fio::Chars<20> first, again;
    io.read(50, "(A20)", {first}, &st);
    ASSERT_TRUE(io.seek(50, static_cast<long long>(expected), c.lines));
    io.read(50, "(A20)", {again}, &st);
    EXPECT_EQ(std::string(first.data(), 20), std::string(again.data(), 20)) << c.format << " " << c.items;
    EXPECT_EQ(io.unit_records(50), c.lines + 1);
  }
}

}  // namespace
