// A batch's rows in x86-64's vector lanes: each sample's four numbers' millionths rounded in
// double arithmetic, exactly; their twelve digits made by products in 16-bit lanes, three
// digits at a time; and each number's text, sign, point and blanks put in place by one byte
// shuffle chosen by its sign and its count of whole digits. Written once, against the width's
// vectors and steps (lanes/vector.hpp: vd, vi, vmask, TAVREL_OP), and built once for each width
// with its instructions for the whole file (CMakeLists.txt): AVX-512 (F and BW), the arithmetic
// of two samples a vector, and AVX2, of one; each sample's shuffles and stores in AVX2's 256-bit
// vectors in both. Each
// build defines its own namespace, lanes_512 or lanes_256, and is called only on a processor
// that has its instructions.
//
// Nothing else here may reach the rest of the program (see numtext_lanes.cpp): the samples left
// to the scalar text are written by rows.cpp, and the tests check that each build defines
// nothing but its write_rows.
#include "lanes/vector.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rows.hpp"

namespace rows_detail::TAVREL_LANES {

namespace {

static_assert(sample_batch::numbers_per_sample == 4,
              "a sample's numbers, t, value, spectral_freq and arg_freq, fill a 256-bit vector");

constexpr std::size_t samples_a_vector = lanes / sample_batch::numbers_per_sample;

// The lanes write the numbers whose magnitude is below this: their whole part, rounded, has at
// most six digits, and a sign, the digits, the point, six decimals and two blanks fill 16 bytes,
// 128 bits of a vector. The rest (and NaNs) go to the scalar text.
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
  vd million, inverse_3, nudge_3, inverse_6, nudge_6, thousand, two_16, two_52, half, below, ten,
      hundred, e3, e4, e5;
  vi by_656, by_100, by_6554, by_10, adds;
};

const lane_constants* constants() {
  static const lane_constants c = {
      all(1e6),     all(1e-3),        all(0x1p-11), all(1e-6),
      all(0x1p-21), all(1000.0),      all(0x1p16),  all(0x1p52),
      all(0.5),     all(lanes_below), all(10.0),    all(100.0),
      all(1e3),     all(1e4),         all(1e5),     all16(656),
      all16(100),   all16(6554),      all16(10),    both_halves(_mm256_setr_epi64x(9, 9, 9, 10))};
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

// The digits of three-digit groups, a group a 16-bit lane, as two vectors of their digit values,
// a group a 32-bit lane, its three digits in its first three bytes: in each 128 bits, the first
// holds those of the first four groups and the second those of the next four.
struct group_digits {
  vi first, second;
};

group_digits digits_of(vi groups, const lane_constants& c) {
  // Through c, the products by 100 and 10 stay products: of constants it saw, the compiler would
  // make each shifts and adds, five instructions for one.
  const vi hundreds = TAVREL_OP(mulhi_epu16)(groups, c.by_656);
  const vi rest = TAVREL_OP(sub_epi16)(groups, TAVREL_OP(mullo_epi16)(hundreds, c.by_100));
  const vi tens = TAVREL_OP(mulhi_epu16)(rest, c.by_6554);
  const vi ones = TAVREL_OP(sub_epi16)(rest, TAVREL_OP(mullo_epi16)(tens, c.by_10));
  const vi leading = hundreds | TAVREL_OP(slli_epi16)(tens, 8);
  return {TAVREL_OP(unpacklo_epi16)(leading, ones), TAVREL_OP(unpackhi_epi16)(leading, ones)};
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
vd divided(vd v, const lane_constants& c) {
  static_assert(Digits == 3 || Digits == 6);
  const vd inverse = Digits == 3 ? c.inverse_3 : c.inverse_6;  // 10^-digits, rounded
  const vd nudge = Digits == 3 ? c.nudge_3 : c.nudge_6;        // 2^-11, 2^-21
  return round<_MM_FROUND_TO_NEG_INF>(TAVREL_OP(fmadd_pd)(v, inverse, nudge));
}

// Each lane's two three-digit groups, v holding an integer below 10^6, as 16-bit halves of its
// low 32 bits, the upper group first. The integer upper + lower 2^16 is exact in a double, and
// 2^52 added to it leaves it as the low bits of the double's own.
vi groups_of(vd v, const lane_constants& c) {
  const vd upper = divided<3>(v, c);
  const vd lower = TAVREL_OP(fnmadd_pd)(upper, c.thousand, v);  // exact
  return as_ints(TAVREL_OP(fmadd_pd)(lower, c.two_16, TAVREL_OP(add_pd)(upper, c.two_52)));
}

// What the lanes make of a vector of numbers, before each sample's shuffles: for each number,
// its 16 bytes (t and spectral_freq in first, value and arg_freq in second, a number each
// 128 bits), its shuffle's place and the bytes it adds to its row.
struct lane_texts {
  vi first, second, place, adds;
};

// The texts of x's samples, or false where a number the lanes do not write is in the first
// `samples` of them; then `samples` is how many before it.
bool texts_of(vd x, std::size_t& samples, const lane_constants& c, const vi (&filled)[2],
              lane_texts& out) {
  // The millionths, n = |x| 10^6 rounded to an integer, ties to even, as printf rounds x's
  // exact value: the product rounded (high) and its exact error (low, from the fused product's
  // one rounding; |low| is at most half an ulp of high) lie on one side of every half-integer
  // but high itself: so n is high rounded, but where high is exactly half way, where the sign
  // of low settles it. (Where the product is below 2^-969, low may be inexact, but n is 0
  // there.)
  const vd a = magnitude_of(x);
  const vd high = TAVREL_OP(mul_pd)(a, c.million);
  const vd low = TAVREL_OP(fmsub_pd)(a, c.million, high);
  vd n = round<_MM_FROUND_TO_NEAREST_INT>(high);
  const vd off = TAVREL_OP(sub_pd)(high, n);  // exact, from -0.5 to 0.5
  const vmask half_way = compare<_CMP_EQ_OQ>(magnitude_of(off), c.half);
  const vmask too_large = compare<_CMP_NLT_UQ>(a, c.below);
  if (any(either(half_way, too_large))) [[unlikely]] {
    if (any(too_large)) {
      const std::size_t clear = samples_clear(too_large);
      if (clear < samples) {
        samples = clear;
        if (samples == 0) return false;
      }
    }
    const vd zero = all(0.0);
    n = plus_one_where(n, both(compare<_CMP_EQ_OQ>(off, c.half), compare<_CMP_GT_OQ>(low, zero)));
    n = minus_one_where(n,
                        both(compare<_CMP_EQ_OQ>(off, all(-0.5)), compare<_CMP_LT_OQ>(low, zero)));
  }
  const vd whole = divided<6>(n, c);
  const vd micros = TAVREL_OP(fnmadd_pd)(whole, c.million, n);  // exact
  // Each number's four groups side by side in a 64-bit lane: its whole part's in the low
  // half, its millionths' moved into the high half.
  const group_digits digits = digits_of(beside(groups_of(whole, c), groups_of(micros, c)), c);
  out.first = digits.first | filled[0];
  out.second = digits.second | filled[1];
  // Each number's whole digits past its first, -1 each, its sign, and from them its
  // shuffle's place and the bytes it adds to its row with its blanks.
  vi more = all64(0);
  for (const vd* power : {&c.ten, &c.hundred, &c.e3, &c.e4, &c.e5}) {
    more = minus_one_where(more, compare<_CMP_GE_OQ>(whole, *power));
  }
  const vi negative = TAVREL_OP(srli_epi64)(as_ints(x), 63);
  out.place =
      TAVREL_OP(add_epi64)(TAVREL_OP(slli_epi64)(more, 5), TAVREL_OP(slli_epi64)(negative, 4));
  out.adds = TAVREL_OP(add_epi64)(TAVREL_OP(sub_epi64)(c.adds, more), negative);
  return true;
}

}  // namespace

std::size_t write_rows(const double* numbers, std::size_t from, std::size_t count,
                       row_blocks& blocks) {
  char* const d = blocks.d;
  char* const f = blocks.f;
  char* dp = d + blocks.d_used;
  char* fp = f + blocks.f_used;
  // Past these the blocks may lack room for a sample's rows (blocks_may_lack_room).
  const char* const d_last = d + last_row_start;
  const char* const f_last = f + last_row_start;
  const vi filled[2] = {both_halves(filling(' ', ' ', ' ')), both_halves(filling('\n', ' ', '\n'))};
  const lane_constants& c = *constants();
  std::size_t k = from;
  bool left = false;  // a sample of numbers the lanes do not write is next
  while (!left && k < count && dp <= d_last && fp <= f_last) {
    // The samples sure to find room, as the lanes' rows are at most these long: the blocks need
    // no look before each of them.
    const auto room = static_cast<std::size_t>(
        std::min((d_last - dp) / d_row_most, (f_last - fp) / f_row_most) + 1);
    const std::size_t stop = std::min(count, k + room);
    while (k < stop) {
      std::size_t samples = std::min(samples_a_vector, stop - k);
      const std::size_t asked = samples;
      lane_texts texts;
      if (!texts_of(load(numbers + sample_batch::numbers_per_sample * k, samples), samples, c,
                    filled, texts)) {
        left = true;
        break;
      }
      std::int64_t at[lanes], len[lanes];
      std::memcpy(at, &texts.place, sizeof at);
      std::memcpy(len, &texts.adds, sizeof len);
      for (std::size_t s = 0; s < samples; ++s, ++k) {
        const std::int64_t* sample_at = at + sample_batch::numbers_per_sample * s;
        const std::int64_t* sample_len = len + sample_batch::numbers_per_sample * s;
        // t and spectral_freq in one vector, value and arg_freq in the other, a number a half.
        const __m256i ts_text =
            _mm256_shuffle_epi8(half_of(texts.first, s), two_shuffles(sample_at[0], sample_at[2]));
        const __m256i va_text =
            _mm256_shuffle_epi8(half_of(texts.second, s), two_shuffles(sample_at[1], sample_at[3]));
        put16(dp, _mm256_castsi256_si128(ts_text));
        put16(fp, _mm256_castsi256_si128(ts_text));
        dp += sample_len[0];
        fp += sample_len[0];
        put16(dp, _mm256_castsi256_si128(va_text));
        dp += sample_len[1];
        put16(fp, _mm256_extracti128_si256(ts_text, 1));
        fp += sample_len[2];
        put16(fp, _mm256_extracti128_si256(va_text, 1));
        fp += sample_len[3];
      }
      if (samples < asked) {
        left = true;
        break;
      }
    }
  }
  blocks.d_used = static_cast<std::size_t>(dp - d);
  blocks.f_used = static_cast<std::size_t>(fp - f);
  return k;
}

}  // namespace rows_detail::TAVREL_LANES

#undef TAVREL_OP
