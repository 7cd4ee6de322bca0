// Number splitting in x86-64's vector lanes: the parts of part_of (numtext.hpp), by the same
// steps, for several numbers at once. The steps are written once, against the width's vectors
// (lanes/vector.hpp), and this file is built once for each width, with its instructions for the
// whole file (CMakeLists.txt): AVX-512, eight numbers at a time, and AVX2, four.
// Each build defines its own namespace, lanes_512 or lanes_256, and numtext_paths.cpp calls
// each build's split only on a processor that has its instructions.
//
// Nothing else here may reach the rest of the program: an inline function compiled here would
// be built with these instructions, and the linker could keep that copy for callers that run
// anywhere. So the numbers left over after the last full vector go to numtext.cpp, and the
// tests check that the two builds define nothing but their split.
#include "lanes/vector.hpp"

#include <cstdint>
#include <cstring>

#include "numtext.hpp"

namespace numtext_detail::TAVREL_LANES {

namespace {

// The 64-bit lanes of f times 1000, each a 128-bit product: the high words (below 1000) and
// the low words.
struct by_thousand {
  u64s high, low;
};

by_thousand times_thousand(u64s f) {
  // f * 1000 = (f_hi * 1000) * 2^32 + f_lo * 1000, each half's product below 2^42.
  const u64s thousand = u64s{} + 1000;
  const u64s lo = low_product(f, thousand);
  const u64s mid = low_product(f >> 32, thousand) + (lo >> 32);
  return {mid >> 32, (mid << 32) | (lo & 0xffffffffu)};
}

}  // namespace

void split(const double* xs, std::size_t n, batch_parts& parts) {
  TAVREL_EXPECTS(n <= fixed6_batch);
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  std::size_t k = 0;
  for (; k + lanes <= n; k += lanes) {
    u64s bits;
    std::memcpy(&bits, xs + k, sizeof bits);
    const u64s s = exponent_bias - ((bits >> fraction_bits) & biased_all_ones);
    const u64s m = (bits & (hidden_bit - 1)) | hidden_bit;
    u64s whole = shift_right(m, s);
    const by_thousand first = times_thousand(shift_left(m, 64 - s));
    const by_thousand second = times_thousand(first.low);
    u64s millis = first.high;
    u64s micros = second.high;
    // Rounded to the even millionth as part_of does: adding half - 1, plus 1 when micros is
    // odd, to the remainder carries out of 64 bits exactly when it rounds up.
    const u64s rest = second.low;
    // Written as choices, which compilers make into AVX-512's masked instructions.
    micros = rest + ((half - 1) + (micros & 1)) < rest ? micros + 1 : micros;
    // The carry into millis and on into whole is rare: behind one branch for the whole vector,
    // which is then nearly always foreseen, its steps are skipped for nearly every vector
    // (bench/RESULTS.md, "The carry behind a branch").
    const u64s into_millis = micros == 1000;
    if (any_lane(into_millis)) [[unlikely]] {
      micros = into_millis ? 0 : micros;
      millis = into_millis ? millis + 1 : millis;
      const auto into_whole = millis == 1000;
      millis = into_whole ? 0 : millis;
      whole = into_whole ? whole + 1 : whole;
    }
    whole = s - 1 > 63 ? rare_whole : whole;  // s from 1 to 64, or the number is rare
    std::memcpy(parts.whole + k, &whole, sizeof whole);
    store_low_halves(millis, parts.millis + k);
    store_low_halves(micros, parts.micros + k);
    store_signs(bits, parts.negative + k);
  }
  // The processor would otherwise carry the vector registers' upper halves through every SSE2
  // instruction of pow and sin, which slows them; a compiler need not clear them when a
  // function ends in a call (bench/RESULTS.md, "Upper halves cleared").
  _mm256_zeroupper();
  split_one_at_a_time(xs, k, n, parts);
}

}  // namespace numtext_detail::TAVREL_LANES
