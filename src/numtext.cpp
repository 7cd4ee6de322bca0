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

// Writes v in decimal at p; returns the end. Two digits per division: about half the
// divisions of the digit-at-a-time loop, which is most of the formatter's cost.
char* write_decimal(std::uint64_t v, char* p) {
  char buf[20];
  char* const end = buf + sizeof buf;
  char* q = end;
  while (v >= 100) {
    const auto r = static_cast<std::size_t>(v % 100);
    v /= 100;
    q -= 2;
    std::memcpy(q, digit_pairs + 2 * r, 2);
  }
  if (v >= 10) {
    q -= 2;
    std::memcpy(q, digit_pairs + 2 * v, 2);
  } else {
    *--q = static_cast<char>('0' + v);
  }
  const auto n = static_cast<std::size_t>(end - q);
  std::memcpy(p, q, n);
  return p + n;
}

// Writes f (below 10^6) as exactly six digits at p; returns the end.
char* write_six(std::uint32_t f, char* p) {
  std::memcpy(p, digit_pairs + 2 * (f / 10000), 2);
  std::memcpy(p + 2, digit_pairs + 2 * (f / 100 % 100), 2);
  std::memcpy(p + 4, digit_pairs + 2 * (f % 100), 2);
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
  } else {
    // The fractional bits times 10^6 is an exact integer over 2^s, below 2^73; round it to
    // the nearest integer, ties to even, as printf does on the exact binary value.
    const int s = -e;
    std::uint64_t bits_below;
    if (s >= 64) {
      whole = 0;
      bits_below = m;
    } else {
      whole = m >> s;
      bits_below = m & ((std::uint64_t{1} << s) - 1);
    }
    if (s >= 75) {
      micros = 0;  // below 2^73 / 2^75: under half a millionth
    } else {
      const u128 scaled = u128{bits_below} * 1000000u;
      u128 q = scaled >> s;
      const u128 rest = scaled - (q << s);
      const u128 half = u128{1} << (s - 1);
      if (rest > half || (rest == half && (q & 1) != 0)) ++q;
      micros = static_cast<std::uint32_t>(q);
      if (micros == 1000000) {
        micros = 0;
        ++whole;
      }
    }
  }

  if (negative) *p++ = '-';
  p = write_decimal(whole, p);
  *p++ = '.';
  p = write_six(micros, p);
  return static_cast<std::size_t>(p - out);
}

std::size_t format_count(std::uint32_t n, char* out) {
  return static_cast<std::size_t>(write_decimal(n, out) - out);
}
