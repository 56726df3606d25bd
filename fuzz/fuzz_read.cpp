// Fuzz target: formatted reads of arbitrary records with each input format the
// readers use.
//
// Input: byte 0 picks the format, byte 1 the number of items (for the formats
// that read lists), the rest is the text of the unit. Each input is read twice,
// once with a status variable and once without: the two must agree (a status of
// 0 exactly when no failure report is raised) and leave the same values. The
// start of the text is also read as one real field by the real-field parsers,
// the inline ones (the 12-column common shape among them) and the general one,
// which must agree. A format of one repeated real descriptor, such as
// "(10E12.4)", is read in place without the format walker: it must behave
// exactly as the walker does with the descriptor in a group, "(10(E12.4))".
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/fio.hpp"
#include "input/fio_fields.hpp"
#include "input/fio_format.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  __builtin_printf("read invariant broken: %s\n", what);
  std::abort();
}

// The formats of the readers; list formats take a chosen number of items.
struct Layout {
  const char* format;
  int max_items;  // 0: exactly one pass through the format
};

constexpr Layout layouts[] = {
    {"(A8,I3,8I2,6I4)", 0},
    {"(10F6.2)", 60},
    {"(4i3,4f5.2,1x,4f5.2,1x,3f6.1)", 0},
    {"(i3,i6,3i3,i3,i5,1x,a16,1x,a40)", 0},
    {"(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,4(1x,a1),i3,i6,i5,2i3,10f5.2)", 0},
    {"(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,4(1x,a1),i3,i6,i5,2i3,16f5.2)", 0},
    {"(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,2(3x,a1),i3,i6,i5,2i3,6f5.2)", 0},
    {"(a130)", 0},
    {"(I4,I5,4I3,5I4)", 0},
    {"(5I5)", 0},
    {"(5(1X,A1,1X,A2,2F6.1))", 100},
    {"(20I5)", 50},
    {"(5(3X,A2,2F6.1))", 75},
    {"(F6.0,3F6.1,6F7.1,I3)", 0},
    {"(4f6.1,3f5.1)", 0},
    {"(4f7.1)", 0},
    {"(7f6.1,3f7.1)", 0},
    {"(7f6.2)", 0},
    {"(6f7.1)", 0},
    {"(8f6.2)", 0},
    {"(A8,I10,8F7.2,F8.3,3E12.4)", 0},
    {"(8x,3f7.2,f8.3,3f7.2,f8.3,4e12.4)", 0},
    {"(A8,I10,8F7.2,2E12.4)", 0},
    {"(A8,I10,10F7.2,4E12.4)", 0},
    {"(A8,4F7.2,3(3F7.0,2E12.4))", 0},
    {"(A8,I10,4F7.2,8F9.2,4E12.4)", 0},
    {"(10E12.5)", 31},
    {"(i3,f7.2)", 0},
    {"(10E12.4)", 37},
};
constexpr std::size_t nlayouts = sizeof layouts / sizeof layouts[0];

// The data descriptors met by a pass over nodes [from, to), groups unrolled.
void flatten(const fio::detail::Format& f, std::int32_t from, std::int32_t to, std::vector<fio::detail::Node>& out) {
  for (std::int32_t k = from; k < to; ++k) {
    const fio::detail::Node& x = f.nodes[static_cast<std::size_t>(k)];
    if (x.op == fio::detail::Op::Group) {
      for (int r = 0; r < x.repeat; ++r) flatten(f, k + 1, x.partner, out);
      k = x.partner;
    } else if (x.is_data()) {
      for (int r = 0; r < x.repeat; ++r) out.push_back(x);
    }
  }
}

// Storage for one statement's items, each of the kind its descriptor takes,
// filled with a recognisable pattern.
struct Items {
  std::vector<int> ints;
  std::vector<double> reals;
  std::vector<std::vector<char>> texts;
  std::vector<fio::In> list;

  Items(const std::vector<fio::detail::Node>& first, const std::vector<fio::detail::Node>& again, std::size_t n) {
    ints.reserve(n);
    reals.reserve(n);
    texts.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      const fio::detail::Node& d = k < first.size() ? first[k] : again[(k - first.size()) % again.size()];
      if (d.op == fio::detail::Op::I) {
        ints.push_back(-7);
        list.emplace_back(ints.back());
      } else if (d.op == fio::detail::Op::A) {
        texts.emplace_back(static_cast<std::size_t>(d.w), '#');
        list.push_back(fio::In::text(texts.back().data(), texts.back().size()));
      } else {
        reals.push_back(-7.5);
        list.emplace_back(reals.back());
      }
    }
  }
  bool same_values(const Items& o) const {
    if (ints != o.ints || texts != o.texts || reals.size() != o.reals.size()) return false;
    // Compare bit patterns so that NaN equals NaN.
    return reals.empty() || std::memcmp(reals.data(), o.reals.data(), reals.size() * sizeof(double)) == 0;
  }
};

bool known_error(int e) {
  switch (e) {
    case fio::err::conversion:
    case fio::err::type_mismatch:
    case fio::err::infinite_format_scan:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Layout& l = layouts[data[0] % nlayouts];
  fio::detail::Format f;
  if (fio::detail::compile(l.format, f) != 0) fail("a reader format does not compile");
  std::vector<fio::detail::Node> first, again;
  const auto end_node = static_cast<std::int32_t>(f.nodes.size() - 1);
  flatten(f, 0, end_node, first);
  flatten(f, f.reversion, end_node, again);
  const std::size_t n = l.max_items > 0 ? data[1] % static_cast<std::size_t>(l.max_items + 1) : first.size();
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The inline real-field parser takes the common shapes and must read them
  // exactly as the general one does (bit for bit, the sign of zero included).
  {
    const std::string_view field(text.data(), std::min<std::size_t>(text.size(), 40));
    const int d = data[1] % 8;
    double fast = 0.0, general = 0.0;
    if (fio::detail::parse_real_fast(field.data(), field.data() + field.size(), d, fast)) {
      if (fio::detail::parse_real_general(field, d, general) != 0) fail("general parser refuses a fast field");
      if (std::memcmp(&fast, &general, sizeof fast) != 0) fail("fast and general parsers differ");
    }
    if (text.size() >= 12 && fio::detail::parse_real_e12(text.data(), fast)) {
      if (fio::detail::parse_real_general(std::string_view(text.data(), 12), d, general) != 0)
        fail("general parser refuses a field of the common shape");
      if (std::memcmp(&fast, &general, sizeof fast) != 0) fail("common-shape and general parsers differ");
    }
  }

  // The run converter against the field parser, over as many whole fields as the text holds.
  {
    const std::size_t m = std::min<std::size_t>(text.size() / 12, 16);
    std::vector<double> run(m, -7.5), one(m, -7.5);
    const std::size_t got = fio::detail::convert_e12_run(text.data(), text.size(), m, run.data());
    std::size_t k = 0;
    while (k < m && fio::detail::parse_real_e12(text.data() + 12 * k, one[k])) ++k;
    if (got != k) fail("run converter stops at another field than the field parser");
    if (m > 0 && std::memcmp(run.data(), one.data(), m * sizeof(double)) != 0)
      fail("run converter and field parser differ");
  }

  // A real-run format against the same descriptor in a group: two statements,
  // so that the second starts where the first left the unit.
  if (f.nodes.size() == 2 && (f.nodes[0].op == fio::detail::Op::E || f.nodes[0].op == fio::detail::Op::F)) {
    const std::string inner(l.format + 1, std::strlen(l.format) - 2);
    const std::string digits = inner.substr(0, inner.find_first_not_of("0123456789"));
    const std::string grouped = "(" + digits + "(" + inner.substr(digits.size()) + "))";
    fio::Io run(text), walk(text);
    for (int statement = 0; statement < 2; ++statement) {
      std::vector<double> a(n, -7.5), b(n, -7.5);
      int sa = 12345, sb = 12345;
      run.read(5, l.format, {std::span<double>(a)}, &sa);
      walk.read(5, grouped, {std::span<double>(b)}, &sb);
      if (sa != sb) fail("real-run read and format walker give different statuses");
      if (n > 0 && std::memcmp(a.data(), b.data(), n * sizeof(double)) != 0)
        fail("real-run read and format walker leave different values");
    }
    std::string ea, eb;
    try {
      fio::Io io(text);
      std::vector<double> a(n);
      io.read(5, l.format, {std::span<double>(a)});
      io.read(5, l.format, {std::span<double>(a)});
    } catch (const fio::RunEnd& end) {
      ea = end.text.substr(0, end.text.rfind(" In source file"));
    }
    try {
      fio::Io io(text);
      std::vector<double> b(n);
      io.read(5, grouped, {std::span<double>(b)});
      io.read(5, grouped, {std::span<double>(b)});
    } catch (const fio::RunEnd& end) {
      eb = end.text.substr(0, end.text.rfind(" In source file"));
    }
    if (ea != eb) fail("real-run read and format walker give different failure reports");
  }

  // With a status variable: the run goes on whatever the record holds.
  Items with(first, again, n);
  fio::Io io1(text);
  int st = 12345;
  io1.read(5, l.format, with.list, &st);
  if (st != 0 && st != -1 && !known_error(st)) fail("unexpected status");
  // A second statement after the first: at the end of the file it must fail with 252 (status -1).
  Items next(first, again, n);
  int st2 = 12345;
  io1.read(5, l.format, next.list, &st2);
  if (st == -1 && st2 != -1) fail("read after end of file did not report the end");

  // Without: the same failure must end the run with the three-line report.
  Items without(first, again, n);
  fio::Io io2(text);
  bool ended = false;
  try {
    io2.read(5, l.format, without.list);
  } catch (const fio::RunEnd& end) {
    ended = true;
    if (end.exit_status != fio::exit_io_failure) fail("failure report with another exit status");
    std::size_t lines = 0;
    for (char c : end.text) lines += c == '\n';
    if (lines != 3 || end.text.back() != '\n') fail("failure report is not three lines");
    const std::string expected =
        "veko2quorl-F-" + std::to_string(st == -1 ? 217 : st) + "/formatted read/unit=5/";
    if (end.text.compare(0, expected.size(), expected) != 0) fail("failure report names another error");
  }
  if (ended != (st != 0)) fail("status and failure report disagree");
  if (!with.same_values(without)) fail("values differ between the two forms");
  return 0;
}
