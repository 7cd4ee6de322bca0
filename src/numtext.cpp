#include "numtext.hpp"

#include <charconv>

namespace numtext_detail {

std::size_t format_fixed6_rare(double x, char* out) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

  if (biased == 0x7ff) {
    char* p = out;
    if (negative) *p++ = '-';
    std::memcpy(p, fraction != 0 ? "nan" : "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }

  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;

  if (e >= 0) {
    // An integer; past 2^64 it needs more digits than one word holds, and is rare enough in a
    // sweep to leave to the library's exact (and slower) conversion.
    if (e > 11) {
      const auto r = std::to_chars(out, out + fixed6_max, x, std::chars_format::fixed, 6);
      return static_cast<std::size_t>(r.ptr - out);
    }
    return write_fixed(negative, m << e, 0, out);
  }
  // Below 2^-12 (the inline path takes e from -64 to -1): m * 10^6 is an exact integer over
  // 2^s, below 2^73, rounded to the nearest millionth, ties to even. Past 2^75 it is under
  // half a millionth and rounds to zero.
  const int s = -e;
  std::uint32_t micros = 0;
  if (s < 75) {
    const u128 scaled = u128{m} * 1000000u;
    u128 q = scaled >> s;
    const u128 rest = scaled - (q << s);
    const u128 half = u128{1} << (s - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    micros = static_cast<std::uint32_t>(q);
  }
  return write_fixed(negative, 0, micros, out);
}

}  // namespace numtext_detail

std::size_t format_count(std::uint32_t n, char* out) {
  return static_cast<std::size_t>(numtext_detail::write_decimal(n, out) - out);
}
