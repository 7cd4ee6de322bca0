// Number splitting in x86-64's vector lanes: the parts of part_of (numtext.hpp), computed by
// the same steps, eight numbers at a time with AVX-512 and four with AVX2, each used only on a
// processor that has it. The 64 x 64 -> 128-bit products by 1000 are built from the lanes'
// 32 x 32 -> 64-bit products, and a lane shifted by 64 or more gives 0, as the scalar code's
// two shifts do.
//
// SSE2 alone has no shift by each lane's own count and no 64-bit comparisons; in its two lanes
// the steps standing in for them would cost what the lanes save.
#include <immintrin.h>

#include <cstring>

#include "numtext.hpp"

namespace numtext_detail {

namespace {

constexpr long long lanes_of(std::uint64_t v) {
  return static_cast<long long>(v);
}

constexpr std::uint64_t half = std::uint64_t{1} << 63;

// The numbers a vector does not fill at the end of a batch, one at a time.
void split_rest(const double* xs, std::size_t k, std::size_t n, fixed6_parts& parts) {
  for (; k < n; ++k) parts.set(k, part_of<!has_int128>(xs[k]));
}

// Clears the vector registers' upper halves before the scalar code that follows: GCC 12 leaves
// them set when a function ends in a call, and the processor then carries them through every
// SSE2 instruction of pow and sin. Measured on the long sweep, formatted and not written: 229-239
// ms without, 134-137 ms with (155-162 ms one number at a time, before the vector paths).
__attribute__((target("avx"))) inline void leave_vectors() {
  _mm256_zeroupper();
}

__attribute__((target("avx512f"))) void split_avx512(const double* xs, std::size_t n,
                                                     fixed6_parts& parts) {
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i thousand = _mm512_set1_epi64(1000);
  const __m512i low_half = _mm512_set1_epi64(0xffffffff);
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m512i bits = _mm512_loadu_si512(xs + k);
    const __m512i biased = _mm512_and_si512(_mm512_srli_epi64(bits, fraction_bits),
                                            _mm512_set1_epi64(biased_all_ones));
    const __m512i s = _mm512_sub_epi64(_mm512_set1_epi64(exponent_bias), biased);
    // s from 1 to 64 (s - 1 below 64, unsigned), or the number is rare.
    const __mmask8 common =
        _mm512_cmplt_epu64_mask(_mm512_sub_epi64(s, one), _mm512_set1_epi64(64));
    const __m512i m =
        _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(lanes_of(hidden_bit - 1))),
                        _mm512_set1_epi64(lanes_of(hidden_bit)));
    __m512i whole = _mm512_srlv_epi64(m, s);
    const __m512i f = _mm512_sllv_epi64(m, _mm512_sub_epi64(_mm512_set1_epi64(64), s));
    // f * 1000 = (f_hi * 1000) * 2^32 + f_lo * 1000: the high word the first three decimals.
    __m512i lo = _mm512_mul_epu32(f, thousand);
    __m512i mid = _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(f, 32), thousand),
                                   _mm512_srli_epi64(lo, 32));
    __m512i millis = _mm512_srli_epi64(mid, 32);
    const __m512i left =
        _mm512_or_si512(_mm512_slli_epi64(mid, 32), _mm512_and_si512(lo, low_half));
    lo = _mm512_mul_epu32(left, thousand);
    mid = _mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(left, 32), thousand),
                           _mm512_srli_epi64(lo, 32));
    __m512i micros = _mm512_srli_epi64(mid, 32);
    const __m512i rest =
        _mm512_or_si512(_mm512_slli_epi64(mid, 32), _mm512_and_si512(lo, low_half));
    const __m512i bias =
        _mm512_add_epi64(_mm512_set1_epi64(lanes_of(half - 1)), _mm512_and_si512(micros, one));
    const __mmask8 carry = _mm512_cmplt_epu64_mask(_mm512_add_epi64(rest, bias), rest);
    micros = _mm512_mask_add_epi64(micros, carry, micros, one);
    const __mmask8 into_millis = _mm512_cmpeq_epi64_mask(micros, thousand);
    micros = _mm512_mask_mov_epi64(micros, into_millis, _mm512_setzero_si512());
    millis = _mm512_mask_add_epi64(millis, into_millis, millis, one);
    const __mmask8 into_whole = _mm512_cmpeq_epi64_mask(millis, thousand);
    millis = _mm512_mask_mov_epi64(millis, into_whole, _mm512_setzero_si512());
    whole = _mm512_mask_add_epi64(whole, into_whole, whole, one);
    whole = _mm512_mask_mov_epi64(_mm512_set1_epi64(lanes_of(rare_whole)), common, whole);
    _mm512_storeu_si512(parts.whole + k, whole);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(parts.millis + k),
                        _mm512_cvtepi64_epi32(millis));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(parts.micros + k),
                        _mm512_cvtepi64_epi32(micros));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(parts.negative + k),
                     _mm512_cvtepi64_epi8(_mm512_srli_epi64(bits, 63)));
  }
  leave_vectors();
  split_rest(xs, k, n, parts);
}

__attribute__((target("avx2"))) void split_avx2(const double* xs, std::size_t n,
                                                fixed6_parts& parts) {
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i thousand = _mm256_set1_epi64x(1000);
  const __m256i low_half = _mm256_set1_epi64x(0xffffffff);
  // The low 32 bits of each lane, gathered into the low 128 bits.
  const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + k));
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(bits, fraction_bits),
                                            _mm256_set1_epi64x(biased_all_ones));
    const __m256i s = _mm256_sub_epi64(_mm256_set1_epi64x(exponent_bias), biased);
    // Rare where s is below 1 or above 64; biased is small, so the signed comparisons hold.
    const __m256i rare =
        _mm256_or_si256(_mm256_cmpgt_epi64(biased, _mm256_set1_epi64x(exponent_bias - 1)),
                        _mm256_cmpgt_epi64(_mm256_set1_epi64x(exponent_bias - 64), biased));
    const __m256i m =
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(lanes_of(hidden_bit - 1))),
                        _mm256_set1_epi64x(lanes_of(hidden_bit)));
    __m256i whole = _mm256_srlv_epi64(m, s);
    const __m256i f = _mm256_sllv_epi64(m, _mm256_sub_epi64(_mm256_set1_epi64x(64), s));
    __m256i lo = _mm256_mul_epu32(f, thousand);
    __m256i mid = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(f, 32), thousand),
                                   _mm256_srli_epi64(lo, 32));
    __m256i millis = _mm256_srli_epi64(mid, 32);
    const __m256i left =
        _mm256_or_si256(_mm256_slli_epi64(mid, 32), _mm256_and_si256(lo, low_half));
    lo = _mm256_mul_epu32(left, thousand);
    mid = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(left, 32), thousand),
                           _mm256_srli_epi64(lo, 32));
    __m256i micros = _mm256_srli_epi64(mid, 32);
    const __m256i rest =
        _mm256_or_si256(_mm256_slli_epi64(mid, 32), _mm256_and_si256(lo, low_half));
    const __m256i bias =
        _mm256_add_epi64(_mm256_set1_epi64x(lanes_of(half - 1)), _mm256_and_si256(micros, one));
    // No unsigned comparison: the carry out of rest + bias from the top bits, set where both
    // addends' are, or either's is and the sum's is not.
    const __m256i sum = _mm256_add_epi64(rest, bias);
    const __m256i carry =
        _mm256_srli_epi64(_mm256_or_si256(_mm256_and_si256(rest, bias),
                                          _mm256_andnot_si256(sum, _mm256_or_si256(rest, bias))),
                          63);
    micros = _mm256_add_epi64(micros, carry);
    // A comparison gives all ones, -1, where it holds.
    const __m256i into_millis = _mm256_cmpeq_epi64(micros, thousand);
    micros = _mm256_andnot_si256(into_millis, micros);
    millis = _mm256_sub_epi64(millis, into_millis);
    const __m256i into_whole = _mm256_cmpeq_epi64(millis, thousand);
    millis = _mm256_andnot_si256(into_whole, millis);
    whole = _mm256_or_si256(_mm256_sub_epi64(whole, into_whole), rare);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(parts.whole + k), whole);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parts.millis + k),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(millis, low_words)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(parts.micros + k),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(micros, low_words)));
    // The four sign bits, spread one to a byte: the multiplier's copies of them land 7 bits
    // apart and never overlap.
    const auto signs = static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(bits)));
    const std::uint32_t bytes = (signs * 0x204081u) & 0x01010101u;
    std::memcpy(parts.negative + k, &bytes, 4);
  }
  leave_vectors();
  split_rest(xs, k, n, parts);
}

// The tests list the paths while their own static objects are made, possibly before the
// compiler's run-time library has read the processor's features: read them here first.
bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

std::span<const fixed6_path> vector_fixed6_paths() {
  static const fixed6_path paths[] = {{"avx512", split_avx512, has_avx512()},
                                      {"avx2", split_avx2, has_avx2()}};
  return paths;
}

}  // namespace numtext_detail
