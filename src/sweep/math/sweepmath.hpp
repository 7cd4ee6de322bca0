// The two library calls the sweep makes for every sample, over a batch at a time: pow(2, x) for
// the log law's growth and amplitude * sin(a) for the value. The scalar path makes the calls
// themselves; on x86-64 with glibc, vector paths make most elements in the processor's lanes
// and prove, element by element, that each result is what the scalar call gives (pow2 the
// same bits, as every growth feeds the cycles; sine the same "%lf" text, as a value is only
// printed), making the call itself wherever the proof fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lanes/lanes.hpp"

// A path of the two calls; a vector one runs where the processor has its instructions and the C
// library states the bounds its proofs rest on.
struct sweep_math_calls {
  // out[k] = std::pow(2.0, x[k]), bit for bit, for k below count.
  void (*pow2)(const double* x, double* out, std::size_t count);
  // value[k] a double whose "%lf" text is that of std::sin(a[k]) * amplitude, for k below count.
  void (*sine)(const double* a, double amplitude, double* value, std::size_t count);
};
using sweep_math = code_path<sweep_math_calls>;

// std::sin(a) * amplitude, made in this one place for every value made by the call: where both
// are not a number, the product is one of the two, and which one (its sign shows in the text)
// follows the order the compiler gave the operands at each place it is written.
double sine_value(double a, double amplitude);

// Every path this build has, the vector ones first (fastest first), the scalar one last.
std::span<const sweep_math> sweep_math_paths();

// The path of the calls themselves.
const sweep_math& scalar_sweep_math();

// The first path that runs here: what the program runs.
const sweep_math& fastest_sweep_math();

namespace sweep_math_detail {

// The paths in the processor's vector lanes, fastest first (sweepmath_paths.cpp): none where
// the build has no lanes.
std::span<const sweep_math> vector_sweep_math_paths();

// The constants the vector paths' proofs name (sweepmath_lanes.cpp), each the double nearest
// what it names: ln 2 and pi each as the sum of two (what is left of ln 2 is below 2^-110, of
// pi below 2^-106), and 1/pi.
inline constexpr double ln2_hi = 0x1.62e42fefa39efp-1;
inline constexpr double ln2_lo = 0x1.abc9e3b39803fp-56;
inline constexpr double pi_hi = 0x1.921fb54442d18p1;
inline constexpr double pi_lo = 0x1.1a62633145c07p-53;
inline constexpr double inv_pi = 0x1.45f306dc9c883p-2;

// The coefficients of the vector paths' series, made where they are named (sweepmath_lanes.cpp,
// at compile time) and where a test checks them against the true values (budget_test.cpp).
// (ln 2)^i / i!, each within 15u of itself: at most eight roundings, and ln2_hi's own 0.72u six
// times over; e2 within 3.5u.
constexpr double ln2_power(int i) {
  double c = 1.0;
  for (int k = 1; k <= i; ++k) c = c * ln2_hi / k;
  return c;
}
// (-1)^j / (2j + 1)!, j = 1 .. 10, each the nearest double (every factorial to 21! is a double,
// so each is one correctly rounded division).
constexpr double sine_term(int j) {
  double f = 1.0;
  for (int k = 2; k <= 2 * j + 1; ++k) f *= k;
  return (j % 2 == 0 ? 1.0 : -1.0) / f;
}

// A double-double: hi + lo, |lo| at most half an ulp of hi.
struct double_double {
  double hi, lo;
};

// 2^(k/128) for k = 0 .. 127, to some 2^-96 of each.
struct pow2_table {
  double hi[128], lo[128];
};
const pow2_table& pow2_steps();

// The vector paths' parts in one processor's lanes (sweepmath_lanes.cpp, built once for each
// width). Each handles only whole vectors, the elements below count rounded down to a multiple
// of the lanes, writes each element it proves, and stores the index of each other one at redo
// (as many as there are elements): the caller makes those by the scalar call. Returns how many
// it stored there.
// One namespace for each width's build (lanes_512: eight elements at a time, lanes_256: four).
#define TAVREL_DECLARE_MATH(name, bits)                                                    \
  namespace TAVREL_LANES_OF_BITS(bits) {                                                   \
    std::size_t pow2(const double* x, double* out, std::size_t count, const pow2_table& t, \
                     std::uint32_t* redo);                                                 \
    std::size_t sine(const double* a, double amplitude, double* value, std::size_t count,  \
                     std::uint32_t* redo);                                                 \
  }
TAVREL_LANE_WIDTHS(TAVREL_DECLARE_MATH)
#undef TAVREL_DECLARE_MATH

}  // namespace sweep_math_detail
