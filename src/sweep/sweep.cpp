// The sweep generator: the plan of a request, and the ways of making a batch's arithmetic.
#include "sweep/sweep.hpp"

#include <cmath>

// Every operation below is one double rounding in the order written (see sweep.hpp).

sweep_plan make_plan(const sweep_request& req) {
  sweep_plan plan;
  plan.dt = (1.0 / req.end_freq) / 16.0;
  plan.octaves = std::log(req.end_freq / req.start_freq) / sweep_detail::ln2();
  plan.quotient = req.duration / plan.dt;
  // Truncating a double outside [0, 2^32) into a 32-bit count is undefined; a quotient
  // there (a negative duration or ending frequency alone, a zero or NaN step, a sweep of over
  // four billion samples) is left uncounted and refused by the caller. The quotient alone
  // decides: a negative duration with a negative ending frequency gives a usable count and is
  // swept, and so does an infinite step (an ending frequency of 0), whose finite duration gives
  // a quotient of 0: a count of 0, and one row. The comparisons fail for NaN.
  plan.counted = plan.quotient >= 0.0 && plan.quotient < 4294967296.0;
  if (plan.counted) plan.ntimes = static_cast<std::uint32_t>(plan.quotient);
  if (is_log(req)) plan.rate = plan.octaves / req.duration;
  return plan;
}

namespace {

constexpr std::size_t per_sample = sample_batch::numbers_per_sample;

// The stages one element at a time, from element from on.
void times_from(const sweep_law& law, std::uint64_t first, std::size_t from, std::size_t count,
                double* t, double* exponent) {
  for (std::size_t k = from; k < count; ++k) {
    t[k] = static_cast<double>(static_cast<std::uint32_t>(first + k)) * law.dt;
    if (law.log) exponent[k] = law.rate * t[k];
  }
}

void numbers_from(const sweep_law& law, std::size_t from, std::size_t count, const double* t,
                  const double* growth, double* spectral, double* arg, double* argument) {
  for (std::size_t k = from; k < count; ++k) {
    sweep_detail::sample_numbers(law, t[k], law.log ? growth[k] : 0.0, spectral[k], arg[k],
                                 argument[k]);
  }
}

void lay_out_from(std::size_t from, std::size_t count, const double* t, const double* value,
                  const double* spectral, const double* arg, double* numbers) {
  for (std::size_t k = from; k < count; ++k) {
    double* n = numbers + per_sample * k;
    n[0] = t[k];
    n[1] = value[k];
    n[2] = spectral[k];
    n[3] = arg[k];
  }
}

const sweep_stages scalar_stages = {
    {[](const sweep_law& law, std::uint64_t first, std::size_t count, double* t, double* exponent) {
       times_from(law, first, 0, count, t, exponent);
     },
     [](const sweep_law& law, std::size_t count, const double* t, const double* growth,
        double* spectral, double* arg,
        double* argument) { numbers_from(law, 0, count, t, growth, spectral, arg, argument); },
     [](std::size_t count, const double* t, const double* value, const double* spectral,
        const double* arg,
        double* numbers) { lay_out_from(0, count, t, value, spectral, arg, numbers); }},
    "scalar",
    true};

#ifdef TAVREL_LANES_BUILT
// AVX2's lanes for the whole vectors, the rest here.
namespace lanes = sweep_detail::lanes_256;
const sweep_stages avx2_stages = {
    {[](const sweep_law& law, std::uint64_t first, std::size_t count, double* t, double* exponent) {
       times_from(law, first, lanes::times(law, first, count, t, exponent), count, t, exponent);
     },
     [](const sweep_law& law, std::size_t count, const double* t, const double* growth,
        double* spectral, double* arg, double* argument) {
       numbers_from(law, lanes::numbers(law, count, t, growth, spectral, arg, argument), count, t,
                    growth, spectral, arg, argument);
     },
     [](std::size_t count, const double* t, const double* value, const double* spectral,
        const double* arg, double* numbers) {
       lay_out_from(lanes::lay_out(count, t, value, spectral, arg, numbers), count, t, value,
                    spectral, arg, numbers);
     }},
    "avx2",
    lanes_run(lane_width::avx2)};
#endif

}  // namespace

std::span<const sweep_stages> sweep_stages_paths() {
  static const sweep_stages paths[] = {
#ifdef TAVREL_LANES_BUILT
      avx2_stages,
#endif
      scalar_stages};
  return paths;
}

const sweep_stages& fastest_sweep_stages() {
  static const sweep_stages& fastest = first_that_runs(sweep_stages_paths());
  return fastest;
}
