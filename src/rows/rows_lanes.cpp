// A batch's rows in AVX2's lanes, a sample a vector: its four numbers' millionths rounded in
// double arithmetic, exactly; their twelve digits each made by products in 16-bit lanes, three
// digits at a time; and each number's text, sign, point and blanks put in place by one byte
// shuffle chosen by its sign and its count of whole digits. Built with AVX2's instructions for
// the whole file (CMakeLists.txt), and called only on a processor that has them.
//
// Nothing else here may reach the rest of the program (see numtext_lanes.cpp): the samples left
// to the scalar text are written by rows.cpp, and the tests check that this build defines
// nothing but write_rows.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows.hpp"

namespace rows_detail::lanes_256 {

namespace {

static_assert(sample_batch::numbers_per_sample == 4,
              "a sample's numbers, t, value, spectral_freq and arg_freq, fill one vector");

// The lanes write the numbers whose magnitude is below this: their whole part, rounded, has at
// most six digits, and a sign, the digits, the point, six decimals and two blanks fill 16 bytes,
// one half of a vector. The rest (and NaNs) go to the scalar text.
constexpr double lanes_below = 999999.5;

// The longest rows the lanes write: numbers of at most 14 bytes, with their blanks and line end.
constexpr std::ptrdiff_t d_row_most = 14 + 1 + 14 + 1;
constexpr std::ptrdiff_t f_row_most = 14 + 1 + 14 + 1 + 14 + 2;

// A number's 16 bytes as digits_of and the filling leave them, four groups of three digits each
// followed by a byte of the rest of the text: its whole part's upper and lower three digits, a
// '-', its millis, a point, its micros, and its two blanks (the second only f.out's last number
// keeps). Where each byte of "-dddddd.dddddd" and the blanks lies in them:
constexpr std::uint8_t text_at[16] = {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 11, 15};
constexpr std::uint8_t no_byte = 0x80;  // a shuffle leaves 0

// The shuffle that makes a number's text from its 16 bytes, for each count of leading zeros of
// its six whole digits (0 to 5) and sign (2 z + negative): the first significant digit, or the
// '-' then that digit, comes first.
struct text_shuffles {
  alignas(16) std::uint8_t at[12][16];
};

constexpr text_shuffles shuffles = [] {
  text_shuffles t{};
  for (int z = 0; z < 6; ++z) {
    for (int negative = 0; negative < 2; ++negative) {
      std::uint8_t* s = t.at[2 * z + negative];
      for (int j = 0; j < 16; ++j) {
        const int from = negative != 0 ? (j == 0 ? 0 : z + j) : z + 1 + j;
        s[j] = from < 16 ? text_at[from] : no_byte;
      }
    }
  }
  return t;
}();

// The steps' constants as whole vectors in memory, reached through a pointer the compiler cannot
// see through. It cannot make them itself, then, and as the rows' stores might change them for
// all it knows, it takes each from memory as an operand where it is used: a constant of its own
// it would broadcast into a register first, one instruction more at each use, as the steps need
// more constants than AVX2 has registers (bench/RESULTS.md, "Rows' constants from memory").
struct lane_constants {
  __m256d million, inverse_3, nudge_3, inverse_6, nudge_6, thousand, two_16, two_52, half, below,
      ten, hundred, e3, e4, e5;
  __m256i by_656, by_100, by_6554, by_10, adds;
};

const lane_constants* constants() {
  static const lane_constants c = {_mm256_set1_pd(1e6),     _mm256_set1_pd(1e-3),
                                   _mm256_set1_pd(0x1p-11), _mm256_set1_pd(1e-6),
                                   _mm256_set1_pd(0x1p-21), _mm256_set1_pd(1000.0),
                                   _mm256_set1_pd(0x1p16),  _mm256_set1_pd(0x1p52),
                                   _mm256_set1_pd(0.5),     _mm256_set1_pd(lanes_below),
                                   _mm256_set1_pd(10.0),    _mm256_set1_pd(100.0),
                                   _mm256_set1_pd(1e3),     _mm256_set1_pd(1e4),
                                   _mm256_set1_pd(1e5),     _mm256_set1_epi16(656),
                                   _mm256_set1_epi16(100),  _mm256_set1_epi16(6554),
                                   _mm256_set1_epi16(10),   _mm256_setr_epi64x(9, 9, 9, 10)};
  const lane_constants* p = &c;
  __asm__("" : "+r"(p));
  return p;
}

// What turns two numbers' digit values, one number a half, into their text's bytes: '0' added
// to each digit (an OR, as the values are below 16), and in the byte after each group the '-',
// the point and the two blanks, of t and spectral_freq, or of value and arg_freq.
__m256i filling(char t_blank, char s_blank, char s_second) {
  return _mm256_setr_epi8('0', '0', '0', '-', '0', '0', '0', '.', '0', '0', '0', t_blank, '0', '0',
                          '0', ' ', '0', '0', '0', '-', '0', '0', '0', '.', '0', '0', '0', s_blank,
                          '0', '0', '0', s_second);
}

// Three digits from a 16-bit lane below 1000, as products and shifts: the high half of g 656
// is g / 100 rounded down for every g below 1000, and that of r 6554 is r / 10 for every r below
// 100 (checked below for each).
constexpr bool hundreds_exact = [] {
  for (std::uint32_t g = 0; g < 1000; ++g) {
    if ((g * 656) >> 16 != g / 100) return false;
  }
  for (std::uint32_t r = 0; r < 100; ++r) {
    if ((r * 6554) >> 16 != r / 10) return false;
  }
  return true;
}();
static_assert(hundreds_exact);

// The digits of sixteen three-digit groups, a group a 16-bit lane, as two vectors of their
// digit values, a group a 32-bit lane, its three digits in its first three bytes: the groups of
// lanes 0 to 3 and 8 to 11 in the first, the rest in the second.
struct group_digits {
  __m256i first, second;
};

group_digits digits_of(__m256i groups, const lane_constants& c) {
  // Through c, the products by 100 and 10 stay products: of constants it saw, the compiler would
  // make each shifts and adds, five instructions for one.
  const __m256i hundreds = _mm256_mulhi_epu16(groups, c.by_656);
  const __m256i rest = _mm256_sub_epi16(groups, _mm256_mullo_epi16(hundreds, c.by_100));
  const __m256i tens = _mm256_mulhi_epu16(rest, c.by_6554);
  const __m256i ones = _mm256_sub_epi16(rest, _mm256_mullo_epi16(tens, c.by_10));
  const __m256i leading = _mm256_or_si256(hundreds, _mm256_slli_epi16(tens, 8));
  return {_mm256_unpacklo_epi16(leading, ones), _mm256_unpackhi_epi16(leading, ones)};
}

// The halves of a vector from two entries of the shuffles, each at its byte offset from the
// entry of six whole digits (no leading zero) and no sign: 32 bytes less for each fewer digit,
// 16 more for a sign.
__m256i two_shuffles(std::int64_t low, std::int64_t high) {
  const auto* base = reinterpret_cast<const char*>(shuffles.at[10]);
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(base + low))),
      _mm_load_si128(reinterpret_cast<const __m128i*>(base + high)), 1);
}

void put16(char* at, __m128i text) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), text);
}

// Each lane of v, which holds an integer below 2^52, rounded down after its division by
// 10^digits: the product by the rounded 10^-digits plus `nudge`, in one fused rounding, is
// above the quotient's floor and below the next integer for every such v below 10^(digits + 6)
// (a test checks every multiple of 10^digits and the integer before each, and the rounding
// cannot cross the integers in between).
template <int Digits>
__m256d divided(__m256d v, const lane_constants& c) {
  static_assert(Digits == 3 || Digits == 6);
  const __m256d inverse = Digits == 3 ? c.inverse_3 : c.inverse_6;  // 10^-digits, rounded
  const __m256d nudge = Digits == 3 ? c.nudge_3 : c.nudge_6;        // 2^-11, 2^-21
  return _mm256_round_pd(_mm256_fmadd_pd(v, inverse, nudge),
                         _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Each lane's two three-digit groups, v holding an integer below 10^6, as 16-bit halves of its
// low 32 bits, the upper group first. The integer upper + lower 2^16 is exact in a double, and
// 2^52 added to it leaves it as the low bits of the double's own.
__m256i groups_of(__m256d v, const lane_constants& c) {
  const __m256d upper = divided<3>(v, c);
  const __m256d lower = _mm256_fnmadd_pd(upper, c.thousand, v);  // exact
  return _mm256_castpd_si256(_mm256_fmadd_pd(lower, c.two_16, _mm256_add_pd(upper, c.two_52)));
}

}  // namespace

std::size_t write_rows(const double* numbers, std::size_t from, std::size_t count,
                       row_blocks& blocks) {
  char* const d = blocks.d;
  char* const f = blocks.f;
  char* dp = d + blocks.d_used;
  char* fp = f + blocks.f_used;
  // Past these the blocks may lack room for a sample's rows (blocks_full).
  const char* const d_last = d + last_row_start;
  const char* const f_last = f + last_row_start;
  const __m256i t_and_s = filling(' ', ' ', ' ');
  const __m256i v_and_a = filling('\n', ' ', '\n');
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const lane_constants& c = *constants();
  std::size_t k = from;
  bool left = false;  // a sample of numbers the lanes do not write is next
  while (!left && k < count && dp <= d_last && fp <= f_last) {
    // The samples sure to find room, as the lanes' rows are at most these long: the blocks need
    // no look before each of them.
    const auto room = static_cast<std::size_t>(
        std::min((d_last - dp) / d_row_most, (f_last - fp) / f_row_most) + 1);
    const std::size_t stop = std::min(count, k + room);
    for (; k < stop; ++k) {
      const __m256d x = _mm256_loadu_pd(numbers + sample_batch::numbers_per_sample * k);
      // The millionths, n = |x| 10^6 rounded to an integer, ties to even, as printf rounds x's
      // exact value: the product rounded (high) and its exact error (low, from the fused
      // product's one rounding; |low| is at most half an ulp of high) lie on one side of every
      // half-integer but high itself: so n is high rounded, but where high is exactly half way,
      // where the sign of low settles it. (Where the product is below 2^-969, low may be
      // inexact, but n is 0 there.)
      const __m256d a = _mm256_and_pd(x, magnitude);
      const __m256d high = _mm256_mul_pd(a, c.million);
      const __m256d low = _mm256_fmsub_pd(a, c.million, high);
      __m256d n = _mm256_round_pd(high, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
      const __m256d off = _mm256_sub_pd(high, n);  // exact, from -0.5 to 0.5
      const __m256d half_way = _mm256_cmp_pd(_mm256_and_pd(off, magnitude), c.half, _CMP_EQ_OQ);
      const __m256d too_large = _mm256_cmp_pd(a, c.below, _CMP_NLT_UQ);
      const __m256d either = _mm256_or_pd(half_way, too_large);
      if (!_mm256_testz_pd(either, either)) [[unlikely]] {
        if (!_mm256_testz_pd(too_large, too_large)) {
          left = true;
          break;
        }
        const __m256d zero = _mm256_setzero_pd();
        const __m256d one = _mm256_set1_pd(1.0);
        const __m256d up = _mm256_and_pd(_mm256_cmp_pd(off, _mm256_set1_pd(0.5), _CMP_EQ_OQ),
                                         _mm256_cmp_pd(low, zero, _CMP_GT_OQ));
        const __m256d down = _mm256_and_pd(_mm256_cmp_pd(off, _mm256_set1_pd(-0.5), _CMP_EQ_OQ),
                                           _mm256_cmp_pd(low, zero, _CMP_LT_OQ));
        n = _mm256_sub_pd(_mm256_add_pd(n, _mm256_and_pd(up, one)), _mm256_and_pd(down, one));
      }
      const __m256d whole = divided<6>(n, c);
      const __m256d micros = _mm256_fnmadd_pd(whole, c.million, n);  // exact
      // Each number's four groups side by side in a 64-bit lane: its whole part's in the low
      // half, its millionths' moved into the high half.
      const __m256i groups = _mm256_blend_epi32(
          groups_of(whole, c), _mm256_shuffle_epi32(groups_of(micros, c), 0xa0), 0xaa);
      // t and spectral_freq in one vector, value and arg_freq in the other, a number a half.
      const group_digits digits = digits_of(groups, c);
      const __m256i ts = digits.first | t_and_s;
      const __m256i va = digits.second | v_and_a;
      // Each number's whole digits past its first, -1 each, its sign, and from them its
      // shuffle's place and the bytes it adds to its row with its blanks.
      const auto more = _mm256_castpd_si256(_mm256_cmp_pd(whole, c.ten, _CMP_GE_OQ)) +
                        _mm256_castpd_si256(_mm256_cmp_pd(whole, c.hundred, _CMP_GE_OQ)) +
                        _mm256_castpd_si256(_mm256_cmp_pd(whole, c.e3, _CMP_GE_OQ)) +
                        _mm256_castpd_si256(_mm256_cmp_pd(whole, c.e4, _CMP_GE_OQ)) +
                        _mm256_castpd_si256(_mm256_cmp_pd(whole, c.e5, _CMP_GE_OQ));
      const __m256i negative = _mm256_srli_epi64(_mm256_castpd_si256(x), 63);
      const __m256i place =
          _mm256_add_epi64(_mm256_slli_epi64(more, 5), _mm256_slli_epi64(negative, 4));
      const __m256i adds = _mm256_add_epi64(_mm256_sub_epi64(c.adds, more), negative);
      std::int64_t at[4], len[4];
      std::memcpy(at, &place, sizeof at);
      std::memcpy(len, &adds, sizeof len);
      const __m256i ts_text = _mm256_shuffle_epi8(ts, two_shuffles(at[0], at[2]));
      const __m256i va_text = _mm256_shuffle_epi8(va, two_shuffles(at[1], at[3]));
      put16(dp, _mm256_castsi256_si128(ts_text));
      put16(fp, _mm256_castsi256_si128(ts_text));
      dp += len[0];
      fp += len[0];
      put16(dp, _mm256_castsi256_si128(va_text));
      dp += len[1];
      put16(fp, _mm256_extracti128_si256(ts_text, 1));
      fp += len[2];
      put16(fp, _mm256_extracti128_si256(va_text, 1));
      fp += len[3];
    }
  }
  blocks.d_used = static_cast<std::size_t>(dp - d);
  blocks.f_used = static_cast<std::size_t>(fp - f);
  return k;
}

}  // namespace rows_detail::lanes_256
