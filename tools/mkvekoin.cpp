// mkvekoin: writes an example pair of hemisphere analysis files (NH and SH).
//
// The files follow the fixed-column layout of the analysis output: a header
// (sizes line, colatitude and MLT tables, list counts, optional extra line,
// three entry lists, 24 text lines), then one time record per analysis time
// (head, counts, source and index lists, seven parameter lines, observation
// entries, two row-value blocks and 31 rows of 47 gridded fields).
//
// This program is deliberately independent of the converter's own format
// engine: it formats every field itself, so that a fault shared by reader and
// writer cannot hide. Numbers are written the way Fortran edit descriptors
// write them: Iw and Fw.d right-justified, Ew.d as "0.dddd" mantissa with
// "E", sign and two exponent digits.
//
// Field contents are smooth, plausible and deterministic from --seed:
//   block 21 (potential, V): two cells of tens of kV, positive at dawn and
//     negative at dusk, whose sign changes near 12 MLT along every row;
//   block 13 (energy flux, W/m^2) and block 14 (mean energy, keV): an auroral
//     oval peaking at colatitude 20-25 degrees;
//   the other blocks: fixed patterns of varied magnitude and sign.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// Solution grid written by every record: columns 0..36 (MLT), rows 0..30.
constexpr int ncol = 37;
constexpr int nrow = 31;
constexpr int nblock = 47;
constexpr int blk_pfeflx = 13;
constexpr int blk_pfekev = 14;
constexpr int blk_clpot = 21;

[[noreturn]] void internal_error(const char* what) {
  std::fprintf(stderr, "mkvekoin: internal error: %s\n", what);
  std::exit(3);
}

// ---------------------------------------------------------------- output

/// Buffered line writer. Each line is built in place in a 1 MB buffer,
/// which goes to the file with one fwrite when it fills.
class Out {
 public:
  explicit Out(FILE* f) : f_(f), buf_(1 << 20) {}
  ~Out() { flush(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  /// Starts a line; no line is longer than max_line.
  void begin() {
    if (buf_.size() - n_ < max_line) flush();
    line_ = n_;
  }
  void end() {
    if (n_ - line_ >= max_line) internal_error("line too long");
    buf_[n_++] = '\n';
  }
  void flush() {
    if (n_ && std::fwrite(buf_.data(), 1, n_, f_) != n_) failed_ = true;
    n_ = 0;
  }
  bool failed() const { return failed_; }

  // Edit descriptors, each writing one field at the end of the line.
  void x(int n) { put_blanks(n); }
  void text(std::string_view s) { put(s.data(), s.size()); }
  /// Aw: the text cut or blank-padded on the right to w columns.
  void a(int w, std::string_view s) {
    std::size_t k = std::min<std::size_t>(s.size(), static_cast<std::size_t>(w));
    put(s.data(), k);
    put_blanks(w - static_cast<int>(k));
  }
  void i(int w, long long v) {
    char t[32];
    auto r = std::to_chars(t, t + sizeof t, v);
    right(w, t, static_cast<std::size_t>(r.ptr - t));
  }
  void f(int w, int d, double v) {
    char t[400];
    auto r = std::to_chars(t, t + sizeof t - 2, v, std::chars_format::fixed, d);
    if (r.ec != std::errc()) internal_error("F value out of range");
    char* e = r.ptr;
    if (d == 0) *e++ = '.';
    *e = '\0';
    char* s = t;
    if (*s == '-' && std::strspn(s + 1, "0.") >= static_cast<std::size_t>(e - s - 1)) ++s;
    std::size_t len = static_cast<std::size_t>(e - s);
    // Fortran drops the leading zero of "0.ddd" when the field is one short.
    if (len == static_cast<std::size_t>(w) + 1 && s[0] == '0' && s[1] == '.') ++s, --len;
    right(w, s, len);
  }
  /// Ew.d: [-]0.ddddE+xx right-justified; the exponent must fit two digits.
  void e(int w, int d, double v) {
    if (v == 0.0) v = 0.0;  // no negative zero
    char t[64];
    auto r = std::to_chars(t, t + sizeof t, v, std::chars_format::scientific, d - 1);
    if (r.ec != std::errc()) internal_error("E conversion failed");
    const char* p = t;
    char o[64];
    std::size_t k = 0;
    if (*p == '-') o[k++] = *p++;
    o[k++] = '0';
    o[k++] = '.';
    o[k++] = *p++;  // leading digit
    if (*p == '.') ++p;
    while (*p >= '0' && *p <= '9') o[k++] = *p++;
    ++p;  // 'e'
    const bool neg_ex = *p == '-';
    ++p;  // exponent sign, always present
    int ex = 0;
    std::from_chars(p, r.ptr, ex);
    if (neg_ex) ex = -ex;
    if (v != 0.0) ++ex;             // d.ddd e x  ==  0.dddd e x+1
    if (ex > 99 || ex < -99) internal_error("E exponent beyond two digits");
    o[k++] = 'E';
    o[k++] = ex < 0 ? '-' : '+';
    ex = std::abs(ex);
    o[k++] = static_cast<char>('0' + ex / 10);
    o[k++] = static_cast<char>('0' + ex % 10);
    right(w, o, k);
  }

 private:
  static constexpr std::size_t max_line = 1024;

  void put(const char* s, std::size_t k) {
    std::memcpy(&buf_[n_], s, k);
    n_ += k;
  }
  void put_blanks(int n) {
    for (; n > 0; --n) buf_[n_++] = ' ';
  }
  void right(int w, const char* s, std::size_t len) {
    if (len > static_cast<std::size_t>(w)) internal_error("value does not fit its field");
    put_blanks(w - static_cast<int>(len));
    put(s, len);
  }

  FILE* f_;
  std::vector<char> buf_;
  std::size_t n_ = 0;
  std::size_t line_ = 0;
  bool failed_ = false;
};

/// Writes values with a repeated descriptor, `per_line` to a line, as a
/// formatted write with reversion does; zero values still give one empty line.
template <class Put>
void repeated(Out& o, int count, int per_line, Put put) {
  o.begin();
  for (int k = 0; k < count; ++k) {
    if (k > 0 && k % per_line == 0) {
      o.end();
      o.begin();
    }
    put(k);
  }
  o.end();
}

// ---------------------------------------------------------------- random

/// splitmix64: small, fast and fully determined by its seed.
class Rng {
 public:
  explicit Rng(std::uint64_t s) : s_(s) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t s_;
};

// ---------------------------------------------------------------- dates

long long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int year, month, day, hour, minute;
};

Civil civil_from_minutes(long long minutes) {
  long long z = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
  const int mod = static_cast<int>(minutes - z * 1440);
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return {y, m, d, mod / 60, mod % 60};
}

int days_in_month(int y, int m) {
  static constexpr int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : dm[m - 1];
}

// ---------------------------------------------------------------- options

struct Options {
  std::string nh = "vekonh.dat";
  std::string sh = "vekosh.dat";
  int times = 3;
  long long start_minutes = 0;  // minutes since 1970-01-01 00:00
  int cadence = 5;
  int nehem = 1, ncsrc = 1, njh = 1, iflgmg = 0;
  int nconsrc = 2, nevcnt = 2, neosrc = 2;
  int nconobs = 2, nesobs = 1, nevobs = 1, nmgsta = 3, nsaobs = 1;
  unsigned long long seed = 1;
};

const char* const usage_text =
    "Usage: mkvekoin [options]\n"
    "Writes an example NH/SH pair of hemisphere analysis files.\n"
    "  --nh FILE             NH file (vekonh.dat)\n"
    "  --sh FILE             SH file (vekosh.dat)\n"
    "  --times N             time records per file, 1..288 (3)\n"
    "  --start YYYY-MM-DDTHH:MM  time of the first record (2001-07-14T06:30)\n"
    "  --cadence MINUTES     time step between records, >= 1 (5)\n"
    "  --nehem N --ncsrc N --njh N   header entry-list lengths (1 1 1; njh <= 25)\n"
    "  --iflgmg N            1 adds the extra header line (0)\n"
    "  --nconsrc N (2, <= 24)  --nevcnt N (2, <= 25)  --neosrc N (2, <= 24)\n"
    "                        source and index list lengths of every record\n"
    "  --nconobs N (2) --nesobs N (1) --nevobs N (1)   observation entries, <= 9999\n"
    "                        (the record head holds these counts in four columns;\n"
    "                        the readers take counts up to 20000)\n"
    "  --nmgsta N (3, <= 300) --nsaobs N (1, <= 2000)\n"
    "  --seed N              seed of the field patterns and entries (1)\n"
    "Counts may be negative (down to -99); such a list has no entries.\n"
    "  --help                this text\n";

[[noreturn]] void bad_usage(const std::string& msg) {
  std::fprintf(stderr, "mkvekoin: %s\n(try mkvekoin --help)\n", msg.c_str());
  std::exit(2);
}

bool parse_int(std::string_view s, long long& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_start(std::string_view s, long long& minutes) {
  // YYYY-MM-DDTHH:MM
  if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':') return false;
  long long y, mo, d, h, mi;
  if (!parse_int(s.substr(0, 4), y) || !parse_int(s.substr(5, 2), mo) ||
      !parse_int(s.substr(8, 2), d) || !parse_int(s.substr(11, 2), h) ||
      !parse_int(s.substr(14, 2), mi))
    return false;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(int(y), int(mo)) || h > 23 ||
      h < 0 || mi < 0 || mi > 59)
    return false;
  minutes = days_from_civil(int(y), int(mo), int(d)) * 1440 + h * 60 + mi;
  return true;
}

Options parse_options(int argc, char** argv) {
  Options o;
  parse_start("2001-07-14T06:30", o.start_minutes);
  struct IntOpt {
    const char* name;
    int* target;
    long long lo, hi;
  };
  const IntOpt ints[] = {
      {"times", &o.times, 1, 288},      {"cadence", &o.cadence, 1, 1000000},
      {"nehem", &o.nehem, -99, 999},    {"ncsrc", &o.ncsrc, -99, 999},
      {"njh", &o.njh, -99, 25},         {"iflgmg", &o.iflgmg, -99, 999},
      {"nconsrc", &o.nconsrc, -99, 24}, {"nevcnt", &o.nevcnt, -99, 25},
      {"neosrc", &o.neosrc, -99, 24},   {"nconobs", &o.nconobs, -99, 9999},
      {"nesobs", &o.nesobs, -99, 9999}, {"nevobs", &o.nevobs, -99, 9999},
      {"nmgsta", &o.nmgsta, -99, 300},  {"nsaobs", &o.nsaobs, -99, 2000},
  };
  for (int k = 1; k < argc; ++k) {
    std::string_view arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(0);
    }
    if (arg.substr(0, 2) != "--") bad_usage("unexpected argument '" + std::string(arg) + "'");
    std::string_view name = arg.substr(2), value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      if (k + 1 >= argc) bad_usage("option --" + std::string(name) + " needs a value");
      value = argv[++k];
    }
    const std::string opt = "--" + std::string(name);
    if (name == "nh" || name == "sh") {
      if (value.empty()) bad_usage(opt + " needs a file name");
      (name == "nh" ? o.nh : o.sh) = std::string(value);
      continue;
    }
    if (name == "start") {
      if (!parse_start(value, o.start_minutes))
        bad_usage("bad --start '" + std::string(value) + "' (want YYYY-MM-DDTHH:MM)");
      continue;
    }
    if (name == "seed") {
      auto r = std::from_chars(value.data(), value.data() + value.size(), o.seed);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size())
        bad_usage("bad --seed '" + std::string(value) + "'");
      continue;
    }
    bool found = false;
    for (const auto& io : ints) {
      if (name != io.name) continue;
      long long v;
      if (!parse_int(value, v) || v < io.lo || v > io.hi)
        bad_usage("bad " + opt + " '" + std::string(value) + "' (want " + std::to_string(io.lo) +
                  ".." + std::to_string(io.hi) + ")");
      *io.target = static_cast<int>(v);
      found = true;
    }
    if (!found) bad_usage("unknown option " + opt);
  }
  if (o.nh == o.sh) bad_usage("--nh and --sh name the same file");
  const long long last = o.start_minutes + static_cast<long long>(o.times - 1) * o.cadence;
  if (civil_from_minutes(last).year > 9999) bad_usage("the last record lies beyond year 9999");
  return o;
}

// ---------------------------------------------------------------- fields

/// Values of the 47 gridded blocks of one hemisphere at one time,
/// grid[b][row][col] with b from 0 for block 1.
using Grid = std::vector<double>;
inline std::size_t at(int b, int row, int col) {
  return (static_cast<std::size_t>(b) * nrow + static_cast<std::size_t>(row)) * ncol +
         static_cast<std::size_t>(col);
}

double colat_deg(int row) { return row * 5.0 / 3.0; }
double mlt_hours(int col) { return col * 2.0 / 3.0; }

/// The field model of one hemisphere: fixed spatial patterns for the plain
/// blocks, each scaled by a slow factor in time, and physical patterns for
/// the potential and the precipitation, recomputed for every record.
class Model {
 public:
  Model(std::uint64_t seed, int hemi) : rng_(seed * 0x100000001B3ull + 7919u * (hemi + 1)) {
    const double hemi_scale = hemi == 0 ? 1.0 : 0.8;
    pot_amp_ = rng_.uniform(35e3, 45e3) * hemi_scale;
    pot_phase_ = rng_.uniform(0, 2 * pi);
    shift_amp_ = rng_.uniform(0.3, 0.8);
    shift_phase_ = rng_.uniform(0, 2 * pi);
    oval_colat_ = rng_.uniform(21.75, 22.25) + (hemi == 0 ? 0.0 : 0.25);
    flux_peak_ = rng_.uniform(3e-3, 5e-3) * hemi_scale;
    oval_phase_ = rng_.uniform(0, 2 * pi);
    base_.assign(at(nblock, 0, 0), 0.0);
    for (int b = 0; b < nblock; ++b) {
      // Exponents from -12 to +12 across the blocks; every third block is one-signed.
      const double scale = std::pow(10.0, (b * 7) % 25 - 12) * rng_.uniform(1.0, 9.0);
      const bool positive = b % 3 == 0;
      const double th0 = rng_.uniform(10.0, 30.0);
      const int k = 1 + b % 3;
      const double ph = rng_.uniform(0, 2 * pi);
      const double offset = rng_.uniform(-0.3, 0.3);
      for (int r = 0; r < nrow; ++r) {
        const double s = colat_deg(r) / th0;
        const double g = s * std::exp(1.0 - s);  // 0 at the pole, 1 at th0
        for (int c = 0; c < ncol - 1; ++c) {
          const double wave = std::cos(k * 2 * pi * mlt_hours(c) / 24.0 + ph);
          base_[at(b, r, c)] = positive ? scale * (1.0 + 0.8 * g * wave)
                                        : scale * (offset * (1.0 - g) + g * wave);
        }
        base_[at(b, r, ncol - 1)] = base_[at(b, r, 0)];
      }
      mod_phase_[b] = rng_.uniform(0, 2 * pi);
      mod_period_[b] = rng_.uniform(2.0, 12.0);
    }
  }

  /// Fills all blocks for the time `hours` after the first record.
  void fill(double hours, Grid& g) const {
    for (int b = 0; b < nblock; ++b) {
      const double m = 1.0 + 0.15 * std::sin(2 * pi * hours / mod_period_[b] + mod_phase_[b]);
      for (int k = 0; k < nrow * ncol; ++k) g[at(b, 0, 0) + k] = m * base_[at(b, 0, 0) + k];
    }
    const double amp = pot_amp(hours);
    const double shift = noon_shift(hours);
    const double oval = oval_colat_ + 0.5 * std::sin(2 * pi * hours / 7.0 + oval_phase_);
    for (int r = 0; r < nrow; ++r) {
      const double th = colat_deg(r);
      // Cell centre at 16 degrees: linear inside the polar cap, decaying outside.
      const double prof = th <= 16.0 ? th / 16.0 : std::exp(-(th - 16.0) / 8.0);
      for (int c = 0; c < ncol - 1; ++c) {
        const double mlt = mlt_hours(c);
        const double night = std::cos(2 * pi * mlt / 24.0);  // +1 at midnight, -1 at noon
        g[at(blk_clpot - 1, r, c)] = amp * prof * std::cos(2 * pi * (mlt - 6.0 - shift) / 24.0);
        // The oval lies further from the pole and is brighter on the night side.
        const double centre = oval + 1.5 * night;
        const double q = (th - centre) / 4.0;
        const double bump = std::exp(-q * q);
        g[at(blk_pfeflx - 1, r, c)] = 1e-4 + flux_peak_ * (1.0 + 0.6 * night) * bump;
        g[at(blk_pfekev - 1, r, c)] = 0.5 + 5.0 * (1.0 + 0.4 * night) * bump;
      }
      for (int b : {blk_clpot, blk_pfeflx, blk_pfekev})
        g[at(b - 1, r, ncol - 1)] = g[at(b - 1, r, 0)];
    }
  }

  double pot_amp(double hours) const {
    return pot_amp_ * (1.0 + 0.2 * std::sin(2 * pi * hours / 6.0 + pot_phase_));
  }
  /// Hours by which the noon sign change of the potential is moved.
  double noon_shift(double hours) const {
    return shift_amp_ * std::sin(2 * pi * hours / 5.0 + shift_phase_);
  }
  Rng& rng() { return rng_; }

 private:
  Rng rng_;
  double pot_amp_, pot_phase_, shift_amp_, shift_phase_;
  double oval_colat_, flux_peak_, oval_phase_;
  std::vector<double> base_;
  std::array<double, nblock> mod_phase_{}, mod_period_{};
};

// ---------------------------------------------------------------- header

std::string code8(const char* prefix, int n) {
  char t[16];
  std::snprintf(t, sizeof t, "%s%04d", prefix, n % 10000);
  return t;
}

const char* const codes2[] = {"DM", "SD", "HF", "LD", "IS", "SU", "MG", "BP"};

void write_entry_list(Out& o, Rng& rng, int count, int flags, bool wide_flags, int nvals,
                      const char* prefix) {
  // "(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,4(1x,a1) or 2(3x,a1),i3,i6,i5,2i3,nf5.2)"
  for (int j = 1; j <= count; ++j) {
    o.begin();
    o.i(3, j);
    o.x(1);
    o.a(8, code8(prefix, j));
    o.x(1);
    o.a(2, codes2[j % 8]);
    o.f(6, 1, rng.uniform(45.0, 89.0));
    o.f(6, 1, rng.uniform(-180.0, 180.0));
    o.f(6, 1, rng.uniform(0.0, 3000.0));
    o.i(3, rng.below(50));
    o.x(1);
    o.a(16, "site " + std::to_string(j) + " " + prefix);
    for (int k = 0; k < flags; ++k) {
      o.x(wide_flags ? 3 : 1);
      o.a(1, rng.below(2) ? "Y" : "N");
    }
    o.i(3, rng.below(100));
    o.i(6, 1000 + rng.below(90000));
    o.i(5, rng.below(10000));
    o.i(3, rng.below(24));
    o.i(3, rng.below(60));
    for (int k = 0; k < nvals; ++k) o.f(5, 2, rng.uniform(0.0, 1.0));
    o.end();
  }
}

void write_header(Out& o, const Options& opt, int hemi, Rng& rng) {
  // Line 1: "(A8,I3,8I2,6I4)"
  o.begin();
  o.a(8, hemi == 0 ? "VEKO NH " : "VEKO SH ");
  o.i(3, hemi + 1);                                   // ihsoln
  for (int v : {1, 1, 0, 1, 0, 0, 0, 1}) o.i(2, v);   // ihppem .. nloop
  for (int v : {opt.times, 5, 244, 54, 30, 36}) o.i(4, v);  // numtot mspall mcoef ithmx ithtrns lonmx
  o.end();
  // Colatitude (55) and MLT (37) tables: "(10F6.2)"
  repeated(o, 55, 10, [&](int k) { o.f(6, 2, k * 90.0 / 54.0); });
  repeated(o, 37, 10, [&](int k) { o.f(6, 2, mlt_hours(k)); });
  // Line 12: "(4i3,4f5.2,1x,4f5.2,1x,3f6.1)"
  o.begin();
  for (int v : {opt.iflgmg, opt.nehem, opt.ncsrc, opt.njh}) o.i(3, v);
  for (double v : {0.5, 1.0, 0.25, 2.0}) o.f(5, 2, v);
  o.x(1);
  for (double v : {0.1, 0.2, 0.3, 0.4}) o.f(5, 2, v);
  o.x(1);
  for (double v : {40.0, 90.0, 1.5}) o.f(6, 1, v);
  o.end();
  if (opt.iflgmg == 1) {
    // Line 13: "(i3,i6,3i3,i3,i5,1x,a16,1x,a40)"
    o.begin();
    o.i(3, 1);
    o.i(6, 12345);
    for (int v : {3, 2, 1, 0}) o.i(3, v);
    o.i(5, 2001);
    o.x(1);
    o.a(16, "magnetometers");
    o.x(1);
    o.a(40, "ground magnetic data, baseline removed");
    o.end();
  }
  write_entry_list(o, rng, opt.nehem, 4, false, 10, "HEM");
  write_entry_list(o, rng, opt.ncsrc, 4, false, 16, "SRC");
  write_entry_list(o, rng, opt.njh, 2, true, 6, "SAT");
  // Text block: 24 free lines, one empty and one longer than 130 columns.
  for (int k = 1; k <= 24; ++k) {
    o.begin();
    if (k == 1) {
      o.text(hemi == 0 ? " VEKO analysis, northern hemisphere" : " VEKO analysis, southern hemisphere");
    } else if (k == 12) {
      // empty line
    } else if (k == 20) {
      for (int r = 0; r < 14; ++r) o.text(" 0123456789");
    } else {
      o.text(" note " + std::to_string(k) + ": example input written by mkvekoin");
    }
    o.end();
  }
}

// ---------------------------------------------------------------- records

const char* const types1[] = {"R", "M", "G", "H", "S"};

/// Source list "(5(1X,A1,1X,A2,2F6.1))".
void write_source_list(Out& o, Rng& rng, int count) {
  repeated(o, count, 5, [&](int j) {
    o.x(1);
    o.a(1, types1[j % 5]);
    o.x(1);
    o.a(2, codes2[j % 8]);
    o.f(6, 1, rng.uniform(1.0, 50.0));
    o.f(6, 1, rng.uniform(-99.0, 99.0));
  });
}

/// Index list "(20I5)" of count+1 pairs: the entries of each source, then all.
void write_index_list(Out& o, int count, int entries) {
  const int n = std::max(entries, 0);
  const int pairs = std::max(count + 1, 0);
  repeated(o, 2 * pairs, 20, [&](int k) {
    const int j = k / 2 + 1;
    int first = 1, last = n;
    if (j <= count) {
      first = 1 + (j - 1) * n / count;
      last = j * n / count;
    }
    o.i(5, k % 2 == 0 ? first : last);
  });
}

void write_params(Out& o, Rng& rng, const Model& m, double hours) {
  auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
  // Line 1: "(F6.0,3F6.1,6F7.1,I3)" vsw bx by bz, four more, dst, one more, isw
  o.begin();
  o.f(6, 0, std::round(u(350, 650)));
  for (int k = 0; k < 3; ++k) o.f(6, 1, u(-10, 10));
  o.f(7, 1, u(0, 30));
  o.f(7, 1, u(1, 20));
  o.f(7, 1, u(-500, 500));
  o.f(7, 1, u(0, 360));
  o.f(7, 1, u(-80, 0));  // dst
  o.f(7, 1, u(100, 200));
  o.i(3, 1);
  o.end();
  // Line 2: "(4f6.1,3f5.1)" eqb0, two more, hp, three more
  o.begin();
  o.f(6, 1, u(55, 65));
  o.f(6, 1, u(0, 90));
  o.f(6, 1, u(-30, 30));
  o.f(6, 1, u(10, 80));  // hp, GW
  for (int k = 0; k < 3; ++k) o.f(5, 1, u(0, 10));
  o.end();
  // Line 3: "(4f7.1)" currents in MA
  o.begin();
  for (int k = 0; k < 4; ++k) o.f(7, 1, u(0.5, 5.0));
  o.end();
  // Line 4: "(7f6.1,3f7.1)"; value 4 is the potential drop in kV
  o.begin();
  for (int k = 0; k < 3; ++k) o.f(6, 1, u(-20, 20));
  o.f(6, 1, 2.0 * m.pot_amp(hours) / 1000.0);
  for (int k = 0; k < 3; ++k) o.f(6, 1, u(-50, 50));
  for (int k = 0; k < 3; ++k) o.f(7, 1, u(-100, 100));
  o.end();
  // Line 5: "(7f6.2)" colatitudes in degrees
  o.begin();
  for (int k = 0; k < 7; ++k) o.f(6, 2, u(10, 35));
  o.end();
  // Line 6: "(6f7.1)"
  o.begin();
  for (int k = 0; k < 6; ++k) o.f(7, 1, u(-99, 99));
  o.end();
  // Line 7: "(8f6.2)"
  o.begin();
  for (int k = 0; k < 8; ++k) o.f(6, 2, u(-9, 9));
  o.end();
}

/// A value of varied magnitude and sign for an E field.
double evalue(Rng& rng) {
  const double mag = std::pow(10.0, rng.uniform(-9.0, 9.0));
  return rng.below(3) == 0 ? -mag : mag;
}

void write_observations(Out& o, Rng& rng, const Options& opt, int ntime) {
  auto u = [&](double lo, double hi) { return rng.uniform(lo, hi); };
  for (int j = 1; j <= opt.nconobs; ++j) {
    // "(A8,I10,8F7.2,F8.3,3E12.4)" then "(8x,3f7.2,f8.3,3f7.2,f8.3,4e12.4)"
    o.begin();
    o.a(8, code8("CON", j));
    o.i(10, 100000 * ntime + j);
    o.f(7, 2, u(50, 89));
    o.f(7, 2, u(-180, 180));
    for (int k = 0; k < 6; ++k) o.f(7, 2, u(-999, 999));
    o.f(8, 3, u(-99, 99));
    for (int k = 0; k < 3; ++k) o.e(12, 4, evalue(rng));
    o.end();
    o.begin();
    o.x(8);
    for (int h = 0; h < 2; ++h) {
      for (int k = 0; k < 3; ++k) o.f(7, 2, u(-999, 999));
      o.f(8, 3, u(-999, 999));
    }
    for (int k = 0; k < 4; ++k) o.e(12, 4, evalue(rng));
    o.end();
  }
  for (int j = 1; j <= opt.nesobs; ++j) {
    // "(A8,I10,8F7.2,2E12.4)"
    o.begin();
    o.a(8, code8("ES", j));
    o.i(10, 200000 + j);
    for (int k = 0; k < 8; ++k) o.f(7, 2, u(-999, 999));
    for (int k = 0; k < 2; ++k) o.e(12, 4, evalue(rng));
    o.end();
  }
  for (int j = 1; j <= opt.nevobs; ++j) {
    // "(A8,I10,10F7.2,4E12.4)"
    o.begin();
    o.a(8, code8("EV", j));
    o.i(10, 300000 + j);
    for (int k = 0; k < 10; ++k) o.f(7, 2, u(-999, 999));
    for (int k = 0; k < 4; ++k) o.e(12, 4, evalue(rng));
    o.end();
  }
  for (int j = 1; j <= opt.nmgsta; ++j) {
    // "(A8,4F7.2,3(3F7.0,2E12.4))"; a short name keeps its trailing blanks
    o.begin();
    o.a(8, j % 2 ? code8("M", j) : "ABC");
    o.f(7, 2, u(50, 89));
    o.f(7, 2, u(0, 24));
    o.f(7, 2, u(-180, 180));
    o.f(7, 2, u(-90, 90));
    for (int g = 0; g < 3; ++g) {
      for (int k = 0; k < 3; ++k) o.f(7, 0, std::round(u(-2000, 2000)));
      for (int k = 0; k < 2; ++k) o.e(12, 4, evalue(rng));
    }
    o.end();
  }
  for (int j = 1; j <= opt.nsaobs; ++j) {
    // "(A8,I10,4F7.2,8F9.2,4E12.4)"
    o.begin();
    o.a(8, code8("SA", j));
    o.i(10, 400000 + j);
    for (int k = 0; k < 4; ++k) o.f(7, 2, u(-999, 999));
    for (int k = 0; k < 8; ++k) o.f(9, 2, u(-99999, 99999));
    for (int k = 0; k < 4; ++k) o.e(12, 4, evalue(rng));
    o.end();
  }
}

void write_grid(Out& o, const Grid& g, double hours) {
  // Row values: two reads of 31 values with "(10E12.5)".
  repeated(o, nrow, 10, [&](int r) { o.e(12, 5, std::sin(colat_deg(r) * pi / 180.0)); });
  repeated(o, nrow, 10, [&](int r) {
    o.e(12, 5, -2.5e-3 * std::cos(colat_deg(r) * pi / 90.0) * (1.0 + 0.01 * hours));
  });
  for (int r = 0; r < nrow; ++r) {
    // Row head "(i3,f7.2)": the row index and its colatitude.
    o.begin();
    o.i(3, r);
    o.f(7, 2, colat_deg(r));
    o.end();
    for (int b = 0; b < nblock; ++b) {
      const double* v = &g[at(b, r, 0)];
      repeated(o, ncol, 10, [&](int c) { o.e(12, 4, v[c]); });
    }
  }
}

void write_record(Out& o, const Options& opt, Model& m, Grid& g, int k) {
  Rng& rng = m.rng();
  const int ntime = k + 1;
  const long long minutes = opt.start_minutes + static_cast<long long>(k) * opt.cadence;
  const Civil t = civil_from_minutes(minutes);
  const double hours = static_cast<double>(minutes - opt.start_minutes) / 60.0;
  // Head "(I4,I5,4I3,5I4)"
  o.begin();
  o.i(4, ntime);
  o.i(5, t.year);
  for (int v : {t.month, t.day, t.hour, t.minute}) o.i(3, v);
  for (int v : {opt.nconobs, opt.nesobs, opt.nevobs, opt.nmgsta, opt.nsaobs}) o.i(4, v);
  o.end();
  // Counts "(5I5)": nconsrc nescnt nevcnt neosrc2 neosrc
  o.begin();
  for (int v : {opt.nconsrc, opt.nesobs, opt.nevcnt, opt.neosrc, opt.neosrc}) o.i(5, v);
  o.end();
  write_source_list(o, rng, opt.nconsrc);
  write_index_list(o, opt.nconsrc, opt.nconobs);
  write_source_list(o, rng, opt.nevcnt);
  // Satmobs source list "(5(3X,A2,2F6.1))"
  repeated(o, opt.njh, 5, [&](int j) {
    o.x(3);
    o.a(2, codes2[(j + 3) % 8]);
    o.f(6, 1, rng.uniform(1.0, 50.0));
    o.f(6, 1, rng.uniform(-99.0, 99.0));
  });
  write_index_list(o, opt.neosrc, std::max(opt.nesobs, 0) + std::max(opt.nevobs, 0));
  write_params(o, rng, m, hours);
  write_observations(o, rng, opt, ntime);
  m.fill(hours, g);
  write_grid(o, g, hours);
}

bool write_file(const std::string& path, const Options& opt, int hemi) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "mkvekoin: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = true;
  {
    Out o(f);
    Model m(opt.seed, hemi);
    Grid g(at(nblock, 0, 0));
    write_header(o, opt, hemi, m.rng());
    for (int k = 0; k < opt.times; ++k) write_record(o, opt, m, g, k);
    o.flush();
    ok = !o.failed();
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "mkvekoin: error writing %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse_options(argc, argv);
  if (!write_file(opt.nh, opt, 0)) return 1;
  if (!write_file(opt.sh, opt, 1)) return 1;
  return 0;
}
