#include "fio/fio_common_shape.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

#ifdef VEKO_E12_AVX2
#include <immintrin.h>
#endif

namespace fio::detail {

std::size_t convert_e12_run_portable(const char* p, std::size_t /*avail*/, std::size_t m, double* out) {
  std::size_t j = 0;
  while (j < m && parse_real_e12(p + 12 * j, out[j])) ++j;
  return j;
}

#ifdef VEKO_E12_AVX2
namespace {

using namespace common_shape;

// One 32-byte load holds two fields, in bytes 0-23 (columns 0-11 and 12-23);
// bytes 24-31 are not looked at. Four fields take two loads, 24 bytes apart.
constexpr std::size_t load_bytes = 32;
constexpr std::size_t load_columns = 2 * width;

constexpr char column_of(std::size_t k) { return columns[k % width]; }

// What each byte of a load may hold, from the lowest to the highest character.
// A sign column's range holds other characters too: which of them it holds is
// checked apart, four fields at a time.
constexpr unsigned char lowest_of(char c) {
  return c == 'd' ? '0' : c == 's' ? sign_set.first : c == 'x' ? exp_sign_set.first : static_cast<unsigned char>(c);
}
constexpr unsigned char highest_of(char c) {
  return c == 'd'   ? '9'
         : c == 's' ? static_cast<unsigned char>(sign_set.first + sign_set.span)
         : c == 'x' ? static_cast<unsigned char>(exp_sign_set.first + exp_sign_set.span)
                    : static_cast<unsigned char>(c);
}

// Decoding: digit pairs to two-digit numbers in 16-bit lanes, those to the
// mantissa and the exponent in 32-bit lanes.
static_assert(mantissa % 4 == 0 && exponent % 2 == 0 && mantissa / 4 != exponent / 4,
              "the mantissa's pairs share a 32-bit lane, the exponent's pair has one of its own");
constexpr int mantissa_lane(std::size_t field) { return static_cast<int>((width * field + mantissa) / 4); }
constexpr int exponent_lane(std::size_t field) { return static_cast<int>((width * field + exponent) / 4); }

struct alignas(32) Tables {
  std::array<unsigned char, load_bytes> lowest{}, highest{}, zero_char{};
  std::array<signed char, load_bytes> pair_weights{}, sign_pick{};
  std::array<std::int16_t, load_bytes / 2> quad_weights{};
  std::array<int, 8> number_order{}, sign_order{};
  // 10^(2^b) for the bits b of a scale's magnitude (up to 22: five bits).
  std::array<double, 4> pow_bit[5]{};
  std::array<double, 4> one{}, sign_bit{};
  // Four-lane constants: each character a sign column may hold, '-', the
  // mantissa's digits after the point, the first scale beyond the exact powers.
  std::array<std::array<int, 4>, signs.size()> sign_char{};
  std::array<std::array<int, 4>, exp_signs.size()> exp_sign_char{};
  std::array<int, 4> minus{}, after_point{}, beyond_exact{};
};

constexpr Tables make_tables() {
  Tables t;
  for (std::size_t k = 0; k < load_bytes; ++k) {
    const char c = column_of(k);
    const bool used = k < load_columns;
    t.lowest[k] = used ? lowest_of(c) : 0;
    t.highest[k] = used ? highest_of(c) : 255;
    t.zero_char[k] = '0';
    t.pair_weights[k] = static_cast<signed char>(used && c == 'd' ? (k % width % 2 == 0 ? 10 : 1) : 0);
  }
  for (std::size_t lane = 0; lane < load_columns / 2; ++lane) {
    const std::size_t col = 2 * lane % width;
    t.quad_weights[lane] =
        static_cast<std::int16_t>(col == mantissa ? 100 : col == mantissa + 2 || col == exponent ? 1 : 0);
  }
  // The sign characters of both fields, each moved into a 32-bit lane of its
  // own 16-byte half (a byte shuffle stays within its half), in the order
  // sign 0, exponent sign 0, sign 1, exponent sign 1.
  const std::size_t source[4] = {sign, exp_sign, width + sign, width + exp_sign};
  int lane_of[4] = {};
  bool taken[8] = {};
  for (int s = 0; s < 4; ++s) {
    int lane = static_cast<int>(source[s] / 16) * 4;
    while (taken[lane]) ++lane;
    taken[lane] = true;
    lane_of[s] = lane;
  }
  for (auto& b : t.sign_pick) b = static_cast<signed char>(0x80);
  for (int s = 0; s < 4; ++s)
    t.sign_pick[static_cast<std::size_t>(4 * lane_of[s])] = static_cast<signed char>(source[s] % 16);
  // Both vectors are brought to the order field 0, field 1 of the first part
  // (mantissa, sign), then of the second (exponent, exponent sign).
  t.number_order = {mantissa_lane(0), mantissa_lane(1), exponent_lane(0), exponent_lane(1), 0, 0, 0, 0};
  t.sign_order = {lane_of[0], lane_of[2], lane_of[1], lane_of[3], 0, 0, 0, 0};
  for (int b = 0; b < 5; ++b) {
    const double p = exact_pow10[1 << b];
    t.pow_bit[b] = {p, p, p, p};
  }
  t.one = {1.0, 1.0, 1.0, 1.0};
  t.sign_bit = {-0.0, -0.0, -0.0, -0.0};
  for (std::size_t k = 0; k < signs.size(); ++k) t.sign_char[k].fill(signs[k]);
  for (std::size_t k = 0; k < exp_signs.size(); ++k) t.exp_sign_char[k].fill(exp_signs[k]);
  t.minus.fill('-');
  t.after_point.fill(mantissa_digits);
  t.beyond_exact.fill(max_exact_scale + 1);
  return t;
}
constexpr Tables tables = make_tables();
static_assert((1 << 5) > max_exact_scale && (1 << 4) <= max_exact_scale, "five bits span the exact scales");

constexpr std::array<std::array<std::int64_t, 4>, 5> store_masks = {
    {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}, {-1, -1, -1, -1}}};

template <class T>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_table(const T& a) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(a.data()));
}

// Columns of a load whose byte lies in the range the template allows there:
// bit k for byte k.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t columns_in_range(__m256i v) {
  // Saturating differences: both are 0 exactly when lowest <= v <= highest.
  const __m256i outside = _mm256_or_si256(_mm256_subs_epu8(load_table(tables.lowest), v),
                                          _mm256_subs_epu8(v, load_table(tables.highest)));
  const auto ok = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(outside, _mm256_setzero_si256())));
  return ok & ((std::uint64_t{1} << load_columns) - 1);
}

// Mantissas and exponents of the two fields of a load: 32-bit lanes 0, 1 the
// mantissas, 2, 3 the exponents.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i numbers(__m256i v) {
  const __m256i digits = _mm256_sub_epi8(v, load_table(tables.zero_char));
  const __m256i n = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, load_table(tables.pair_weights)),
                                      load_table(tables.quad_weights));
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(n, load_table(tables.number_order)));
}

// The sign characters of the two fields of a load: 32-bit lanes 0, 1 the
// mantissas' signs, 2, 3 the exponents'.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i sign_chars(__m256i v) {
  const __m256i s = _mm256_shuffle_epi8(v, load_table(tables.sign_pick));
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(s, load_table(tables.sign_order)));
}

template <std::size_t N>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i lanes(const std::array<int, N>& a) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(a.data()));
}

// Lanes of `chars` that hold one of the characters `set` gives, four lanes each.
template <std::size_t N>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i one_of(__m128i chars,
                                                                  const std::array<std::array<int, 4>, N>& set) {
  __m128i in = _mm_cmpeq_epi32(chars, lanes(set[0]));
  for (std::size_t k = 1; k < N; ++k) in = _mm_or_si128(in, _mm_cmpeq_epi32(chars, lanes(set[k])));
  return in;
}

// 10^magnitude for four magnitudes 0..22, the product of 10^(2^b) over the set
// bits b: every partial product is an exact power of ten, so the result is exact.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d powers_of_ten(__m128i magnitude) {
  const __m256i m = _mm256_cvtepu32_epi64(magnitude);
  const __m256d one = _mm256_load_pd(tables.one.data());
  __m256d f[5];
  for (int b = 0; b < 5; ++b) {
    // Bit b moved to the top of each lane, where blendv looks.
    const __m256d has = _mm256_castsi256_pd(_mm256_slli_epi64(m, 63 - b));
    f[b] = _mm256_blendv_pd(one, _mm256_load_pd(tables.pow_bit[b].data()), has);
  }
  // A tree of products, short for the processor's pipeline.
  return _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(f[0], f[1]), _mm256_mul_pd(f[2], f[3])), f[4]);
}

// All bits set in the lanes of a 32-bit mask, widened to four 64-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d wide(__m128i mask) {
  return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(mask));
}

}  // namespace

[[gnu::target("avx2")]] std::size_t convert_e12_run_avx2(const char* p, std::size_t avail, std::size_t m,
                                                        double* out) {
  std::size_t j = 0;
  while (j < m) {
    const std::size_t r = std::min<std::size_t>(m - j, 4);  // fields of this step
    const char* q = p + width * j;
    // One load for up to two fields, a second 24 bytes on for more: every byte
    // of both lies within the `avail` bytes that may be read.
    if (width * j + (r > 2 ? load_columns : 0) + load_bytes > avail) break;
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i vb = r > 2 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + load_columns)) : va;

    const __m128i na = numbers(va), nb = numbers(vb), sa = sign_chars(va), sb = sign_chars(vb);
    const __m128i mant = _mm_unpacklo_epi64(na, nb), ex = _mm_unpackhi_epi64(na, nb);
    const __m128i sgn = _mm_unpacklo_epi64(sa, sb), esgn = _mm_unpackhi_epi64(sa, sb);
    const __m128i neg = _mm_cmpeq_epi32(sgn, lanes(tables.minus));
    const __m128i eneg = _mm_cmpeq_epi32(esgn, lanes(tables.minus));
    // Scale ±exponent - 4, and the fields whose scale is within the exact powers.
    const __m128i scale = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(ex, eneg), eneg), lanes(tables.after_point));
    const __m128i magnitude = _mm_abs_epi32(scale);
    const __m128i exact = _mm_cmplt_epi32(magnitude, lanes(tables.beyond_exact));

    // The leading fields with every column in range and sign characters allowed.
    const std::uint64_t in_range = columns_in_range(va) | columns_in_range(vb) << load_columns;
    const auto signs_ok = static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(one_of(sgn, tables.sign_char), one_of(esgn, tables.exp_sign_char)))));
    const std::size_t v = std::min({r, static_cast<std::size_t>(std::countr_one(in_range)) / width,
                                    static_cast<std::size_t>(std::countr_one(signs_ok))});
    if (v == 0) return j;

    const unsigned taken = (1u << v) - 1;
    if ((static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(exact))) & taken) != taken) {
      // A scale beyond the exact powers: these fields take the exact conversion.
      for (std::size_t k = 0; k < v; ++k) parse_real_e12(q + width * k, out[j + k]);
    } else {
      // The mantissa times 10^scale, or over 10^-scale, with the field's sign:
      // what the general reader computes, bit for bit.
      const __m256d power = powers_of_ten(magnitude);
      const __m256d mantissa_value = _mm256_cvtepi32_pd(mant);
      const __m256d magnitude_value = _mm256_blendv_pd(_mm256_mul_pd(mantissa_value, power),
                                                       _mm256_div_pd(mantissa_value, power),
                                                       wide(_mm_cmplt_epi32(scale, _mm_setzero_si128())));
      const __m256d value = _mm256_xor_pd(magnitude_value, _mm256_and_pd(wide(neg), _mm256_load_pd(tables.sign_bit.data())));
      if (v == 4)
        _mm256_storeu_pd(out + j, value);
      else
        _mm256_maskstore_pd(out + j, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(store_masks[v].data())),
                            value);
    }
    j += v;
    if (v < r) return j;
  }
  // Too near the end of the bytes that may be read for whole loads.
  while (j < m && parse_real_e12(p + width * j, out[j])) ++j;
  return j;
}
#endif

bool avx2_available() {
#ifdef VEKO_E12_AVX2
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

RunKernelKind best_run_kernel() { return avx2_available() ? RunKernelKind::avx2 : RunKernelKind::portable; }

namespace {
std::size_t convert_none(const char*, std::size_t, std::size_t, double*) { return 0; }

RunKernel kernel_of(RunKernelKind kind) {
  switch (kind) {
    case RunKernelKind::none: return convert_none;
    case RunKernelKind::portable: break;
    case RunKernelKind::avx2:
#ifdef VEKO_E12_AVX2
      if (avx2_available()) return convert_e12_run_avx2;
#endif
      break;
  }
  return convert_e12_run_portable;
}

std::size_t convert_first(const char* p, std::size_t avail, std::size_t m, double* out);
}  // namespace

std::atomic<RunKernel> current_run_kernel{convert_first};

namespace {
std::once_flag kernel_chosen;

// The first conversion chooses the kernel for all later ones, once however many
// threads convert at the same time; a kernel set by use_run_kernel before stays.
std::size_t convert_first(const char* p, std::size_t avail, std::size_t m, double* out) {
  std::call_once(kernel_chosen, [] {
    RunKernel unset = convert_first;
    current_run_kernel.compare_exchange_strong(unset, kernel_of(best_run_kernel()));
  });
  return current_run_kernel.load(std::memory_order_relaxed)(p, avail, m, out);
}
}  // namespace

void use_run_kernel(RunKernelKind kind) { current_run_kernel.store(kernel_of(kind), std::memory_order_relaxed); }

}  // namespace fio::detail
