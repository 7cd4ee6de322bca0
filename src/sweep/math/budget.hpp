// The error budgets of the vector paths' proofs (sweepmath_lanes.cpp), each bound beside its
// parts. The lanes use the bounds; tests/budget_test.cpp recomputes every part from what it
// stands for (in 256-bit arithmetic) and checks every sum, so that a changed part fails a test,
// not a reader. u is 2^-53, half an ulp of 1.
#pragma once

namespace sweep_budget {

inline constexpr double u = 0x1p-53;

// ---- pow2: 2^(i/128) 2^r as a double-double hi + lo, its error relative to the value, each
// part as a power of two (log2 of a bound above it).
inline constexpr double pow2_steps_error = -96;   // the table of 2^(i/128): 7 roots, 127 products
inline constexpr double pow2_series_cut = -71.9;  // the series cut after r^6: (ln 2/256)^7 / 7!
inline constexpr double pow2_e2 = -69.2;          // e2's own error, on a tail below pow2_tail_max
inline constexpr double pow2_tail_evaluation = -69.4;  // 3u of the tail
inline constexpr double pow2_el_sums = -70;            // el's two sums, u of the tail each
inline constexpr double pow2_lo_sums = -69;            // lo's four sums, u of the tail each
inline constexpr double pow2_tail_max = 3.7e-6;  // the tail e2 r^2 + ... + e6 r^6, |r| <= 1/256
inline constexpr double pow2_total = -67;        // above the sum of the parts above

// hi is within |lo| plus that error, relative, of 2^x: at most 2^(pow2_total + 1) of the part
// (below 2) over ulp(hi) (at least 2^-53) in ulps of hi. Where |lo| is below pow2_kept_ulp, hi
// lies within pow2_kept_ulp plus that of the value, and that must leave more than glibc's
// stated worst case for its pow (e_pow.c) to every other double: hi is the call's.
inline constexpr double glibc_pow_ulp = 0.54;
inline constexpr double pow2_kept_ulp = 0.4597;

// ---- sine: the vector sine's error, absolute, in u.
inline constexpr double sine_series_rest = 0.012;  // the series cut after r^21: 1.5709^23 / 23!
inline constexpr double sine_coefficients = 0.74;  // u each: u (sinh 1.5709 - 1.5709)
inline constexpr double sine_evaluation = 2.2;     // the r^3 part's products and fused sums
inline constexpr double sine_reduction = 1.5709;   // r rounded once, u |r|, |r| <= 1.5709
inline constexpr double sine_pi_rest = 0x1p-24;    // n times what pi_hi + pi_lo leave of pi
inline constexpr double sine_last_rounding = 1;    // the last fused sum
inline constexpr double sine_vector = 5.6;         // above the sum of the parts above

// Against glibc's sin (s_sin.c states ~0.55 ulp; taken as 1 ulp, 2u), the two are within
// sine_apart of each other; they have one sign where the vector sine exceeds sine_sign. Their
// products by the amplitude, each rounded once (u |amplitude|), are within sine_values_apart
// |amplitude|; where no six-decimal boundary lies within sine_radius |amplitude| of the vector
// value, both have one "%lf" text.
inline constexpr double glibc_sin = 2;
inline constexpr double sine_apart = 7.6;
inline constexpr double sine_sign = 16;
inline constexpr double sine_products = 2;
inline constexpr double sine_values_apart = 9.6;
inline constexpr double sine_radius = 12;

}  // namespace sweep_budget
