// Number splitting in x86-64's vector lanes: the parts of part_of (numtext.hpp), by the same
// steps, for several numbers at once. The steps are written once, and this file is built twice,
// each time with one processor's instructions for the whole file (CMakeLists.txt): with
// AVX-512, eight numbers at a time (TAVREL_LANE_BITS 512), and with AVX2, four (256).
// Each build defines its own namespace, lanes_512 or lanes_256, and numtext_paths.cpp calls
// each build's split only on a processor that has its instructions.
//
// Nothing else here may reach the rest of the program: an inline function compiled here would
// be built with these instructions, and the linker could keep that copy for callers that run
// anywhere. So the numbers left over after the last full vector go to numtext.cpp, and the
// tests check that the two builds define nothing but their split.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "numtext.hpp"

namespace numtext_detail::TAVREL_LANES {

namespace {

constexpr int lane_bits = TAVREL_LANE_BITS;
constexpr std::size_t lanes = lane_bits / 64;

// The compilers' vectors: the operators work lane by lane, a comparison gives all ones (-1)
// in each lane where it holds, and a scalar operand stands for itself in every lane.
using u64s = std::uint64_t __attribute__((vector_size(lanes * 8)));

// The processor's own instruction on each pair of lanes: wide(a, b) on 512-bit vectors, narrow(a,
// b) on 256-bit ones. Used where the vectors' operators do not say what the one instruction
// does (a product of the low halves only), so that a compiler may make several of them, and for
// shifts by 64 or more, which the instructions define (the result is 0) and the language does
// not.
template <class V, class Wide, class Narrow>
V lanewise(V a, V b, Wide wide, Narrow narrow) {
  if constexpr (sizeof(V) == 64) {
    return (V)wide((__m512i)a, (__m512i)b);
  } else {
    return (V)narrow((__m256i)a, (__m256i)b);
  }
}

// Each lane's low 32 bits times those of b, each a 64-bit product: the one instruction that
// multiplies low halves, which (a & 0xffffffff) * 1000 does not name.
u64s low_product(u64s a, u64s b) {
  return lanewise(
      a, b, [](auto x, auto y) { return _mm512_mul_epu32(x, y); },
      [](auto x, auto y) { return _mm256_mul_epu32(x, y); });
}

// Each lane of a shifted right by the count in the same lane of b, 0 from a count of 64 up.
u64s shift_right(u64s a, u64s b) {
  return lanewise(
      a, b, [](auto x, auto y) { return _mm512_srlv_epi64(x, y); },
      [](auto x, auto y) { return _mm256_srlv_epi64(x, y); });
}

// Each lane of a shifted left by the count in the same lane of b, 0 from a count of 64 up.
u64s shift_left(u64s a, u64s b) {
  return lanewise(
      a, b, [](auto x, auto y) { return _mm512_sllv_epi64(x, y); },
      [](auto x, auto y) { return _mm256_sllv_epi64(x, y); });
}

// Stores each lane's low 32 bits at out, by the instructions made for it: AVX2 has no
// narrowing store, and __builtin_convertvector leaves the choice of steps to the compiler.
template <class V>
void store_low_halves(V v, std::uint32_t* out) {
  if constexpr (sizeof(V) == 64) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32((__m512i)v));
  } else {
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32((__m256i)v, evens)));
  }
}

// Stores 1 for each lane whose top bit is set, else 0, a byte a lane, at out, from the sign
// mask: __builtin_convertvector may take each lane out to an ordinary register with AVX2.
template <class V>
void store_signs(V bits, std::uint8_t* out) {
  if constexpr (sizeof(V) == 64) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8((__m512i)(bits >> 63)));
  } else {
    // The four sign bits, spread one to a byte: the multiplier's copies of them land 7 bits
    // apart and never overlap.
    const auto signs = static_cast<std::uint32_t>(_mm256_movemask_pd((__m256d)bits));
    const std::uint32_t bytes = (signs * 0x204081u) & 0x01010101u;
    std::memcpy(out, &bytes, 4);
  }
}

// True when any lane of v is not 0.
template <class V>
bool any_lane(V v) {
  if constexpr (sizeof(V) == 64) {
    return _mm512_test_epi64_mask((__m512i)v, (__m512i)v) != 0;
  } else {
    return _mm256_testz_si256((__m256i)v, (__m256i)v) == 0;
  }
}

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
