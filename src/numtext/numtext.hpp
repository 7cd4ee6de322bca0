// Number text: the exact "%lf" spelling of a double, without going through printf.
//
// format_fixed6(x, out) writes x as printf("%lf") spells it in the C locale: six decimals,
// round-half-even on the exact binary value, "-0.000000" for negatives that round to zero,
// "inf"/"-inf"/"nan"/"-nan". format_count(n, out) writes an unsigned count in decimal. Both
// return the number of bytes written and write no terminating NUL; format_fixed6 may leave one
// more byte of no meaning after the text, within the room it is given. Many numbers go faster
// split into parts a batch at a time (batch_parts, fastest_fixed6_splitter) and then written
// one by one (write_fixed6), with the same bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "contract.hpp"
#include "lanes/lanes.hpp"

// Longest text format_fixed6 writes: sign, 309 integer digits, point, six decimals.
inline constexpr std::size_t fixed6_max = 1 + 309 + 1 + 6;

// Writes n in decimal to out (room for 10 bytes); returns the number of bytes written.
std::size_t format_count(std::uint32_t n, char* out);

namespace numtext_detail {

// A 128-bit product as its two 64-bit halves.
struct wide {
  std::uint64_t hi, lo;
};

// a * b from four 32 x 32 -> 64-bit products: for compilers without a 128-bit integer (MSVC,
// and GCC and Clang on 32-bit targets).
inline wide multiply_portable(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
  const std::uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
  const std::uint64_t lo_lo = a_lo * b_lo, hi_lo = a_hi * b_lo;
  const std::uint64_t lo_hi = a_lo * b_hi, hi_hi = a_hi * b_hi;
  // The middle column: two numbers below 2^32 and lo_hi, a full product of two 32-bit numbers,
  // at most (2^32 - 1)^2 = 2^64 - 2^33 + 1. The sum is at most 2^64 - 1: it cannot wrap.
  const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xffffffffu) + lo_hi;
  return {hi_hi + (hi_lo >> 32) + (middle >> 32), (middle << 32) | (lo_lo & 0xffffffffu)};
}

#ifdef __SIZEOF_INT128__
inline constexpr bool has_int128 = true;

// a * b through the compiler's 128-bit integer: one instruction on 64-bit targets.
inline wide multiply_builtin(std::uint64_t a, std::uint64_t b) {
  __extension__ typedef unsigned __int128 u128;
  const u128 p = u128{a} * b;
  return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
}
#else
inline constexpr bool has_int128 = false;

inline wide multiply_builtin(std::uint64_t a, std::uint64_t b) {
  return multiply_portable(a, b);
}
#endif

// The 64 x 64 -> 128-bit product, built in or portable.
template <bool Portable>
inline wide multiply(std::uint64_t a, std::uint64_t b) {
  return Portable ? multiply_portable(a, b) : multiply_builtin(a, b);
}

// The fields of a double's bits, decoded once for both formatter paths.
inline constexpr int fraction_bits = 52;         // stored bits of the significand
inline constexpr int biased_all_ones = 0x7ff;    // the biased exponent of infinities and NaNs
inline constexpr int exponent_bias = 1023 + 52;  // |x| = m * 2^(biased - exponent_bias)
inline constexpr std::uint64_t hidden_bit = std::uint64_t{1} << fraction_bits;

struct double_fields {
  bool negative;
  int biased;              // 0 for zeros and subnormals
  std::uint64_t fraction;  // the stored significand bits, without the hidden one
};

inline double_fields fields_of(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return {(bits >> 63) != 0, static_cast<int>((bits >> fraction_bits) & biased_all_ones),
          bits & (hidden_bit - 1)};
}

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t powers_of_ten[] = {1u,
                                                  10u,
                                                  100u,
                                                  1000u,
                                                  10000u,
                                                  100000u,
                                                  1000000u,
                                                  10000000u,
                                                  100000000u,
                                                  1000000000u,
                                                  10000000000u,
                                                  100000000000u,
                                                  1000000000000u,
                                                  10000000000000u,
                                                  100000000000000u,
                                                  1000000000000000u,
                                                  10000000000000000u,
                                                  100000000000000000u,
                                                  1000000000000000000u,
                                                  10000000000000000000u};

// The number of decimal digits of v; 0 counts as 1 like 1 does.
inline std::size_t digit_count(std::uint64_t v) {
  // Digits from the bit length: floor(bits * log10(2)) is the count or one less, and one
  // comparison settles which. 1233 / 4096 is just below log10(2) (0.3010254 against 0.3010300),
  // so bits * 1233 / 4096 falls short of bits * log10(2) by under 0.0003 for 64 bits; that is
  // less than the fractional part of bits * log10(2) for every bits from 1 to 64 (the smallest,
  // 0.0103, at 10 bits), so both have the same floor.
  const auto n = static_cast<std::size_t>((std::bit_width(v | 1) * 1233) >> 12);
  return n + ((v | 1) >= powers_of_ten[n]);
}

// Writes v in decimal at p; returns the end. The digits go straight to their places, two per
// division, back to front.
inline char* write_decimal(std::uint64_t v, char* p) {
  const std::size_t n = digit_count(v);
  char* q = p + n;
  while (v >= 100) {
    const auto r = static_cast<std::size_t>(v % 100);
    v /= 100;
    q -= 2;
    std::memcpy(q, digit_pairs + 2 * r, 2);
  }
  if (v >= 10) {
    std::memcpy(q - 2, digit_pairs + 2 * v, 2);
  } else {
    q[-1] = static_cast<char>('0' + v);
  }
  return p + n;
}

// Three digits and a fourth byte for each n below 1000, as one 4-byte load and store.
struct digit_quad {
  char b[4];
};

struct digit_table {
  digit_quad at[1000];
};

// n's three digits, leading zeros included, and a spare byte.
inline constexpr digit_table triples = [] {
  digit_table t{};
  for (int n = 0; n < 1000; ++n) {
    t.at[n] = {{static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                static_cast<char>('0' + n % 10), 0}};
  }
  return t;
}();

// n's digits without leading zeros, from the first byte, and their count in the fourth.
inline constexpr digit_table leading_triples = [] {
  digit_table t{};
  for (int n = 0; n < 1000; ++n) {
    const int count = n < 10 ? 1 : n < 100 ? 2 : 3;
    for (int k = 0; k < count; ++k) t.at[n].b[k] = triples.at[n].b[3 - count + k];
    t.at[n].b[3] = static_cast<char>(count);
  }
  return t;
}();

// A point and n's three digits.
inline constexpr digit_table dotted_triples = [] {
  digit_table t{};
  for (int n = 0; n < 1000; ++n) {
    t.at[n] = {{'.', triples.at[n].b[0], triples.at[n].b[1], triples.at[n].b[2]}};
  }
  return t;
}();

// Writes n (below 1000) without leading zeros at p; returns the end. Writes four bytes.
inline char* write_leading3(std::uint32_t n, char* p) {
  TAVREL_EXPECTS(n < 1000);
  const digit_quad& q = leading_triples.at[n];
  std::memcpy(p, q.b, 4);
  return p + q.b[3];
}

// Writes a point and n (below 1000) as three digits at p; returns the end.
inline char* write_dotted_three(std::uint32_t n, char* p) {
  TAVREL_EXPECTS(n < 1000);
  std::memcpy(p, dotted_triples.at[n].b, 4);
  return p + 4;
}

// Writes n (below 1000) as three digits at p; returns the end. Writes four bytes.
inline char* write_three(std::uint32_t n, char* p) {
  TAVREL_EXPECTS(n < 1000);
  std::memcpy(p, triples.at[n].b, 4);
  return p + 3;
}

// format_fixed6 for the numbers part_of leaves to it (rare_whole): magnitudes from 2^52 up
// (all integers) and below 2^-12, zeros, subnormals, infinities and NaNs. It decodes x's fields
// again: handing them over cost the common path three instructions a number to pack them.
std::size_t format_fixed6_rare(double x, char* out);

// What a number's text is made of: its sign, its integer part and its six decimals, rounded.
struct fixed6_part {
  std::uint8_t negative;  // 1 for a negative number, else 0
  std::uint64_t whole;    // rare_whole when format_fixed6_rare must write the number
  std::uint32_t millis;   // the first three decimals
  std::uint32_t micros;   // the next three
};

inline constexpr std::uint64_t rare_whole = ~std::uint64_t{0};

// The parts of x with the 128-bit product chosen: the tests run both on one machine.
//
// Inline: a sample writes four numbers, and calls with their spilled registers would weigh on
// every one of them (bench/RESULTS.md, "part_of inline").
template <bool Portable>
inline fixed6_part part_of(double x) {
  const double_fields fields = fields_of(x);
  // |x| = m * 2^-s exactly, m below 2^53, s from 1 to 64.
  const int s = exponent_bias - fields.biased;
  if (s < 1 || s > 64) return {fields.negative, rare_whole, 0, 0};
  const std::uint64_t m = fields.fraction | hidden_bit;
  std::uint64_t whole = (m >> 1) >> (s - 1);  // two shifts: one of 64 would be undefined
  // The fraction as a 64-bit binary fraction f / 2^64 (exact, as m has 53 bits), times 1000
  // twice, each a 64 x 64 -> 128-bit product: each high word is three decimals, the low word
  // what is left of the fraction. The last low word is the remainder below the millionth, and
  // exactly 2^63 of it a tie, which goes to the even millionth as printf rounds the exact
  // binary value. Two products by 1000 rather than one by 10^6 split by a division: fewer
  // instructions, no divide (bench/RESULTS.md, "Two products by 1000").
  const std::uint64_t f = m << (64 - s);
  const wide first = multiply<Portable>(f, 1000u);
  const wide second = multiply<Portable>(first.lo, 1000u);
  auto millis = static_cast<std::uint32_t>(first.hi);
  auto micros = static_cast<std::uint32_t>(second.hi);
  const std::uint64_t rest = second.lo;
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  // Without a branch: the remainder of a sine sample is as good as random, and a mispredicted
  // jump costs more than the whole rounding (bench/RESULTS.md, "Rounding without a branch").
  //
  // Adding half - 1, plus 1 when micros is odd, to the remainder carries out of 64 bits
  // exactly when rest > half, or rest == half and micros is odd: the carry is the rounding,
  // in three instructions against six for the two comparisons. It carries on into millis and
  // whole only where micros reaches 1000.
  const std::uint64_t bias = (half - 1) + (micros & 1);
  micros += static_cast<std::uint32_t>(rest + bias < rest);
  if (micros == 1000) {
    micros = 0;
    if (++millis == 1000) {
      millis = 0;
      ++whole;
    }
  }
  return {fields.negative, whole, millis, micros};
}

// Writes [-]whole.millis micros, the text of x, whose parts are p, at out (room for fixed6_max
// bytes); returns the bytes written. Digits come three at a time from tables (12 KB, kept in
// the first-level cache by a sweep's steady use): one load and one store for each three, where
// two digits at a time would take more of both (bench/RESULTS.md, "Three-digit tables"). May
// write one byte past the text's end.
inline std::size_t write_part(const fixed6_part& part, double x, char* out) {
  char* p = out;
  *p = '-';  // kept only when negative: signs of a sine alternate unpredictably
  p += part.negative;
  const std::uint64_t whole = part.whole;
  if (whole < 1000) {  // sample values, the times of most sweeps, low frequencies
    p = write_leading3(static_cast<std::uint32_t>(whole), p);
  } else if (whole < 1000000) {
    const auto w = static_cast<std::uint32_t>(whole);
    p = write_three(w % 1000, write_leading3(w / 1000, p));
  } else if (whole != rare_whole) {  // tested here, off the common path
    p = write_decimal(whole, p);
  } else {
    return format_fixed6_rare(x, out);
  }
  p = write_three(part.micros, write_dotted_three(part.millis, p));
  return static_cast<std::size_t>(p - out);
}

}  // namespace numtext_detail

// Writes x as printf("%lf") spells it (see the top of this file) to out, which has room for
// fixed6_max bytes (a byte past the text may change). Returns the number of bytes written.
inline std::size_t format_fixed6(double x, char* out) {
  using namespace numtext_detail;
  return write_part(part_of<!has_int128>(x), x, out);
}

// The parts of many numbers, worked out a batch at a time before any is written: the
// arithmetic of one number then does not wait behind the text of the one before, and on
// x86-64 it runs in vector lanes (bench/RESULTS.md, "Split in batches").
inline constexpr std::size_t fixed6_batch = 512;

struct batch_parts {
  std::uint64_t whole[fixed6_batch];  // as in fixed6_part
  std::uint32_t millis[fixed6_batch];
  std::uint32_t micros[fixed6_batch];
  std::uint8_t negative[fixed6_batch];  // 1 for a negative number

  numtext_detail::fixed6_part operator[](std::size_t k) const {
    return {negative[k], whole[k], millis[k], micros[k]};
  }
  void set(std::size_t k, const numtext_detail::fixed6_part& p) {
    whole[k] = p.whole;
    millis[k] = p.millis;
    micros[k] = p.micros;
    negative[k] = p.negative;
  }
};

// Works out the parts of xs[0] to xs[n - 1] into parts; n is at most fixed6_batch.
using fixed6_splitter = void (*)(const double* xs, std::size_t n, batch_parts& parts);

// One way of splitting numbers into parts that this build has; it runs where this processor has
// the instructions it needs.
struct fixed6_calls {
  fixed6_splitter split;
};
using fixed6_path = code_path<fixed6_calls>;

// Every path this build has, fastest first; the last ones, one number at a time, run
// everywhere. The tests hold each one the processor runs to printf.
std::span<const fixed6_path> fixed6_paths();

// The fastest path this processor runs, chosen once.
fixed6_splitter fastest_fixed6_splitter();

namespace numtext_detail {

// The paths in the processor's vector lanes, fastest first (numtext_paths.cpp): none where
// the build has no lanes.
std::span<const fixed6_path> vector_fixed6_paths();

// The fixed6_splitters in vector lanes that numtext_lanes.cpp is built for on x86-64, one
// namespace for each width's build (lanes_512: eight numbers at a time, lanes_256: four); call
// each only on a processor that has its instructions.
#define TAVREL_DECLARE_SPLIT(name, bits)                             \
  namespace TAVREL_LANES_OF_BITS(bits) {                             \
    void split(const double* xs, std::size_t n, batch_parts& parts); \
  }
TAVREL_LANE_WIDTHS(TAVREL_DECLARE_SPLIT)
#undef TAVREL_DECLARE_SPLIT

// Splits xs[from] to xs[n - 1] one at a time, into the same places of parts.
void split_one_at_a_time(const double* xs, std::size_t from, std::size_t n, batch_parts& parts);

}  // namespace numtext_detail

// Writes the text of xs[k], split into parts, at out (room for fixed6_max bytes); returns the
// bytes written.
inline std::size_t write_fixed6(const batch_parts& parts, std::size_t k, double x, char* out) {
  return numtext_detail::write_part(parts[k], x, out);
}
