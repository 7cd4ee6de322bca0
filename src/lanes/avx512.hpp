// The AVX-512 width (AVX-512F and BW, eight doubles a vector): the one place its instructions
// are named for the lanes files, which are written once against what this and avx2.hpp both
// define (src/lanes/vector.hpp includes the one the build names). The compilers' vectors (f64s,
// u64s, i64s) work lane by lane with the language's operators; what those do not say, or say
// otherwise than the one instruction does, is a step here.
#pragma once

#include <immintrin.h>

// Internal to each lanes file that includes it, as vector.hpp's part is.
namespace {

// ---- The number text's steps (numtext_lanes.cpp)

// Each lane's low 32 bits times those of b, each a 64-bit product: the one instruction that
// multiplies low halves, which (a & 0xffffffff) * 1000 does not name.
inline u64s low_product(u64s a, u64s b) {
  return (u64s)_mm512_mul_epu32((__m512i)a, (__m512i)b);
}

// Each lane of a shifted right (left) by the count in the same lane of b, 0 from a count of 64
// up, which the instruction defines and the language does not.
inline u64s shift_right(u64s a, u64s b) {
  return (u64s)_mm512_srlv_epi64((__m512i)a, (__m512i)b);
}
inline u64s shift_left(u64s a, u64s b) {
  return (u64s)_mm512_sllv_epi64((__m512i)a, (__m512i)b);
}

// Stores each lane's low 32 bits at out, by the narrowing store made for it.
inline void store_low_halves(u64s v, std::uint32_t* out) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32((__m512i)v));
}

// Stores 1 for each lane whose top bit is set, else 0, a byte a lane, at out.
inline void store_signs(u64s bits, std::uint8_t* out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8((__m512i)(bits >> 63)));
}

// True when any lane of v is not 0.
inline bool any_lane(u64s v) {
  return _mm512_test_epi64_mask((__m512i)v, (__m512i)v) != 0;
}

// ---- The sweep's pow and sin (sweepmath_lanes.cpp)

// a * b + c, rounded once.
inline f64s fma(f64s a, f64s b, f64s c) {
  return (f64s)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
}

// The largest integer not above each lane, exactly.
inline f64s floor(f64s v) {
  return (f64s)_mm512_roundscale_pd((__m512d)v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// base[index] in each lane.
inline f64s gather(const double* base, u64s index) {
  return (f64s)_mm512_i64gather_pd((__m512i)index, base, 8);
}

// True when every lane of v, each 0 or -1, is -1.
inline bool every_lane(i64s v) {
  return _mm512_test_epi64_mask((__m512i)v, (__m512i)v) == 0xff;
}

// ---- The rows (rows_lanes.cpp): the width's own vectors, two samples a vector, and the steps
// whose instructions differ between the widths; a comparison gives a mask of lanes (AVX-512's
// mask registers). TAVREL_OP(name) names the width's form of an instruction both have.

using vd = __m512d;
using vi = __m512i;
using vmask = __mmask8;
inline vd all(double v) {
  return _mm512_set1_pd(v);
}
inline vi all16(short v) {
  return _mm512_set1_epi16(v);
}
inline vi all64(long long v) {
  return _mm512_set1_epi64(v);
}
// A 256-bit vector in each half.
inline vi both_halves(__m256i v) {
  return _mm512_maskz_broadcast_i64x4(0xff, v);
}
inline vd load(const double* at, std::size_t samples) {
  return samples == 2 ? _mm512_loadu_pd(at) : _mm512_maskz_loadu_pd(0x0f, at);
}
template <int Predicate>
inline vmask compare(vd a, vd b) {
  return _mm512_cmp_pd_mask(a, b, Predicate);
}
inline bool any(vmask m) {
  return m != 0;
}
inline vmask either(vmask a, vmask b) {
  return a | b;
}
inline vmask both(vmask a, vmask b) {
  return a & b;
}
// The samples from the first whose lanes m leaves clear: 0, 1 or 2.
inline std::size_t samples_clear(vmask m) {
  return (m & 0x0f) != 0 ? 0 : (m & 0xf0) != 0 ? 1 : 2;
}
inline vd plus_one_where(vd v, vmask m) {
  return _mm512_mask_add_pd(v, m, v, all(1.0));
}
inline vd minus_one_where(vd v, vmask m) {
  return _mm512_mask_sub_pd(v, m, v, all(1.0));
}
inline vi minus_one_where(vi v, vmask m) {
  return _mm512_mask_sub_epi64(v, m, v, all64(1));
}
template <int Mode>
inline vd round(vd v) {
  return _mm512_roundscale_pd(v, Mode | _MM_FROUND_NO_EXC);
}
inline vd magnitude_of(vd v) {
  return _mm512_abs_pd(v);
}
inline vi as_ints(vd v) {
  return _mm512_castpd_si512(v);
}
// The odd 32-bit lanes of b's even ones moved up, beside a's even ones.
inline vi beside(vi a, vi b) {
  return _mm512_mask_blend_epi32(0xaaaa, a, _mm512_shuffle_epi32(b, (_MM_PERM_ENUM)0xa0));
}
#define TAVREL_OP(name) _mm512_##name

// Sample s's 256 bits of a vector.
inline __m256i half_of(vi v, std::size_t s) {
  return s == 0 ? _mm512_castsi512_si256(v) : _mm512_extracti64x4_epi64(v, 1);
}

}  // namespace
