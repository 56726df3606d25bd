// Fuzz target: compiling arbitrary format strings and running statements with them.
//
// A malformed format must come back as a format syntax error; a well-formed one
// must compile into a consistent node list (groups closed in order, a reversion
// point at a top-level group or the start, End last, nesting within the limit).
// Each format whose expansion stays small is then run, on a fresh Io per input
// (an Io keeps the formats it has run, so nothing carries from one input to the
// next): a formatted write to unit 6, an internal write and formatted reads with
// and without a status variable. A statement either completes or fails with one
// of the errors a well-formed format can meet, reported in the three-line form;
// the read with a status variable fails exactly when the one without ends the run.
// fuzz_read runs the readers' formats against arbitrary records.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fio/fio.hpp"
#include "fio/fio_format.hpp"

namespace {

using fio::detail::Format;
using fio::detail::Node;
using fio::detail::Op;

[[noreturn]] void fail(const char* what) {
  __builtin_printf("format invariant broken: %s\n", what);
  std::abort();
}

void check_structure(const Format& f) {
  if (f.nodes.empty() || f.nodes.back().op != Op::End) fail("End is not the last node");
  int depth = 0;
  const auto n = static_cast<std::int32_t>(f.nodes.size());
  for (std::int32_t k = 0; k < n; ++k) {
    const Node& x = f.nodes[static_cast<std::size_t>(k)];
    if (x.op == Op::End && k != n - 1) fail("End inside the format");
    if (x.repeat < 1) fail("repeat below 1");
    if ((x.op == Op::I || x.op == Op::F || x.op == Op::E) && x.w < 1) fail("numeric width below 1");
    if (x.op == Op::Text && x.text_off + x.text_len > f.texts.size()) fail("text outside the text pool");
    if (x.op == Op::Group) {
      if (++depth > fio::detail::max_group_depth) fail("nesting beyond the limit");
    }
    if (x.op == Op::GroupEnd && --depth < 0) fail("group end without a group");
  }
  if (depth != 0) fail("unclosed group");
  if (f.reversion != 0) {
    if (f.reversion < 0 || f.reversion >= n || f.nodes[static_cast<std::size_t>(f.reversion)].op != Op::Group)
      fail("reversion not at a group");
  }
}

// Columns and records one pass over the format may produce, groups unrolled,
// saturating at `limit`: nested repeat counts can ask for far more output than
// a statement of the program ever writes.
std::uint64_t expansion(const Format& f, std::uint64_t limit) {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> factor{1};
  for (const Node& x : f.nodes) {
    std::uint64_t own = 0;
    switch (x.op) {
      case Op::Group:
        factor.push_back(std::min(limit, factor.back() * static_cast<std::uint64_t>(x.repeat)));
        continue;
      case Op::GroupEnd: factor.pop_back(); continue;
      case Op::X: own = static_cast<std::uint64_t>(x.w); break;
      case Op::Text: own = x.text_len + 1; break;
      case Op::End: continue;
      default: own = static_cast<std::uint64_t>(x.repeat) * static_cast<std::uint64_t>(std::max(x.w, 1)); break;
    }
    total = std::min(limit, total + std::min(limit, factor.back() * own));
  }
  return total;
}

// Items for a statement: `count` of them, each of the kind of the data descriptor
// it meets first, taken in turn from the format's own descriptors.
struct Items {
  std::deque<int> ints;
  std::deque<double> reals;
  std::deque<fio::Chars<8>> texts;
  std::vector<fio::In> in;
  std::vector<fio::Out> out;

  Items(const Format& f, std::size_t count) {
    std::vector<Op> kinds;
    for (const Node& x : f.nodes)
      if (x.is_data()) kinds.push_back(x.op);
    for (std::size_t k = 0; k < count && !kinds.empty(); ++k) {
      const Op op = kinds[k % kinds.size()];
      if (op == Op::I) {
        ints.push_back(static_cast<int>(k * 37) - 50);
        in.emplace_back(ints.back());
        out.emplace_back(ints.back());
      } else if (op == Op::A) {
        texts.push_back(fio::chars<8>("abc"));
        in.emplace_back(texts.back());
        out.emplace_back(texts.back());
      } else {
        reals.push_back(static_cast<double>(k) * 12.345 - 40.0);
        in.emplace_back(reals.back());
        out.emplace_back(reals.back());
      }
    }
  }
};

// The first line of a failure report: the error number and the statement.
void check_report(const fio::RunEnd& end, std::string_view statement, std::initializer_list<int> allowed) {
  if (end.exit_status != fio::exit_io_failure) fail("failure report with another exit status");
  const std::string head = "veko2quorl-F-";
  if (end.text.compare(0, head.size(), head) != 0) fail("failure report without its tag");
  const int number = std::atoi(end.text.c_str() + head.size());
  bool known = false;
  for (int a : allowed) known |= a == number;
  if (!known) fail("a statement failed with an error its format cannot raise");
  if (end.text.find(statement) != head.size() + 3) fail("failure report names another statement");
  std::size_t lines = 0;
  for (char c : end.text) lines += c == '\n';
  if (lines < 2 || lines > 3 || end.text.back() != '\n') fail("failure report is not in its line form");
}

constexpr std::string_view records = "  12  3.5E+01abcdefgh -7 1.25\n1,2,3,4,5\n\n    42xyz  0.5D-1\n";

void run_statements(const std::string& src, const Format& f, std::size_t count) {
  fio::Io io{std::string(records)};
  // The write to unit 6 and the internal write build their record alike: an
  // internal write that succeeds gives what unit 6 got, blank-filled to the
  // buffer, and when unit 6 got one line of at most 80 characters (a line feed
  // inside a quoted text would look like two) the internal write must succeed.
  bool write_ok = false, one_short_line = false;
  {
    Items items(f, count);
    try {
      io.write(6, src, items.out);
      const std::string& t = io.stdout_text();
      write_ok = true;
      one_short_line = t.find('\n') == t.size() - 1 && t.size() <= 81;
    } catch (const fio::RunEnd& end) {
      check_report(end, "/formatted write/unit=6/", {fio::err::type_mismatch, fio::err::infinite_format_scan});
    }
  }
  {
    Items items(f, count);
    std::array<char, 80> buf;
    buf.fill('#');
    try {
      io.internal_write(buf, src, items.out);
      if (!write_ok || io.stdout_text().size() > 81) fail("internal write succeeded where unit 6 got no short line");
      std::string line = io.stdout_text();
      line.pop_back();
      line.resize(buf.size(), ' ');
      if (line.compare(0, line.size(), buf.data(), buf.size()) != 0)
        fail("internal write and write to unit 6 give different records");
    } catch (const fio::RunEnd& end) {
      if (one_short_line) fail("internal write failed where the write to unit 6 gave one short line");
      check_report(end, "/formatted write/internal file/",
                   {fio::err::type_mismatch, fio::err::infinite_format_scan, fio::err::past_end_of_record,
                    fio::err::after_last_internal_record});
    }
  }
  int st = 12345;
  {
    Items items(f, count);
    io.read(5, src, items.in, &st);
    if (st != 0 && st != -1 && st != fio::err::conversion && st != fio::err::type_mismatch &&
        st != fio::err::infinite_format_scan)
      fail("unexpected read status");
  }
  fio::Io again{std::string(records)};
  Items items(f, count);
  bool ended = false;
  try {
    again.read(5, src, items.in);
  } catch (const fio::RunEnd& end) {
    ended = true;
    check_report(end, "/formatted read/unit=5/",
                 {fio::err::past_end_of_file, fio::err::conversion, fio::err::type_mismatch,
                  fio::err::infinite_format_scan});
  }
  if (ended != (st != 0)) fail("read status and failure report disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string src(reinterpret_cast<const char*>(data), size);
  Format f;
  const int e = fio::detail::compile(src, f);
  if (e != 0) {
    if (e != fio::err::format_syntax) fail("malformed format gave another error than a syntax error");
    return 0;
  }
  check_structure(f);
  if (expansion(f, 1u << 16) < (1u << 14)) run_statements(src, f, size % 9);
  return 0;
}
