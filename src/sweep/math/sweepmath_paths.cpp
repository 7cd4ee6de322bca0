// The sweep math's vector paths: sweepmath_lanes.cpp, built once for each width where the
// build has lanes (x86-64: TAVREL_LANES_BUILT), each run only on a processor that has its
// instructions and with the C library whose stated bounds its proofs rest on; none elsewhere.
// With them, the table of 2^(i/128) their pow2 shares, and the scalar calls for what the lanes
// leave.
#include <cmath>

#include "sweep/math/sweepmath.hpp"

namespace sweep_math_detail {

namespace {

// The bounds the proofs cite are those of glibc's pow and sin from 2.28 on (a program that calls
// pow there links pow@GLIBC_2.29, which older ones lack).
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
constexpr bool stated_bounds = true;
#else
constexpr bool stated_bounds = false;
#endif

// a + b as a double-double, exactly, for |a| >= |b|.
double_double fast_sum(double a, double b) {
  const double hi = a + b;
  return {hi, b - (hi - a)};
}

// x y, within some 2^-104 of it.
double_double product(double_double x, double_double y) {
  const double p = x.hi * y.hi;
  const double pe = std::fma(x.hi, y.hi, -p) + (x.hi * y.lo + x.lo * y.hi);
  return fast_sum(p, pe);
}

// The square root of a, within some 2^-104 of it: one Newton step from the double's root, whose
// residual a.hi - s^2 the fused product gives exactly.
double_double root(double_double a) {
  const double s = std::sqrt(a.hi);
  const double residual = std::fma(-s, s, a.hi) + a.lo;
  return fast_sum(s, residual / (2.0 * s));
}

// Elements 0 .. count - 1 by a path's lanes, chunk by chunk: lanes(from, n, redo) makes those of
// from .. from + n - 1 that fill whole vectors of Lanes, storing at redo (from from) the ones it
// leaves, and returns how many; call(k) makes element k by the call, for those and for the ones
// past the last whole vector.
template <std::size_t Lanes, class InLanes, class Call>
void made_in_lanes(std::size_t count, InLanes&& lanes, Call&& call) {
  // Any count works: this one keeps redo small on the stack. It is not the sweep's batch, whose
  // size the caller's count follows.
  constexpr std::size_t chunk = 128;
  std::uint32_t redo[chunk];
  for (std::size_t from = 0; from < count; from += chunk) {
    const std::size_t n = count - from < chunk ? count - from : chunk;
    const std::size_t unproved = lanes(from, n, redo);
    for (std::size_t i = 0; i < unproved; ++i) call(from + redo[i]);
    for (std::size_t k = from + n - n % Lanes; k < from + n; ++k) call(k);
  }
}

template <std::size_t (*LanesPow2)(const double*, double*, std::size_t, const pow2_table&,
                                   std::uint32_t*),
          std::size_t Lanes>
void pow2_in_lanes(const double* x, double* out, std::size_t count) {
  const pow2_table& steps = pow2_steps();
  made_in_lanes<Lanes>(
      count,
      [&](std::size_t from, std::size_t n, std::uint32_t* redo) {
        return LanesPow2(x + from, out + from, n, steps, redo);
      },
      [&](std::size_t k) { out[k] = std::pow(2.0, x[k]); });
}

template <std::size_t (*LanesSine)(const double*, double, double*, std::size_t, std::uint32_t*),
          std::size_t Lanes>
void sine_in_lanes(const double* a, double amplitude, double* value, std::size_t count) {
  made_in_lanes<Lanes>(
      count,
      [&](std::size_t from, std::size_t n, std::uint32_t* redo) {
        return LanesSine(a + from, amplitude, value + from, n, redo);
      },
      [&](std::size_t k) { value[k] = sine_value(a[k], amplitude); });
}

}  // namespace

// 2^(1/128) by seven square roots of 2, each within 2^-104; its powers by products, each adding
// as much: the 127th within some 2^-96.
const pow2_table& pow2_steps() {
  static const pow2_table table = [] {
    double_double step{2.0, 0.0};
    for (int i = 0; i < 7; ++i) step = root(step);
    pow2_table t;
    double_double v{1.0, 0.0};
    for (std::size_t i = 0; i < 128; ++i) {
      t.hi[i] = v.hi;
      t.lo[i] = v.lo;
      v = product(v, step);
    }
    return t;
  }();
  return table;
}

std::span<const sweep_math> vector_sweep_math_paths() {
#ifdef TAVREL_LANES_BUILT
#define TAVREL_MATH_PATH(name, bits)                               \
  {{pow2_in_lanes<TAVREL_LANES_OF_BITS(bits)::pow2, (bits) / 64>,  \
    sine_in_lanes<TAVREL_LANES_OF_BITS(bits)::sine, (bits) / 64>}, \
   #name,                                                          \
   stated_bounds && lanes_run(lane_width::name)},
  static const sweep_math paths[] = {TAVREL_LANE_WIDTHS(TAVREL_MATH_PATH)};
#undef TAVREL_MATH_PATH
  return paths;
#else
  return {};
#endif
}

}  // namespace sweep_math_detail
