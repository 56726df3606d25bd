// Fuzz target: list-directed reading of an arbitrary standard input.
//
// Input: byte 0 chooses the statements (the driver's own sequence, a count then
// file names, or statements of mixed integer, double and character items), the
// rest is standard input. The statements run twice, with a status variable and
// without: the two must agree on where the run ends and on the values read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fio/fio.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  __builtin_printf("list read invariant broken: %s\n", what);
  std::abort();
}

// Everything the statements can fill, with the values it had before.
struct Vars {
  int npair = -3;
  std::array<int, 3> ints{-1, -2, -3};
  std::array<double, 3> reals{-1.5, -2.5, -3.5};
  fio::Chars<120> name = fio::chars<120>("unset");
  fio::Chars<4> word = fio::chars<4>("none");

  bool operator==(const Vars& o) const {
    return npair == o.npair && ints == o.ints && name == o.name && word == o.word &&
           std::memcmp(reals.data(), o.reals.data(), sizeof reals) == 0;
  }
};

// Runs the statements chosen by `choice`; returns the first non-zero status (or 0).
// Without status variables a failure throws fio::RunEnd.
int run(fio::Io& io, std::uint8_t choice, Vars& v, bool with_status) {
  int st = 0;
  int* s = with_status ? &st : nullptr;
  if (choice < 128) {
    // The driver: the number of pairs, then two names a pair (at most a few pairs).
    io.list_read(5, {v.npair}, s);
    if (st) return st;
    const int pairs = v.npair < 0 ? 0 : (v.npair > 3 ? 3 : v.npair);
    for (int k = 0; k < 2 * pairs; ++k) {
      io.list_read(5, {v.name}, s);
      if (st) return st;
    }
    return 0;
  }
  // Mixed statements: two bits of the choice per statement pick its items.
  for (int stmt = 0; stmt < 3; ++stmt) {
    switch ((choice >> (2 * stmt)) & 3) {
      case 0: io.list_read(5, {std::span<int>(v.ints)}, s); break;
      case 1: io.list_read(5, {v.reals[0], v.word, v.ints[0]}, s); break;
      case 2: io.list_read(5, {std::span<double>(v.reals), v.name}, s); break;
      default: io.list_read(5, {}, s); break;
    }
    if (st) return st;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  Vars a;
  fio::Io io1(text);
  const int st = run(io1, data[0], a, true);
  switch (st) {
    case 0:
    case -1:
    case fio::err::conversion:
    case fio::err::lexical_error:
      break;
    default:
      fail("unexpected status");
  }

  Vars b;
  fio::Io io2(text);
  bool ended = false;
  try {
    run(io2, data[0], b, false);
  } catch (const fio::RunEnd& end) {
    ended = true;
    if (end.exit_status != fio::exit_io_failure) fail("failure report with another exit status");
    const std::string expected =
        "veko2quorl-F-" + std::to_string(st == -1 ? 217 : st) + "/list-directed read/unit=5/";
    if (end.text.compare(0, expected.size(), expected) != 0) fail("failure report names another error");
  }
  if (ended != (st != 0)) fail("status and failure report disagree");
  if (!(a == b)) fail("values differ between the two forms");
  return 0;
}
