// The AVX2 width (with FMA, four doubles a vector): the one place its instructions are named
// for the lanes files, which are written once against what this and avx512.hpp both define
// (src/lanes/vector.hpp includes the one the build names, after the compilers' vectors of the
// width, f64s, u64s and i64s). What the vectors' operators do not say, or say otherwise than
// the one instruction does, is a step here.
#pragma once

#include <immintrin.h>

// Internal to each lanes file that includes it, as vector.hpp's part is.
namespace {

// ---- The number text's steps (numtext_lanes.cpp)

// Each lane's low 32 bits times those of b, each a 64-bit product.
inline u64s low_product(u64s a, u64s b) {
  return (u64s)_mm256_mul_epu32((__m256i)a, (__m256i)b);
}

// Each lane of a shifted right (left) by the count in the same lane of b, 0 from a count of 64
// up.
inline u64s shift_right(u64s a, u64s b) {
  return (u64s)_mm256_srlv_epi64((__m256i)a, (__m256i)b);
}
inline u64s shift_left(u64s a, u64s b) {
  return (u64s)_mm256_sllv_epi64((__m256i)a, (__m256i)b);
}

// Stores each lane's low 32 bits at out: AVX2 has no narrowing store, and
// __builtin_convertvector leaves the choice of steps to the compiler.
inline void store_low_halves(u64s v, std::uint32_t* out) {
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_castsi256_si128(_mm256_permutevar8x32_epi32((__m256i)v, evens)));
}

// Stores 1 for each lane whose top bit is set, else 0, a byte a lane, at out, from the sign
// mask: __builtin_convertvector may take each lane out to an ordinary register.
inline void store_signs(u64s bits, std::uint8_t* out) {
  // The four sign bits, spread one to a byte: the multiplier's copies of them land 7 bits
  // apart and never overlap.
  const auto signs = static_cast<std::uint32_t>(_mm256_movemask_pd((__m256d)bits));
  const std::uint32_t bytes = (signs * 0x204081u) & 0x01010101u;
  std::memcpy(out, &bytes, 4);
}

// True when any lane of v is not 0.
inline bool any_lane(u64s v) {
  return _mm256_testz_si256((__m256i)v, (__m256i)v) == 0;
}

// ---- The sweep's pow and sin (sweepmath_lanes.cpp)

// a * b + c, rounded once.
inline f64s fma(f64s a, f64s b, f64s c) {
  return (f64s)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
}

// The largest integer not above each lane, exactly.
inline f64s floor(f64s v) {
  return (f64s)_mm256_round_pd((__m256d)v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// base[index] in each lane.
inline f64s gather(const double* base, u64s index) {
  return (f64s)_mm256_i64gather_pd(base, (__m256i)index, 8);
}

// True when every lane of v, each 0 or -1, is -1.
inline bool every_lane(i64s v) {
  return _mm256_movemask_pd((__m256d)v) == 0xf;
}

// ---- The rows (rows_lanes.cpp): the width's own vectors, one sample a vector, and the steps
// whose instructions differ between the widths; a comparison gives all-ones lanes.
// TAVREL_OP(name) names the width's form of an instruction both have.

using vd = __m256d;
using vi = __m256i;
using vmask = __m256d;
inline vd all(double v) {
  return _mm256_set1_pd(v);
}
inline vi all16(short v) {
  return _mm256_set1_epi16(v);
}
inline vi all64(long long v) {
  return _mm256_set1_epi64x(v);
}
inline vi both_halves(__m256i v) {
  return v;
}
inline vd load(const double* at, std::size_t) {
  return _mm256_loadu_pd(at);
}
template <int Predicate>
inline vmask compare(vd a, vd b) {
  return _mm256_cmp_pd(a, b, Predicate);
}
inline bool any(vmask m) {
  return _mm256_testz_pd(m, m) == 0;
}
inline vmask either(vmask a, vmask b) {
  return _mm256_or_pd(a, b);
}
inline vmask both(vmask a, vmask b) {
  return _mm256_and_pd(a, b);
}
inline std::size_t samples_clear(vmask m) {
  return any(m) ? 0 : 1;
}
inline vd plus_one_where(vd v, vmask m) {
  return _mm256_add_pd(v, _mm256_and_pd(m, all(1.0)));
}
inline vd minus_one_where(vd v, vmask m) {
  return _mm256_sub_pd(v, _mm256_and_pd(m, all(1.0)));
}
inline vi minus_one_where(vi v, vmask m) {
  return _mm256_add_epi64(v, _mm256_castpd_si256(m));
}
template <int Mode>
inline vd round(vd v) {
  return _mm256_round_pd(v, Mode | _MM_FROUND_NO_EXC);
}
inline vd magnitude_of(vd v) {
  return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff)));
}
inline vi as_ints(vd v) {
  return _mm256_castpd_si256(v);
}
inline vi beside(vi a, vi b) {
  return _mm256_blend_epi32(a, _mm256_shuffle_epi32(b, 0xa0), 0xaa);
}
#define TAVREL_OP(name) _mm256_##name

// Sample s's 256 bits of a vector: the vector itself.
inline __m256i half_of(vi v, std::size_t) {
  return v;
}

}  // namespace
