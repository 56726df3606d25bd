#include "fio/fio_fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fio/fio.hpp"

namespace fio::detail {

// Exact conversion of a long digit string. std::from_chars rounds correctly and
// is several times faster than strtod on such strings; beyond the double range
// it leaves its result unset, and glibc's strtod gives what the field reads as
// there: an infinity on overflow, a subnormal or zero on underflow.
double slow_convert(const char* digits, std::size_t n, long exp10) {
  char buf[64];
  std::string big;
  char* s = buf;
  if (n + 24 > sizeof buf) {
    big.resize(n + 24);
    s = big.data();
  }
  std::memcpy(s, digits, n);
  std::size_t k = n;
  s[k++] = 'e';
  auto r = std::to_chars(s + k, s + k + 22, exp10);
  *r.ptr = '\0';
  double v = 0.0;
  if (std::from_chars(s, r.ptr, v).ec == std::errc()) return v;
  return std::strtod(s, nullptr);
}

int parse_int_field(std::string_view field, std::int32_t& out) {
  const char* p = field.data();
  const char* e = p + field.size();
  while (p < e && *p == ' ') ++p;
  bool neg = false;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
  std::int64_t v = 0;
  for (; p < e; ++p) {
    char c = *p;
    if (is_digit(c)) {
      v = v * 10 + (c - '0');
      if (v > 2147483648LL) return err::conversion;
    } else if (c != ' ') {
      return err::conversion;
    }
  }
  if (neg) v = -v;
  if (v > 2147483647LL) return err::conversion;
  out = static_cast<std::int32_t>(v);
  return 0;
}

namespace {

// Converts `sig` significant digits starting at `first` (blanks and points among
// them skipped) times 10^scale, exactly.
[[gnu::noinline]] double convert_digits(const char* first, int sig, long scale) {
  char small[128];
  std::string big;
  char* buf = small;
  auto n_sig = static_cast<std::size_t>(sig);
  if (n_sig > sizeof small) {
    big.resize(n_sig);
    buf = big.data();
  }
  std::size_t n = 0;
  for (const char* q = first; n < n_sig; ++q)
    if (is_digit(*q)) buf[n++] = *q;
  return slow_convert(buf, n, scale);
}

}  // namespace

// Every form a real field may take: blanks anywhere, several points, a bare
// exponent sign, any number of digits.
int parse_real_general(std::string_view field, int d, double& out) {
  const char* p = field.data();
  const char* e = p + field.size();
  while (p < e && *p == ' ') ++p;
  bool neg = false;
  if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';

  // Mantissa: up to 19 significant digits in an integer; more digits than the
  // fast path can take exactly go through the slow exact conversion.
  std::uint64_t mant = 0;
  int sig = 0;          // significant digits seen (leading zeros excluded)
  int all = 0;          // all digits seen
  int point = -1;       // digits before the (last) decimal point
  const char* first_sig = nullptr;
  for (; p < e; ++p) {
    char c = *p;
    if (is_digit(c)) {
      ++all;
      if (sig == 0 && c == '0') continue;
      if (sig == 0) first_sig = p;
      if (sig < 19) mant = mant * 10 + static_cast<unsigned>(c - '0');
      ++sig;
    } else if (c == '.') {
      point = all;
    } else if (c != ' ') {
      break;
    }
  }

  long exp10 = 0;
  if (p < e) {
    char c = *p;
    bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (!letter && c != '+' && c != '-') return err::conversion;
    ++p;
    bool eneg = false;
    if (letter) {
      while (p < e && *p == ' ') ++p;
      if (p < e && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    } else {
      eneg = c == '-';
    }
    for (; p < e; ++p) {
      char x = *p;
      if (is_digit(x)) {
        if (exp10 < 100000) exp10 = exp10 * 10 + (x - '0');
      } else if (x != ' ') {
        return err::conversion;
      }
    }
    if (eneg) exp10 = -exp10;
  }

  // The value is (all digits) x 10^scale.
  long scale = exp10 - (point >= 0 ? (all - point) : d);
  double v;
  if (mant == 0) {
    v = 0.0;
  } else if (sig <= 15) {
    v = scale_mantissa(mant, scale);
  } else {
    v = convert_digits(first_sig, sig, scale);
  }
  out = neg ? -v : v;
  return 0;
}

void put_int(std::string& dst, int w, std::int32_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  auto n = static_cast<int>(r.ptr - buf);
  if (n > w) {
    dst.append(static_cast<std::size_t>(w), '*');
    return;
  }
  dst.append(static_cast<std::size_t>(w - n), ' ');
  dst.append(buf, static_cast<std::size_t>(n));
}

namespace {

void put_justified(std::string& dst, int w, std::string_view text) {
  if (static_cast<int>(text.size()) > w) {
    dst.append(static_cast<std::size_t>(w), '*');
    return;
  }
  dst.append(static_cast<std::size_t>(w) - text.size(), ' ');
  dst.append(text);
}

bool put_special(std::string& dst, int w, double v) {
  if (std::isnan(v)) {
    put_justified(dst, w, "NaN");
    return true;
  }
  if (std::isinf(v)) {
    put_justified(dst, w, v < 0 ? "-Inf" : "Inf");
    return true;
  }
  return false;
}

// The 16 significant digits of |v| and its decimal exponent: |v| = d0.d1d2... x 10^exp.
void sixteen_digits(double v, char (&digits)[16], int& exp) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 15);
  digits[0] = buf[0];
  std::memcpy(digits + 1, buf + 2, 15);
  const char* ep = buf + 18;  // after "d.ddddddddddddddde"
  std::from_chars(ep[0] == '+' ? ep + 1 : ep, r.ptr, exp);
}

}  // namespace

void put_fixed(std::string& dst, int w, int d, double v, FixedScratch& scratch) {
  if (put_special(dst, w, v)) return;
  char digits[16];
  int exp = 0;
  sixteen_digits(v, digits, exp);

  // Fixed-point digits: nint integer digits then d decimals; digit k of the
  // 16-digit form has weight 10^(exp - k).
  int nint = exp >= 0 ? exp + 1 : 1;
  std::string& fixed = scratch.digits;
  fixed.assign(static_cast<std::size_t>(nint + d) + 1, '0');  // one spare place for a carry
  char* f = fixed.data() + 1;
  for (int pos = 0; pos < nint + d; ++pos) {
    int k = exp - (nint - 1 - pos);
    if (k >= 0 && k < 16) f[pos] = digits[k];
  }
  int next = exp + d + 1;
  bool carried = false;
  if (next >= 0 && next < 16 && digits[next] >= '5') {
    int pos = nint + d - 1;
    while (pos >= 0 && f[pos] == '9') f[pos--] = '0';
    if (pos >= 0) {
      ++f[pos];
    } else {
      f[-1] = '1';
      carried = true;
    }
  }
  const char* intd = carried ? f - 1 : f;
  int ni = carried ? nint + 1 : nint;
  bool nonzero = false;
  for (int i = 0; i < ni + d; ++i) nonzero |= intd[i] != '0';

  std::string& text = scratch.text;
  text.clear();
  if (std::signbit(v) && nonzero) text.push_back('-');
  text.append(intd, static_cast<std::size_t>(ni));
  text.push_back('.');
  text.append(intd + ni, static_cast<std::size_t>(d));
  if (static_cast<int>(text.size()) > w) {
    std::size_t z = text[0] == '-' ? 1 : 0;
    if (text.compare(z, 2, "0.") == 0) text.erase(z, 1);
  }
  put_justified(dst, w, text);
}

void put_exp(std::string& dst, int w, int d, double v) {
  if (put_special(dst, w, v)) return;
  if (d > 30) {
    dst.append(static_cast<std::size_t>(w), '*');
    return;
  }
  char text[64];
  int n = 0;
  if (std::signbit(v) && v != 0.0) text[n++] = '-';
  int exp = 0;
  char digits[40] = {};
  if (v != 0.0 && d > 0) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, d - 1);
    digits[0] = buf[0];
    if (d > 1) std::memcpy(digits + 1, buf + 2, static_cast<std::size_t>(d - 1));
    const char* ep = buf + (d > 1 ? d + 2 : 2);
    std::from_chars(ep[0] == '+' ? ep + 1 : ep, r.ptr, exp);
    ++exp;  // 0.d1d2... form
  } else {
    std::memset(digits, '0', sizeof digits);
  }
  text[n++] = '0';
  text[n++] = '.';
  for (int i = 0; i < d; ++i) text[n++] = digits[i];
  text[n++] = 'E';
  text[n++] = exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  if (a >= 100) text[n++] = static_cast<char>('0' + a / 100);
  text[n++] = static_cast<char>('0' + a / 10 % 10);
  text[n++] = static_cast<char>('0' + a % 10);
  put_justified(dst, w, std::string_view(text, static_cast<std::size_t>(n)));
}

void put_list_int(std::string& dst, std::int32_t v) { put_int(dst, 12, v); }

void put_list_real(std::string& dst, double v, FixedScratch& scratch) {
  double a = std::fabs(v);
  if (v == 0.0 || (a >= 0.1 && a < 1e16)) {
    int before = 0;
    for (double t = a; t >= 1.0; t /= 10.0) ++before;
    int k = v == 0.0 ? 15 : 16 - before;
    put_fixed(dst, 20, k, v, scratch);
    dst.append(5, ' ');
    return;
  }
  if (put_special(dst, 25, v)) return;
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 16);
  // buf: d.dddddddddddddddde[+-]xx[x]
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(r.ptr - buf)));
  int exp = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, exp);
  char text[32];
  int n = 0;
  if (std::signbit(v)) text[n++] = '-';
  std::memcpy(text + n, buf, static_cast<std::size_t>(e - buf));
  n += static_cast<int>(e - buf);
  text[n++] = 'E';
  text[n++] = exp < 0 ? '-' : '+';
  int x = exp < 0 ? -exp : exp;
  text[n++] = static_cast<char>('0' + x / 100);
  text[n++] = static_cast<char>('0' + x / 10 % 10);
  text[n++] = static_cast<char>('0' + x % 10);
  put_justified(dst, 25, std::string_view(text, static_cast<std::size_t>(n)));
}

}  // namespace fio::detail
