// Fuzz target: compiling arbitrary format strings.
//
// A malformed format must come back as a format syntax error; a well-formed one
// must compile into a consistent node list (matched group partners, a reversion
// point at a top-level group or the start, End last, nesting within the limit).
// Statements are not run here: the engine caches every format it runs for the
// whole process, so running millions of distinct formats would only measure
// that cache. fuzz_read runs the readers' formats against arbitrary records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/fio.hpp"
#include "input/fio_format.hpp"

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
  bool data = false;
  const auto n = static_cast<std::int32_t>(f.nodes.size());
  for (std::int32_t k = 0; k < n; ++k) {
    const Node& x = f.nodes[static_cast<std::size_t>(k)];
    if (x.op == Op::End && k != n - 1) fail("End inside the format");
    if (x.is_data()) data = true;
    if (x.repeat < 1) fail("repeat below 1");
    if ((x.op == Op::I || x.op == Op::F || x.op == Op::E) && x.w < 1) fail("numeric width below 1");
    if (x.op == Op::Text && x.text_off + x.text_len > f.texts.size()) fail("text outside the text pool");
    if (x.op == Op::Group) {
      if (++depth > fio::detail::max_group_depth) fail("nesting beyond the limit");
      if (x.partner <= k || x.partner >= n || f.nodes[static_cast<std::size_t>(x.partner)].op != Op::GroupEnd ||
          f.nodes[static_cast<std::size_t>(x.partner)].partner != k)
        fail("group partner mismatch");
    }
    if (x.op == Op::GroupEnd && --depth < 0) fail("group end without a group");
  }
  if (depth != 0) fail("unclosed group");
  if (data != f.has_data) fail("has_data wrong");
  if (f.reversion != 0) {
    if (f.reversion < 0 || f.reversion >= n || f.nodes[static_cast<std::size_t>(f.reversion)].op != Op::Group)
      fail("reversion not at a group");
  }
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

  return 0;
}
