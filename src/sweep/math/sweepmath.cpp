// The sweep's library calls made one at a time (the scalar path), the list of every path this
// build has, and the choice of the one the program runs.
#include "sweep/math/sweepmath.hpp"

#include <cmath>

namespace {

void scalar_pow2(const double* x, double* out, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) out[k] = std::pow(2.0, x[k]);
}

void scalar_sine(const double* a, double amplitude, double* value, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) value[k] = sine_value(a[k], amplitude);
}

}  // namespace

double sine_value(double a, double amplitude) {
  return std::sin(a) * amplitude;
}

const sweep_math& scalar_sweep_math() {
  static const sweep_math scalar{{scalar_pow2, scalar_sine}, "scalar", true};
  return scalar;
}

std::span<const sweep_math> sweep_math_paths() {
  struct path_table {
    sweep_math at[4];
    std::size_t n = 0;
  };
  static const path_table paths = [] {
    path_table t;
    for (const sweep_math& p : sweep_math_detail::vector_sweep_math_paths()) t.at[t.n++] = p;
    t.at[t.n++] = scalar_sweep_math();
    return t;
  }();
  return {paths.at, paths.n};
}

const sweep_math& fastest_sweep_math() {
  static const sweep_math& fastest = first_that_runs(sweep_math_paths());
  return fastest;
}
