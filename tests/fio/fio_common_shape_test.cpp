// Fields of the common shape and long mantissas: every kernel of the run
// converter against the general reader, over the whole shape and at the edge
// of readable memory; the inline real parser against the general one where a
// mantissa has more digits than a double holds exactly.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fio/fio_common_shape.hpp"
#include "fio/fio_fields.hpp"
#include "fio/fio_run_kernels.hpp"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A field « s0.ddddE±dd» of the common shape.
std::string shape_field(char sign, int mant, int ex) {
  std::string f = " s0.ddddE+dd";
  f[1] = sign;
  for (int k = 7, m = mant; k >= 4; --k, m /= 10) f[static_cast<std::size_t>(k)] = static_cast<char>('0' + m % 10);
  f[9] = ex < 0 ? '-' : '+';
  f[10] = static_cast<char>('0' + (ex < 0 ? -ex : ex) / 10);
  f[11] = static_cast<char>('0' + (ex < 0 ? -ex : ex) % 10);
  return f;
}

// Fields of the shape, converted ten at a time by each kernel, give the bits
// the general reader gives: every mantissa at every exponent from -26 to 26
// (every scale with an exact power of ten and a few beyond), and a spread of
// mantissas at every exponent, with each sign.
TEST(CommonShape, FieldsOfTheShapeConvertAsTheGeneralReaderDoes) {
  std::vector<std::string> fields;
  for (int mant = 0; mant <= 9999; ++mant) {
    for (const char sign : {' ', '+', '-'}) {
      if (sign != ' ' && mant % 7 != 0) continue;
      const bool spread = mant % 97 == 0;
      for (int ex = spread ? -99 : -26; ex <= (spread ? 99 : 26); ++ex) fields.push_back(shape_field(sign, mant, ex));
    }
  }
  std::vector<double> expected(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k)
    ASSERT_EQ(fio::detail::parse_real_general(fields[k], 4, expected[k]), 0) << fields[k];
  for (const auto& [name, kernel] : testsupport::run_kernels()) {
    std::vector<double> got(10);
    for (std::size_t at = 0; at < fields.size(); at += 10) {
      const std::size_t m = std::min<std::size_t>(10, fields.size() - at);
      std::string line;
      for (std::size_t k = 0; k < m; ++k) line += fields[at + k];
      line += '\n';
      std::fill(got.begin(), got.end(), -7.5);
      ASSERT_EQ(kernel(line.data(), line.size(), m, got.data()), m) << name << " «" << line << "»";
      for (std::size_t k = 0; k < m; ++k)
        ASSERT_TRUE(same_bits(got[k], expected[at + k])) << name << " «" << fields[at + k] << "» gave " << got[k];
    }
  }
}

// Memory that ends at an unreadable page: `size` bytes placed right before it.
class GuardedText {
 public:
  GuardedText() {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* p = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<char*>(p);
    if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) {
      ::munmap(base_, 2 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedText() {
    if (base_) ::munmap(base_, 2 * page_);
  }
  bool ok() const { return base_ != nullptr; }
  // Copies `text` so that its last byte is the last readable one.
  const char* place(const std::string& text) {
    char* at = base_ + page_ - text.size();
    std::memcpy(at, text.data(), text.size());
    return at;
  }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

// A kernel reads no byte beyond the `avail` it is given: runs of every length
// up to 13 fields, each followed by 0 to 40 bytes, end at an unreadable page.
// A load past the end stops the test program with a fault.
TEST(CommonShape, KernelsReadNothingBeyondTheBytesGiven) {
  GuardedText mem;
  ASSERT_TRUE(mem.ok()) << "mmap or mprotect failed";
  const std::string fields[] = {"  0.5045E-11", " -0.1234E+02", " +0.9999E+99", "  0.0001E-05"};
  for (const auto& [name, kernel] : testsupport::run_kernels()) {
    for (std::size_t m = 0; m <= 13; ++m) {
      for (std::size_t tail = 0; tail <= 40; ++tail) {
        std::string text;
        for (std::size_t k = 0; k < m; ++k) text += fields[k % 4];
        text += std::string(tail, '\n');
        const char* p = mem.place(text);
        std::vector<double> got(m + 1, -7.5), want(m + 1, -7.5);
        // Asked for every field and for one more than the text holds whole.
        for (const std::size_t ask : {m, std::min(m + 1, text.size() / 12)}) {
          const std::size_t n = kernel(p, text.size(), ask, got.data());
          std::size_t k = 0;
          while (k < ask && fio::detail::parse_real_e12(text.data() + 12 * k, want[k])) ++k;
          ASSERT_EQ(n, k) << name << " m=" << m << " tail=" << tail;
          ASSERT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(double)), 0) << name;
        }
      }
    }
  }
}

// Mantissas of 16 and 17 digits hold more than a double's 53 bits: the inline
// parser must leave them to the general one, which rounds once, correctly.
// The table's fields are among those that a double rounding (the digits to a
// double, then the scale) gets wrong.
TEST(FieldParser, LongMantissasRoundOnce) {
  const char* fields[] = {
      "95142426273599.37",      "9474996311614687E+01",    "91943443.06190379",
      "7.9334078207170746",     "8.7602972349488040",      "43089573965284.356",
      "  -9007199254740993",    " 0.12345678901234567E+05", "1234567890123456",
      "12345678901234567D-03",  "-0.9999999999999999E-01",  "4503599627370497.5",
  };
  for (const char* f : fields) {
    const std::string field(f);
    double fast = -7, general = -8;
    ASSERT_EQ(fio::detail::parse_real_field(field, 0, fast), 0) << field;
    ASSERT_EQ(fio::detail::parse_real_general(field, 0, general), 0) << field;
    std::string c_form = field;
    for (char& ch : c_form)
      if (ch == 'D') ch = 'E';
    const double exact = std::strtod(c_form.c_str(), nullptr);
    EXPECT_TRUE(same_bits(fast, exact)) << "«" << field << "» inline " << fast << " exact " << exact;
    EXPECT_TRUE(same_bits(general, exact)) << "«" << field << "» general " << general << " exact " << exact;
  }
  // And at random: 16 or 17 digits, a point anywhere or none, an exponent or none.
  std::mt19937_64 rng(16);
  std::uniform_int_distribution<int> digit(0, 9), len(16, 17), ex(-30, 30), coin(0, 2);
  for (int i = 0; i < 100000; ++i) {
    const int n = len(rng);
    std::string field = coin(rng) == 0 ? "-" : "";
    const int point = std::uniform_int_distribution<int>(0, n)(rng);
    for (int k = 0; k < n; ++k) {
      if (k == point && coin(rng) != 0) field += '.';
      field += static_cast<char>('0' + (k == 0 ? 1 + digit(rng) % 9 : digit(rng)));
    }
    if (coin(rng) != 0) {
      field += 'E';
      field += std::to_string(ex(rng));
    }
    double fast = -7;
    ASSERT_EQ(fio::detail::parse_real_field(field, 0, fast), 0) << field;
    const double exact = std::strtod(field.c_str(), nullptr);
    ASSERT_TRUE(same_bits(fast, exact)) << "«" << field << "» gave " << fast << " exact " << exact;
  }
}

}  // namespace
