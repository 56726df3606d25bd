// Fuzz target: formatted reads of arbitrary records with each input format the
// readers use.
//
// Input: byte 0 picks the format, byte 1 the number of items (for the formats
// that read lists), the rest is the text of the unit. Each input is read twice,
// once with a status variable and once without: the two must agree (a status of
// 0 exactly when no failure report is raised) and leave the same values. The
// start of the text is also read as one real field by the real-field parsers,
// the inline ones (the 12-column common shape among them) and the general one,
// which must agree. Every statement is also run with the run converters of
// the common shape switched off, so that each field goes through the general
// reader: values, statuses and failure reports must be the same.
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

#include "fio/fio.hpp"
#include "fio/fio_common_shape.hpp"
#include "fio/fio_fields.hpp"
#include "fio/fio_format.hpp"
#include "readers/rdveko_formats.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  __builtin_printf("read invariant broken: %s\n", what);
  std::abort();
}

// The formats of the readers; list formats take a chosen number of items.
struct Layout {
  std::string_view format;
  int max_items;  // 0: exactly one pass through the format
};

constexpr Layout layouts[] = {
    {veko::formats::header_solution, 0},
    {veko::formats::header_table, 60},
    {veko::formats::header_counts, 0},
    {veko::formats::header_magnetic, 0},
    {veko::formats::header_ehem_entry, 0},
    {veko::formats::header_csrc_entry, 0},
    {veko::formats::header_jh_entry, 0},
    {veko::formats::header_text, 0},
    {veko::formats::record_head, 0},
    {veko::formats::record_counts, 0},
    {veko::formats::source_list, 100},
    {veko::formats::index_list, 50},
    {veko::formats::satellite_list, 75},
    {veko::formats::parm_line1, 0},
    {veko::formats::parm_line2, 0},
    {veko::formats::parm_line3, 0},
    {veko::formats::parm_line4, 0},
    {veko::formats::parm_line5, 0},
    {veko::formats::parm_line6, 0},
    {veko::formats::parm_line7, 0},
    {veko::formats::conobs_line1, 0},
    {veko::formats::conobs_line2, 0},
    {veko::formats::esobs_entry, 0},
    {veko::formats::evobs_entry, 0},
    {veko::formats::magobs_entry, 0},
    {veko::formats::satobs_entry, 0},
    {veko::formats::grid_calcrow, 31},
    {veko::formats::grid_row_head, 0},
    {veko::formats::grid_row, 37},
};
constexpr std::size_t nlayouts = sizeof layouts / sizeof layouts[0];

// The GroupEnd that closes the Group at node k.
std::int32_t group_end(const fio::detail::Format& f, std::int32_t k) {
  int depth = 0;
  for (;; ++k) {
    const fio::detail::Op op = f.nodes[static_cast<std::size_t>(k)].op;
    if (op == fio::detail::Op::Group) ++depth;
    if (op == fio::detail::Op::GroupEnd && --depth == 0) return k;
  }
}

// The data descriptors met by a pass over nodes [from, to), groups unrolled.
void flatten(const fio::detail::Format& f, std::int32_t from, std::int32_t to, std::vector<fio::detail::Node>& out) {
  for (std::int32_t k = from; k < to; ++k) {
    const fio::detail::Node& x = f.nodes[static_cast<std::size_t>(k)];
    if (x.op == fio::detail::Op::Group) {
      const std::int32_t end = group_end(f, k);
      for (int r = 0; r < x.repeat; ++r) flatten(f, k + 1, end, out);
      k = end;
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

// The run converters this processor can run.
std::vector<fio::detail::RunKernel> kernels() {
  std::vector<fio::detail::RunKernel> ks{fio::detail::convert_e12_run_portable};
#ifdef VEKO_E12_AVX2
  if (fio::detail::avx2_available()) ks.push_back(fio::detail::convert_e12_run_avx2);
#endif
  return ks;
}

void read_with(fio::detail::RunKernelKind kernel, fio::Io& io, std::string_view format, Items& items, int* st) {
  fio::detail::use_run_kernel(kernel);
  io.read(5, format, items.list, st);
}

// The failure report of two statements without a status variable ("" if none),
// up to the source line, which names this file.
std::string report_of(fio::detail::RunKernelKind kernel, const std::string& text, std::string_view format,
                      const std::vector<fio::detail::Node>& first, const std::vector<fio::detail::Node>& again,
                      std::size_t n) {
  fio::detail::use_run_kernel(kernel);
  try {
    fio::Io io(text);
    Items a(first, again, n), b(first, again, n);
    io.read(5, format, a.list);
    io.read(5, format, b.list);
  } catch (const fio::RunEnd& end) {
    return end.text.substr(0, end.text.rfind(" In source file"));
  }
  return {};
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

  // Each run converter against the field parser, over as many whole fields as the text holds.
  {
    const std::size_t m = std::min<std::size_t>(text.size() / 12, 16);
    std::vector<double> one(m, -7.5);
    std::size_t k = 0;
    while (k < m && fio::detail::parse_real_e12(text.data() + 12 * k, one[k])) ++k;
    for (fio::detail::RunKernel kernel : kernels()) {
      std::vector<double> run(m, -7.5);
      const std::size_t got = kernel(text.data(), text.size(), m, run.data());
      if (got != k) fail("run converter stops at another field than the field parser");
      if (m > 0 && std::memcmp(run.data(), one.data(), m * sizeof(double)) != 0)
        fail("run converter and field parser differ");
    }
  }

  // Two statements with the run converters and without: the same values,
  // statuses and failure reports.
  {
    Items a(first, again, n), b(first, again, n), a2(first, again, n), b2(first, again, n);
    fio::Io with_runs(text), without_runs(text);
    int sa = 12345, sb = 12345;
    read_with(fio::detail::best_run_kernel(), with_runs, l.format, a, &sa);
    read_with(fio::detail::RunKernelKind::none, without_runs, l.format, b, &sb);
    if (sa != sb || !a.same_values(b)) fail("statement differs without the run converters");
    read_with(fio::detail::best_run_kernel(), with_runs, l.format, a2, &sa);
    read_with(fio::detail::RunKernelKind::none, without_runs, l.format, b2, &sb);
    if (sa != sb || !a2.same_values(b2)) fail("second statement differs without the run converters");
    if (report_of(fio::detail::best_run_kernel(), text, l.format, first, again, n) !=
        report_of(fio::detail::RunKernelKind::none, text, l.format, first, again, n))
      fail("failure report differs without the run converters");
    fio::detail::use_run_kernel(fio::detail::best_run_kernel());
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
