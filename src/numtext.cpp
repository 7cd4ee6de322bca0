#include "numtext.hpp"

#include <bit>
#include <charconv>
#include <cstring>

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t powers_of_ten[] = {1u,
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

// Writes v in decimal at p; returns the end. The digits go straight to their places, two per
// division, back to front.
inline char* write_decimal(std::uint64_t v, char* p) {
  // Digits from the bit length: bits * 1233 / 4096 (1233 / 4096 is just above log10(2)) is
  // the count or one less, and one comparison settles which. 0 counts as 1 like 1 does.
  auto n = static_cast<std::size_t>((std::bit_width(v | 1) * 1233) >> 12);
  n += (v | 1) >= powers_of_ten[n];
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

// Writes f (below 10^6) as exactly six digits at p; returns the end. f * ceil(2^32 / 10^4) is
// f / 10^4 in 32.32 fixed point: its integer part is the first two digits, and each further
// two come from multiplying the fraction by 100. No divisions; about a third faster than
// dividing by 10^4 and 100 (bench/). The error stays below one unit of the last digit for
// every f below 10^6, which the tests check one by one.
char* write_six(std::uint32_t f, char* p) {
  std::uint64_t y = std::uint64_t{f} * 429497u;
  std::memcpy(p, digit_pairs + 2 * (y >> 32), 2);
  y = (y & 0xffffffffu) * 100u;
  std::memcpy(p + 2, digit_pairs + 2 * (y >> 32), 2);
  y = (y & 0xffffffffu) * 100u;
  std::memcpy(p + 4, digit_pairs + 2 * (y >> 32), 2);
  return p + 6;
}

}  // namespace

std::size_t format_fixed6(double x, char* out) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  char* p = out;

  if (biased == 0x7ff) {
    if (negative) *p++ = '-';
    std::memcpy(p, fraction != 0 ? "nan" : "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }

  // |x| = m * 2^e exactly, m below 2^53.
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;

  std::uint64_t whole;
  std::uint32_t micros;
  if (e >= 0) {
    // An integer; past 2^64 it needs more digits than one word holds, and is rare enough in a
    // sweep to leave to the library's exact (and slower) conversion.
    if (e > 11) {
      const auto r = std::to_chars(out, out + fixed6_max, x, std::chars_format::fixed, 6);
      return static_cast<std::size_t>(r.ptr - out);
    }
    whole = m << e;
    micros = 0;
  } else if (e >= -64) {
    // The usual case (|x| from 2^-11 up): the fraction as a 64-bit binary fraction f / 2^64
    // (exact, as m has 53 bits), times 10^6 in one 64 x 64 -> 128-bit product. The high word
    // is the millionths, the low word the remainder, and a remainder of exactly 2^63 a tie,
    // which goes to the even millionth as printf rounds the exact binary value. Fixed shifts
    // only: the general path below, with its variable 128-bit shift, costs twice as much.
    const int s = -e;
    whole = s < 64 ? m >> s : 0;
    const std::uint64_t f = m << (64 - s);
    const u128 scaled = u128{f} * 1000000u;
    std::uint64_t q = static_cast<std::uint64_t>(scaled >> 64);
    const auto rest = static_cast<std::uint64_t>(scaled);
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    // Without a branch: the remainder of a sine sample is as good as random, and a
    // mispredicted jump costs more than the whole rounding.
    q += static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & q);
    micros = static_cast<std::uint32_t>(q);
    if (micros == 1000000) {
      micros = 0;
      ++whole;
    }
  } else {
    // Below 2^-11: m * 10^6 is an exact integer over 2^s, below 2^73, rounded the same way.
    const int s = -e;
    whole = 0;
    if (s >= 75) {
      micros = 0;  // below 2^73 / 2^75: under half a millionth
    } else {
      const u128 scaled = u128{m} * 1000000u;
      u128 q = scaled >> s;
      const u128 rest = scaled - (q << s);
      const u128 half = u128{1} << (s - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
      micros = static_cast<std::uint32_t>(q);
    }
  }

  *p = '-';  // kept only when negative: signs of a sine alternate unpredictably
  p += negative;
  p = write_decimal(whole, p);
  *p++ = '.';
  p = write_six(micros, p);
  return static_cast<std::size_t>(p - out);
}

std::size_t format_count(std::uint32_t n, char* out) {
  return static_cast<std::size_t>(write_decimal(n, out) - out);
}
