// The sweep generator: the plan of a request, and each sample in the order of the formulas.
#include "sweep.hpp"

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
