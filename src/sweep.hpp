// The sweep generator: the plan of a run and one sample at a time. Pure computation, no I/O.
#pragma once

#include <cmath>
#include <cstdint>

// The law of the sweep as typed by the user; any code other than 1 is the linear law.
enum class sweep_type : int { log = 1, linear = 2 };

// The five answers, in the order they are asked; zero until answered.
struct sweep_request {
  double start_freq = 0.0;  // Hz
  double end_freq = 0.0;    // Hz
  double amplitude = 0.0;   // peak value of the sine
  double duration = 0.0;    // seconds
  int type = 0;             // 1 = log, anything else = linear
};

// What follows from a request before any sample is made.
struct sweep_plan {
  double dt = 0.0;           // seconds between samples: a sixteenth of the ending period
  double octaves = 0.0;      // from start_freq to end_freq, negative for a downward sweep
  double quotient = 0.0;     // duration / dt, before it is truncated into ntimes
  bool counted = false;      // quotient is a usable sample count (0 <= quotient < 2^32)
  std::uint32_t ntimes = 0;  // last sample index; the run makes ntimes + 1 samples
  double rate = 0.0;         // octaves per second, log law only
};

// What carries from one sample to the next.
struct sweep_state {
  double arg_freq = 0.0;  // the previous sample's arg_freq
  double cycles = 0.0;    // running sum of spectral_freq * dt
};

// One row of output.
struct sweep_sample {
  double t = 0.0;              // seconds
  double value = 0.0;          // amplitude * sine of the argument
  double spectral_freq = 0.0;  // instantaneous frequency, Hz
  double arg_freq = 0.0;       // phase in cycles / t: the mean frequency over [0, t], Hz
};

// True when the request asks for the logarithmic law.
inline bool is_log(const sweep_request& req) {
  return req.type == static_cast<int>(sweep_type::log);
}

// The timing plan of a request. ntimes is set only when counted is true.
sweep_plan make_plan(const sweep_request& req);

// Sample i of the sweep; updates state. Call for i = 0 .. ntimes in increasing order. Defined
// below, inline.
inline sweep_sample make_sample(const sweep_request& req, const sweep_plan& plan,
                                sweep_state& state, std::uint32_t i);

// Makes samples 0 .. plan.ntimes in order and hands each to take, which returns false to end
// the sweep there. True when every sample was taken.
template <class Take>
bool for_each_sample(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                     Take&& take) {
  // A 64-bit index: a 32-bit one would wrap and never pass an ntimes of 2^32 - 1.
  for (std::uint64_t i = 0; i <= plan.ntimes; ++i) {
    if (!take(make_sample(req, plan, state, static_cast<std::uint32_t>(i)))) return false;
  }
  return true;
}

// ---- The generator's arithmetic

// Every operation below is one double rounding in the order written; the build keeps the
// compiler from contracting a * b + c into a fused multiply-add, which rounds once instead.

namespace sweep_detail {

inline double ln2() {
  return std::log(2.0);
}

inline double pi() {
  return std::atan2(0.0, -1.0);
}

}  // namespace sweep_detail

// Inline: returning the sample through memory defeats store forwarding, as the caller reads it
// back in wider loads than it was stored in (bench/RESULTS.md, "make_sample inline").
inline sweep_sample make_sample(const sweep_request& req, const sweep_plan& plan,
                                sweep_state& state, std::uint32_t i) {
  using sweep_detail::ln2, sweep_detail::pi;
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
