// Field converters of the format engine: one small function per descriptor kind.
// Parsers never allocate on the common path and return 0 or an error number;
// the statement decides what an error means.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace fio::detail {

/// Iw input: blanks ignored, optional sign, digits. Empty or sign-only gives 0.
int parse_int_field(std::string_view field, std::int32_t& out);

/// Fw.d / Ew.d input in every form a field may take (see parse_real_field).
int parse_real_general(std::string_view field, int d, double& out);

/// Digits times 10^exp10, correctly rounded (the slow exact path).
double slow_convert(const char* digits, std::size_t n, long exp10);

inline constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Scales an integer mantissa of at most 15 digits by 10^scale. Both operands
// are exact doubles, so one correctly rounded operation gives the nearest double
// (Clinger's fast path); other scales go through the exact conversion.
inline double scale_mantissa(std::uint64_t mant, long scale) {
  if (scale >= 0 && scale <= 22) return static_cast<double>(mant) * exact_pow10[scale];
  if (scale < 0 && scale >= -22) return static_cast<double>(mant) / exact_pow10[-scale];
  char digits[20];
  auto r = std::to_chars(digits, digits + 20, mant);
  return slow_convert(digits, static_cast<std::size_t>(r.ptr - digits), scale);
}

// Appends the digits starting at p to mant and returns where they end. The
// decimals of a field usually come in a run of four or more: those four are
// converted at once (SWAR on a little-endian load that never reads past e).
inline const char* take_digits(const char* p, const char* e, std::uint64_t& mant) {
  if constexpr (std::endian::native == std::endian::little) {
    if (e - p >= 4) {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      if (!(((v + 0x46464646) | (v - 0x30303030)) & 0x80808080)) {
        v -= 0x30303030;
        v = (v * 10) + (v >> 8);  // bytes 0 and 2 now hold the two-digit pairs
        mant = mant * 10000 + ((v & 0xFF) * 100 + ((v >> 16) & 0xFF));
        p += 4;
      }
    }
  }
  while (p < e && is_digit(*p)) mant = mant * 10 + static_cast<unsigned>(*p++ - '0');
  return p;
}

// The common shape of a field, in one pass: leading blanks, a sign, digits with
// at most one point, an exponent with a letter, trailing blanks. Anything else
// (inner blanks, a bare exponent sign, many digits) returns false for the
// general path to decide.
[[gnu::always_inline]] inline bool parse_real_fast(const char* p, const char* e, int d, double& out) {
  while (p < e && *p == ' ') ++p;
  bool neg = false;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  std::uint64_t mant = 0;
  const char* digits_begin = p;
  if (e - p >= 2 && p[0] == '0' && p[1] == '.') {
    ++p;  // the "0." that E output puts before its decimals
  } else {
    while (p < e && is_digit(*p)) mant = mant * 10 + static_cast<unsigned>(*p++ - '0');
  }
  long ndigits = p - digits_begin;
  long frac = -1;
  if (p < e && *p == '.') {
    const char* f = ++p;
    p = take_digits(p, e, mant);
    frac = p - f;
    ndigits += frac;
  }
  if (ndigits == 0 || ndigits > 15) return false;
  long exp10 = 0;
  if (e - p == 4 && (p[0] == 'E' || p[0] == 'D') && (p[1] == '+' || p[1] == '-') && is_digit(p[2]) &&
      is_digit(p[3])) {
    // The two-digit exponent that ends a field written by Ew.d.
    const long ex = (p[2] - '0') * 10 + (p[3] - '0');
    exp10 = p[1] == '-' ? -ex : ex;
    p = e;
  } else if (p < e && *p != ' ') {
    char c = *p++;
    if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return false;
    bool eneg = false;
    if (p < e && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    const char* x = p;
    std::uint32_t ex = 0;  // unsigned: a long run of digits wraps harmlessly and is refused below
    while (p < e && is_digit(*p)) ex = ex * 10 + static_cast<unsigned>(*p++ - '0');
    if (p == x || p - x > 4) return false;
    exp10 = eneg ? -static_cast<long>(ex) : static_cast<long>(ex);
  }
  while (p < e && *p == ' ') ++p;
  if (p != e) return false;
  double v = mant == 0 ? 0.0 : scale_mantissa(mant, exp10 - (frac >= 0 ? frac : d));
  out = neg ? -v : v;
  return true;
}

/// Fw.d / Ew.d input: blanks ignored, implied decimals when the field has no
/// point, exponent with E/e/D/d or a bare sign. Empty or sign-only gives 0.0.
/// The common shape is read inline; everything else out of line.
[[gnu::always_inline]] inline int parse_real_field(std::string_view field, int d, double& out) {
  if (parse_real_fast(field.data(), field.data() + field.size(), d, out)) return 0;
  return parse_real_general(field, d, out);
}

/// Working space of Fw.d output, kept by its owner from value to value so that
/// writing a value allocates nothing once the space has grown.
struct FixedScratch {
  std::string digits;
  std::string text;
};

/// Appends Iw output (w characters).
void put_int(std::string& dst, int w, std::int32_t v);
/// Appends Fw.d output (w characters), rounded from the 16-significant-digit form.
void put_fixed(std::string& dst, int w, int d, double v, FixedScratch& scratch);
/// Appends Ew.d output (w characters) in the 0.ddddE+xx form.
void put_exp(std::string& dst, int w, int d, double v);

/// Appends a list-directed integer (12 columns).
void put_list_int(std::string& dst, std::int32_t v);
/// Appends a list-directed double (25 columns).
void put_list_real(std::string& dst, double v, FixedScratch& scratch);

}  // namespace fio::detail
