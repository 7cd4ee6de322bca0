// The number text of the rows and reports: "%lf" of a double, from its exact binary value.
#include "numtext.hpp"

#include <charconv>

namespace numtext_detail {

std::size_t format_fixed6_rare(double x, char* out) {
  const auto [negative, biased, fraction] = fields_of(x);

  if (biased == biased_all_ones) {
    char* p = out;
    if (negative) *p++ = '-';
    std::memcpy(p, fraction != 0 ? "nan" : "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }

  // A subnormal has no hidden bit and the exponent of the smallest normal.
  const std::uint64_t m = biased == 0 ? fraction : fraction | hidden_bit;
  const int e = (biased == 0 ? 1 : biased) - exponent_bias;

  if (e >= 0) {
    // An integer; past 2^64 it needs more digits than one word holds, and is rare enough in a
    // sweep to leave to the library's exact (and slower) conversion.
    if (e > 11) {
      const auto r = std::to_chars(out, out + fixed6_max, x, std::chars_format::fixed, 6);
      return static_cast<std::size_t>(r.ptr - out);
    }
    // m << e is below 2^64 - 2^11: never rare_whole.
    return write_part({negative, m << e, 0, 0}, x, out);
  }
  // Below 2^-12, e from -65 down (part_of takes -64 to -1): m * 10^6 is an integer over
  // 2^s, s from 65 up, below 2^73, so its high word holds the millionths' bits and the low
  // word is all remainder. Rounded to the nearest millionth, ties to even; past 2^75 it is
  // under half a millionth and rounds to zero.
  const int s = -e;
  std::uint32_t micros = 0;
  if (s < 75) {
    const wide scaled = multiply_portable(m, 1000000u);
    const int k = s - 64;  // bits of the high word below the binary point, 1 to 10
    std::uint64_t q = scaled.hi >> k;
    const std::uint64_t rest_hi = scaled.hi & ((std::uint64_t{1} << k) - 1);
    const std::uint64_t half_hi = std::uint64_t{1} << (k - 1);
    const bool above = rest_hi > half_hi || (rest_hi == half_hi && scaled.lo != 0);
    const bool tie = rest_hi == half_hi && scaled.lo == 0;
    if (above || (tie && (q & 1) != 0)) ++q;
    micros = static_cast<std::uint32_t>(q);
  }
  return write_part({negative, 0, micros / 1000, micros % 1000}, x, out);
}

namespace {

// Splits xs[from] to xs[n - 1] one at a time with the 128-bit product chosen.
template <bool Portable>
void split_from(const double* xs, std::size_t from, std::size_t n, batch_parts& parts) {
  TAVREL_EXPECTS(n <= fixed6_batch);
  for (std::size_t k = from; k < n; ++k) parts.set(k, part_of<Portable>(xs[k]));
}

template <bool Portable>
void split_with(const double* xs, std::size_t n, batch_parts& parts) {
  split_from<Portable>(xs, 0, n, parts);
}

}  // namespace

void split_one_at_a_time(const double* xs, std::size_t from, std::size_t n, batch_parts& parts) {
  split_from<!has_int128>(xs, from, n, parts);
}

}  // namespace numtext_detail

std::span<const fixed6_path> fixed6_paths() {
  using namespace numtext_detail;
  struct path_table {
    fixed6_path at[8];
    std::size_t n = 0;
  };
  static const path_table paths = [] {
    path_table t;
    for (const fixed6_path& p : vector_fixed6_paths()) t.at[t.n++] = p;
    if (has_int128) t.at[t.n++] = {{split_with<false>}, "scalar", true};
    t.at[t.n++] = {{split_with<true>}, "scalar_portable_product", true};
    return t;
  }();
  return {paths.at, paths.n};
}

fixed6_splitter fastest_fixed6_splitter() {
  static const fixed6_splitter fastest = first_that_runs(fixed6_paths()).split;
  return fastest;
}

std::size_t format_count(std::uint32_t n, char* out) {
  return static_cast<std::size_t>(numtext_detail::write_decimal(n, out) - out);
}
