// A batch's arithmetic around its calls in AVX2's lanes, four samples at a time: the times and
// the log law's exponents, the frequencies and the sine's arguments (sample_numbers, each
// operation the scalar one's lane by lane, none fused), and the numbers laid out as the rows
// take them. Built with AVX2's instructions for the whole file (CMakeLists.txt), and called
// only on a processor that has them.
//
// Nothing else here may reach the rest of the program (see numtext/numtext_lanes.cpp): the
// elements past the last whole vector are made by sweep.cpp, and the tests check that this
// build defines nothing but its three stages.
#include "lanes/vector.hpp"

#include <immintrin.h>

#include "lanes/lanes.hpp"
#include "sweep/sweep.hpp"

static_assert(TAVREL_LANE_BITS == 256, "the sweep's arithmetic is written for AVX2's lanes alone");

namespace sweep_detail::TAVREL_LANES {

namespace {

std::size_t whole_vectors(std::size_t count) {
  return count - count % lanes;
}

}  // namespace

// Each stage works from a copy of the law of its own, which no store through the arrays can
// change: the compiler then keeps its fields in registers rather than loading them for every
// vector.

std::size_t times(const sweep_law& given, std::uint64_t first, std::size_t count, double* t,
                  double* exponent) {
  const sweep_law law = given;
  const std::size_t n = whole_vectors(count);
  // The indices as doubles, each exact (below 2^32): the index plus 0 to 3, each exact again.
  const f64s next = {0.0, 1.0, 2.0, 3.0};
  for (std::size_t k = 0; k < n; k += lanes) {
    const f64s tk = (next + static_cast<double>(first + k)) * law.dt;
    store(t + k, tk);
    if (law.log) store(exponent + k, law.rate * tk);
  }
  return n;
}

std::size_t numbers(const sweep_law& given, std::size_t count, const double* t,
                    const double* growth, double* spectral, double* arg, double* argument) {
  const sweep_law law = given;
  const std::size_t n = whole_vectors(count);
  for (std::size_t k = 0; k < n; k += lanes) {
    f64s s, a, x;
    sample_numbers(law, load(t + k), law.log ? load(growth + k) : f64s{}, s, a, x);
    store(spectral + k, s);
    store(arg + k, a);
    store(argument + k, x);
  }
  return n;
}

std::size_t lay_out(std::size_t count, const double* t, const double* value, const double* spectral,
                    const double* arg, double* numbers) {
  const std::size_t n = whole_vectors(count);
  for (std::size_t k = 0; k < n; k += lanes) {
    // Four samples' four numbers turned from one vector a number to one vector a sample.
    const __m256d tv_low = _mm256_unpacklo_pd(_mm256_loadu_pd(t + k), _mm256_loadu_pd(value + k));
    const __m256d tv_high = _mm256_unpackhi_pd(_mm256_loadu_pd(t + k), _mm256_loadu_pd(value + k));
    const __m256d sa_low =
        _mm256_unpacklo_pd(_mm256_loadu_pd(spectral + k), _mm256_loadu_pd(arg + k));
    const __m256d sa_high =
        _mm256_unpackhi_pd(_mm256_loadu_pd(spectral + k), _mm256_loadu_pd(arg + k));
    double* out = numbers + sample_batch::numbers_per_sample * k;
    _mm256_storeu_pd(out, _mm256_permute2f128_pd(tv_low, sa_low, 0x20));
    _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(tv_high, sa_high, 0x20));
    _mm256_storeu_pd(out + 8, _mm256_permute2f128_pd(tv_low, sa_low, 0x31));
    _mm256_storeu_pd(out + 12, _mm256_permute2f128_pd(tv_high, sa_high, 0x31));
  }
  return n;
}

}  // namespace sweep_detail::TAVREL_LANES
