#include "sweep.hpp"

#include <cmath>

namespace {

// Every operation below is one double rounding in the order written; the build keeps the
// compiler from contracting a * b + c into a fused multiply-add, which rounds once instead.

double ln2() {
  return std::log(2.0);
}

double pi() {
  return std::atan2(0.0, -1.0);
}

}  // namespace

sweep_plan make_plan(const sweep_request& req) {
  sweep_plan plan;
  plan.dt = (1.0 / req.end_freq) / 16.0;
  plan.octaves = std::log(req.end_freq / req.start_freq) / ln2();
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

sweep_sample make_sample(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                         std::uint32_t i) {
  sweep_sample s;
  s.t = static_cast<double>(i) * plan.dt;
  double phase;
  if (is_log(req)) {
    const double g = std::pow(2.0, plan.rate * s.t);
    s.spectral_freq = g * req.start_freq;
    if (plan.rate == 0.0) {
      // A dwell (equal frequencies): the general phase is 0 * inf here. Its limit as the
      // rate goes to 0 is the steady sine at start_freq.
      phase = req.start_freq * s.t;
    } else {
      phase = (g - 1.0) * (req.start_freq / (ln2() * plan.rate));
    }
    s.arg_freq = s.t > 0.0 ? phase / s.t : state.arg_freq;
  } else {
    const double d = req.end_freq - req.start_freq;
    s.spectral_freq = ((d * s.t) / req.duration) + req.start_freq;
    s.arg_freq = ((d * 0.5 * s.t) / req.duration) + req.start_freq;
    phase = s.arg_freq * s.t;
  }
  const double argument = pi() * 2.0 * phase;
  state.cycles = s.spectral_freq * plan.dt + state.cycles;
  s.value = std::sin(argument) * req.amplitude;
  state.arg_freq = s.arg_freq;
  return s;
}
