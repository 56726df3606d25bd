// Fields of the common shape: the 12 columns « s0.ddddE±dd» that E12.4 output
// gives almost every value of the analysis files. They are checked against a
// template of the field and decoded in place, many at a time, into exactly the
// value the general field reader gives; any other text is left to that reader.
// Every mask and table below is built from the template at compile time.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fio/fio_fields.hpp"

namespace fio::detail {

namespace common_shape {

/// The template, column by column: 's' a blank or a sign, 'x' the exponent's
/// sign, 'd' a digit; every other column holds exactly its own character.
inline constexpr std::string_view columns = " s0.ddddExdd";
inline constexpr std::size_t width = 12;
inline constexpr std::size_t sign = 1;
inline constexpr std::size_t mantissa = 4;  // first of its four digits
inline constexpr std::size_t exp_sign = 9;
inline constexpr std::size_t exponent = 10;  // first of its two digits
inline constexpr std::string_view signs = " +-";   // what column `sign` may hold
inline constexpr std::string_view exp_signs = "+-";  // what column `exp_sign` may hold
/// The mantissa's digits all stand after the point: the value is
/// mantissa × 10^(exponent − mantissa_digits).
inline constexpr int mantissa_digits = 4;

static_assert(columns.size() == width);
static_assert(columns[sign] == 's' && columns[exp_sign] == 'x');
static_assert(columns.substr(mantissa, 4) == "dddd" && columns.substr(exponent, 2) == "dd");

constexpr bool is_fixed(char c) { return c != 's' && c != 'x' && c != 'd'; }

// The 12 columns are read as a word of 8 bytes and one of 4 (little-endian).
inline constexpr std::size_t low = 8;
inline constexpr std::size_t high = width - low;
static_assert(mantissa + 4 == low && exponent >= low, "the digit groups each lie in one word");

// A word over columns [first, first + n) with byte(template character) in each byte.
template <class T, class F>
constexpr T word(std::size_t first, std::size_t n, F byte) {
  T w = 0;
  for (std::size_t k = 0; k < n; ++k) w |= static_cast<T>(static_cast<T>(byte(columns[first + k])) << (8 * k));
  return w;
}
// XOR with `expected` turns a fixed column into 0 and a digit into its value.
constexpr std::uint8_t expected_byte(char c) {
  return c == 'd' ? '0' : is_fixed(c) ? static_cast<std::uint8_t>(c) : 0;
}
constexpr std::uint8_t fixed_byte(char c) { return is_fixed(c) ? 0xFF : 0; }
// A digit's value plus 0x76 keeps the top bit clear; 10 or more sets it.
constexpr std::uint8_t carry_byte(char c) { return c == 'd' ? 0x80 - 10 : 0; }
constexpr std::uint8_t top_byte(char c) { return c == 'd' ? 0x80 : 0; }

inline constexpr std::uint64_t expected_low = word<std::uint64_t>(0, low, expected_byte);
inline constexpr std::uint64_t fixed_low = word<std::uint64_t>(0, low, fixed_byte);
inline constexpr std::uint64_t carry_low = word<std::uint64_t>(0, low, carry_byte);
inline constexpr std::uint64_t top_low = word<std::uint64_t>(0, low, top_byte);
inline constexpr std::uint32_t expected_high = word<std::uint32_t>(low, high, expected_byte);
inline constexpr std::uint32_t fixed_high = word<std::uint32_t>(low, high, fixed_byte);
inline constexpr std::uint32_t carry_high = word<std::uint32_t>(low, high, carry_byte);
inline constexpr std::uint32_t top_high = word<std::uint32_t>(low, high, top_byte);

// A set of characters as bits of their offsets from its smallest member.
struct CharSet {
  unsigned char first;
  unsigned span;  // largest offset
  unsigned bits;
  constexpr bool has(unsigned c) const { return c - first <= span && ((bits >> (c - first)) & 1); }
};
constexpr CharSet char_set(std::string_view cs) {
  unsigned char lo = 255, hi = 0;
  for (char c : cs) {
    const auto u = static_cast<unsigned char>(c);
    lo = u < lo ? u : lo;
    hi = u > hi ? u : hi;
  }
  unsigned bits = 0;
  for (char c : cs) bits |= 1u << (static_cast<unsigned char>(c) - lo);
  return {lo, static_cast<unsigned>(hi - lo), bits};
}
inline constexpr CharSet sign_set = char_set(signs);
inline constexpr CharSet exp_sign_set = char_set(exp_signs);

}  // namespace common_shape

// Factors and divisors of the scales -22 to 22 (index scale + 22), the factors
// once with each sign: one of the two is ±1, which multiplies and divides
// exactly, so a product and a quotient give the signed mantissa times or over
// 10^|scale| without a branch on either sign. Mantissa and powers are exact
// doubles, so the result is the correctly rounded one the general reader gives.
inline constexpr int max_exact_scale = 22;
inline constexpr std::size_t scales = 2 * max_exact_scale + 1;
inline constexpr auto scale_factor = [] {
  std::array<std::array<double, scales>, 2> f{};
  for (std::size_t i = 0; i < scales; ++i) {
    const int s = static_cast<int>(i) - max_exact_scale;
    f[0][i] = s > 0 ? exact_pow10[s] : 1.0;
    f[1][i] = -f[0][i];
  }
  return f;
}();
inline constexpr auto scale_divisor = [] {
  std::array<double, scales> d{};
  for (std::size_t i = 0; i < scales; ++i) {
    const int s = static_cast<int>(i) - max_exact_scale;
    d[i] = s < 0 ? exact_pow10[-s] : 1.0;
  }
  return d;
}();

// The value of a field of the common shape from its parts, as the general
// reader converts it: mantissa scaled by 10^(exponent - 4).
[[gnu::always_inline]] inline double common_shape_value(std::uint32_t mant, std::uint32_t ex, bool eneg, bool neg) {
  const long scale = (eneg ? -static_cast<long>(ex) : static_cast<long>(ex)) - common_shape::mantissa_digits;
  const auto i = static_cast<unsigned long>(scale + max_exact_scale);
  if (i < scales) return static_cast<double>(mant) * scale_factor[neg][i] / scale_divisor[i];
  const double v = mant == 0 ? 0.0 : scale_mantissa(mant, scale);
  return neg ? -v : v;
}

// One field of the common shape at p, checked with two word loads; false for
// any other text, which then takes the ordinary path. Reads exactly 12 bytes.
[[gnu::always_inline]] inline bool parse_real_e12(const char* p, double& out) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    using namespace common_shape;
    std::uint64_t a;
    std::uint32_t b;
    std::memcpy(&a, p, low);
    std::memcpy(&b, p + low, high);
    const std::uint64_t x = a ^ expected_low;
    const std::uint32_t y = b ^ expected_high;
    // Fixed columns 0, every digit below 10; the sign columns are checked apart.
    const std::uint64_t bad =
        (x & fixed_low) | (((x + carry_low) | x) & top_low) | (y & fixed_high) | (((y + carry_high) | y) & top_high);
    const auto sign_char = static_cast<unsigned>((a >> (8 * sign)) & 0xFF);
    const auto exp_sign_char = static_cast<unsigned>((b >> (8 * (exp_sign - low))) & 0xFF);
    if (bad || !sign_set.has(sign_char) || !exp_sign_set.has(exp_sign_char)) return false;
    auto m = static_cast<std::uint32_t>(x >> (8 * mantissa));
    m = m * 10 + (m >> 8);  // bytes 0 and 2: the two-digit pairs
    const std::uint32_t mant = (m & 0xFF) * 100 + ((m >> 16) & 0xFF);
    const std::uint32_t e = y >> (8 * (exponent - low));
    const std::uint32_t ex = (e & 0xFF) * 10 + ((e >> 8) & 0xFF);
    out = common_shape_value(mant, ex, exp_sign_char == '-', sign_char == '-');
    return true;
  }
}

// Run converters: each converts the run of m fields at p while they have the
// common shape, into out[0], out[1], ...; returns how many it converted (it
// stops before the first field of another shape). Exactly `avail` bytes from
// p may be read, at least 12 * m. Every kernel gives the result of
// parse_real_e12 field after field.
using RunKernel = std::size_t (*)(const char* p, std::size_t avail, std::size_t m, double* out);

/// Field after field with word operations; runs anywhere.
std::size_t convert_e12_run_portable(const char* p, std::size_t avail, std::size_t m, double* out);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEKO_E12_AVX2 1
/// Four fields at a time (two per 32-byte load); only where avx2_available().
std::size_t convert_e12_run_avx2(const char* p, std::size_t avail, std::size_t m, double* out);
#endif
bool avx2_available();

/// The kernels a run can go through: `none` converts nothing and leaves every
/// field to the general reader.
enum class RunKernelKind : std::uint8_t { none, portable, avx2 };

/// The fastest kernel this processor has (chosen by the first conversion).
RunKernelKind best_run_kernel();
/// Sends every later conversion through `kind` (avx2 only where available), so
/// that tests and benchmarks can run each path on any machine.
void use_run_kernel(RunKernelKind kind);

/// The kernel of the next conversion. Threads that parse at the same time read
/// it; the first conversion of the process sets it once (std::call_once).
extern std::atomic<RunKernel> current_run_kernel;

/// The run converter the engine uses.
inline std::size_t convert_e12_run(const char* p, std::size_t avail, std::size_t m, double* out) {
  return current_run_kernel.load(std::memory_order_relaxed)(p, avail, m, out);
}

}  // namespace fio::detail
