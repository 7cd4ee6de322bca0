// pow(2, x) and amplitude * sin(a) in x86-64's vector lanes, each element proved to be what the
// scalar call gives or handed back to be made by it (sweepmath.hpp). Written once, against the
// width's vectors (lanes/vector.hpp), and built once for each width (CMakeLists.txt): AVX-512,
// eight elements at a time, and AVX2 with FMA, four, each in its own namespace, called only on a
// processor that has its instructions (sweepmath_paths.cpp). As for the number text's lanes,
// nothing here may reach the rest of the program (an inline function compiled here could be the
// copy the linker keeps for every caller): the scalar calls are the caller's, and a test checks
// that each build defines its pow2 and sine alone.
//
// The proofs rest on what glibc states of its own functions, in round-to-nearest:
// - pow: "Worst-case error: 0.54 ULP" (sysdeps/ieee754/dbl-64/e_pow.c, the pow of glibc 2.28
//   on, which a program linked with pow@GLIBC_2.29 calls);
// - sin: "~0.55 ULP" (sysdeps/ieee754/dbl-64/s_sin.c, 2.28 on), taken here as 1 ULP.
// Every operation below rounds once, to nearest (the build contracts nothing; fma is named).
// u is 2^-53, half an ulp of 1. Each bound named below is kept with its parts in budget.hpp,
// where a test recomputes them.
#include "lanes/vector.hpp"

#include <cstdint>

#include "sweep/math/budget.hpp"
#include "sweep/math/sweepmath.hpp"

namespace sweep_math_detail::TAVREL_LANES {

namespace {

constexpr std::uint64_t sign_bit = 0x8000000000000000u;
constexpr std::uint64_t exponent_bits = 0x7ff0000000000000u;
constexpr std::uint64_t mantissa_bits = 0x000fffffffffffffu;

// Added to a double below 2^51 in magnitude, rounds it to the nearest integer, which the sum's
// low bits then hold (two's complement); taken away again, leaves that integer, exactly.
constexpr double round_shift = 0x1.8p52;

// c in every lane.
f64s splat(double c) {
  return f64s{} + c;
}

f64s magnitude(f64s v) {
  return (f64s)((u64s)v & ~sign_bit);
}

// Stores at redo, as first + lane, each lane where proved is 0; returns how many. Nearly every
// vector is proved whole, and one test then says so: a look at each lane cost some 6 % of a
// sweep's instructions (bench/RESULTS.md, "Proved vectors told at once").
std::size_t note_unproved(i64s proved, std::size_t first, std::uint32_t* redo) {
  if (every_lane(proved)) return 0;
  std::size_t n = 0;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    if (proved[lane] == 0) redo[n++] = static_cast<std::uint32_t>(first + lane);
  }
  return n;
}

constexpr double e2 = ln2_power(2), e3 = ln2_power(3), e4 = ln2_power(4), e5 = ln2_power(5),
                 e6 = ln2_power(6);

constexpr double s3 = sine_term(1), s5 = sine_term(2), s7 = sine_term(3), s9 = sine_term(4),
                 s11 = sine_term(5), s13 = sine_term(6), s15 = sine_term(7), s17 = sine_term(8),
                 s19 = sine_term(9), s21 = sine_term(10);
constexpr double lower_terms[] = {s17, s15, s13, s11, s9, s7, s5, s3};

}  // namespace

// 2^x = 2^n 2^(i/128) 2^r with 128 n + i the integer nearest 128 x and |r| <= 1/256. The part in
// [2^(-1/256), 2^(255/256)] is made as a double-double hi + lo to within 2^-66 of it (below),
// so hi lies within |lo| + 2^-13 ulp(hi) of the true value (ulp(hi) >= 2^-53). Where that is
// below 0.46 ulp, every other double is more than 0.54 ulp from the true value, farther than
// glibc's pow can err: its result is hi, scaled by 2^n exactly. Error budget, relative: the
// table 2^-96 (sweepmath_paths.cpp); the series cut after r^6, (ln 2/256)^7/7! < 2^-71.9; against
// a tail below 3.7e-6, e2's error (3.5u) < 2^-69.2 (the other coefficients' far less), the
// tail's evaluation (3u) < 2^-69.4, and el's two sums < 2^-70; lo's four sums, each within u of
// a part below 3.7e-6 of the value, < 2^-69: in all below 2^-67.
std::size_t pow2(const double* x, double* out, std::size_t count, const pow2_table& t,
                 std::uint32_t* redo) {
  std::size_t unproved = 0;
  for (std::size_t k = 0; k + lanes <= count; k += lanes) {
    const f64s xv = load(x + k);
    // 128 x is exact; |128 x| < 2^51 where x is in range, the only lanes kept.
    const f64s shifted = xv * 128.0 + round_shift;
    const u64s steps = (u64s)shifted;
    const f64s nearest = shifted - round_shift;
    // Exact: r and x are multiples of the smaller of ulp(x) and 2^-7, and |r| <= 2^-8.
    const f64s r = xv - nearest * 0x1p-7;
    const u64s i = steps & 127u;
    const f64s th = gather(t.hi, i), tl = gather(t.lo, i);
    // 2^r - 1 = p + pe + r ln2_lo + tail: p + pe is r ln2_hi exactly.
    const f64s p = r * ln2_hi;
    const f64s pe = fma(r, splat(ln2_hi), -p);
    f64s tail = fma(r, splat(e6), splat(e5));
    tail = fma(r, tail, splat(e4));
    tail = fma(r, tail, splat(e3));
    tail = fma(r, tail, splat(e2));
    tail = tail * (r * r);
    const f64s el = pe + (r * ln2_lo + tail);
    // (th + tl)(1 + p + el): th + m exactly as s + se (|m| < th), m = th p exactly as m + me.
    const f64s m = th * p;
    const f64s me = fma(th, p, -m);
    const f64s s = th + m;
    const f64s se = (th - s) + m;
    const f64s lo = se + (me + (tl + (th * el + tl * p)));
    const f64s hi = s + lo;
    const f64s hi_lo = lo - (hi - s);  // exact, |lo| < |s|
    const u64s bits = (u64s)hi;
    const f64s ulp = (f64s)((bits & exponent_bits) - (std::uint64_t{52} << 52));
    // 0.4597 leaves 2^-11.7 ulp below 0.46 for the error above. A power of two is left to the
    // call: below it lie doubles half an ulp apart. |x| <= 1000 keeps 2^x and the steps normal,
    // and refuses not-a-number. But pow(2, +-0) is 1 exactly, as C requires of pow(x, +-0): a
    // dwell's every exponent.
    const i64s zero = xv == 0.0;
    const i64s proved =
        ((magnitude(xv) <= 1000.0) & (magnitude(hi_lo) < ulp * sweep_budget::pow2_kept_ulp) &
         (i64s)((bits & mantissa_bits) != 0)) |
        zero;
    const u64s scaled = bits + ((steps - i) << 45);
    store(out + k, (f64s)((scaled & ~(u64s)zero) | ((u64s)splat(1.0) & (u64s)zero)));
    unproved += note_unproved(proved, k, redo + unproved);
  }
  return unproved;
}

// sin a = (-1)^n sin r, r = a - n pi with n the integer nearest a/pi (as rounded), |r| <= 1.5709
// for |a| <= 2^30. The first step of r is exact (a and n pi_hi are multiples of 2^-52 where
// n != 0, and |r| < 2); the second rounds once (u|r|), and drops n times the rest of pi (2^-77).
// sin r by its series to r^21: the rest below 1.5709^23/23! < 0.012u; the coefficients' rounding
// (u each) below u (sinh 1.5709 - 1.5709) < 0.74u; the evaluation of the r^3 part, within
// 2.2u of its at most 3.88 x 1/6, and the last rounding u: the vector sine is within 5.6u of
// sin a. glibc's sin is within 1 ulp, 2u, of it: 7.6u of the vector sine, so the two have one
// sign where the vector sine exceeds 16u, and so have their products by the amplitude (a
// product's sign is its factors', a zero's too). Each product rounded (u |amplitude|, where a
// sixth decimal can differ: such values are normal), the two values are within 9.6u
// |amplitude| of each other; radius below takes 12u. Where no rounding boundary of six decimals
// ((m + 1/2) 10^-6) lies within it, both values have one "%lf" text.
std::size_t sine(const double* a, double amplitude, double* value, std::size_t count,
                 std::uint32_t* redo) {
  // 12u is 0x1.8p-50, exactly; its product with |amplitude| is not exact, but rounded once.
  const double radius = __builtin_fabs(amplitude) * (sweep_budget::sine_radius * sweep_budget::u);
  // The radius in millionths, with its roundings' slack (twice over), and 2^-30 for the one
  // rounding of the distance below when the millionths are below 1.
  const double millionths = radius * 2e6 + 0x1p-30;
  std::size_t unproved = 0;
  for (std::size_t k = 0; k + lanes <= count; k += lanes) {
    const f64s av = load(a + k);
    const f64s shifted = av * inv_pi + round_shift;
    const u64s odd = (u64s)shifted << 63;
    const f64s n = shifted - round_shift;
    const f64s r = fma(-n, splat(pi_lo), fma(-n, splat(pi_hi), av));
    const f64s z = r * r;
    f64s q = fma(z, splat(s21), splat(s19));
    for (const double c : lower_terms) q = fma(z, q, splat(c));
    const f64s sine_r = fma(r * z, q, r);
    const f64s v = (f64s)((u64s)sine_r ^ odd) * amplitude;
    store(value + k, v);
    const f64s size = magnitude(v);
    // The millionths, within u of themselves; below 2^51 their fraction is exact, and so, from
    // 1 up, is its distance from 1/2.
    const f64s u = size * 1e6;
    const f64s distance = magnitude((u - floor(u)) - 0.5);
    const i64s proved = (magnitude(av) <= 0x1p30) &
                        (magnitude(sine_r) > sweep_budget::sine_sign * sweep_budget::u) &
                        (u < 0x1p51) & (distance > u * 0x1p-52 + millionths);
    unproved += note_unproved(proved, k, redo + unproved);
  }
  return unproved;
}

}  // namespace sweep_math_detail::TAVREL_LANES
