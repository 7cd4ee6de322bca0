// The sweep generator: the plan of a run, and its samples one at a time or a batch at a time. Pure
// computation, no I/O.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "sweepmath/sweepmath.hpp"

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

// Samples made together, a batch at a time: their pow and sin calls do not wait on each other,
// and are made in the processor's vector lanes where that is proved to give the same
// (sweepmath.hpp; bench/RESULTS.md, "Samples made in batches", "pow and sin in vector lanes").
struct sample_batch {
  static constexpr std::size_t size = 128;
  sweep_sample s[size];
  double exponent[size];  // the log law's rate t
  double growth[size];    // the log law's 2^(rate t)
  double phase[size];     // cycles from t = 0
  double argument[size];  // of the sine, 2 pi phase
  double value[size];     // amplitude times the sine
  bool carried[size];     // the sample's arg_freq is the previous sample's (t is not above 0)
};

// Makes samples first .. first + count - 1 (count at most sample_batch::size) into b by math's
// calls, all but what carries from one sample to the next: settle_sample does that, in sample
// order.
inline void make_batch(const sweep_request& req, const sweep_plan& plan, std::uint64_t first,
                       std::size_t count, sample_batch& b, const sweep_math& math);

// Settles sample s of a batch (carried as make_batch set it) into the run: its arg_freq, where
// it carries the previous one, and the running cycles. Call in sample order.
inline void settle_sample(const sweep_plan& plan, sweep_state& state, sweep_sample& s,
                          bool carried) {
  if (carried) s.arg_freq = state.arg_freq;
  state.cycles = s.spectral_freq * plan.dt + state.cycles;
  state.arg_freq = s.arg_freq;
}

// Makes samples 0 .. plan.ntimes in order, by math's calls, and hands each to take, which
// returns false to end the sweep there. True when every sample was taken. The state holds what
// the samples taken carry: a sample made and not taken counts for nothing.
template <class Take>
bool for_each_sample(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                     Take&& take, const sweep_math& math = fastest_sweep_math()) {
  // A 64-bit index: a 32-bit one would wrap and never pass an ntimes of 2^32 - 1.
  const std::uint64_t last = plan.ntimes;
  // Static: too large for the least stack a run may have. One thread, and take never sweeps.
  static sample_batch b;
  for (std::uint64_t first = 0; first <= last; first += sample_batch::size) {
    const auto count = static_cast<std::size_t>(
        last - first + 1 < sample_batch::size ? last - first + 1 : sample_batch::size);
    make_batch(req, plan, first, count, b, math);
    for (std::size_t k = 0; k < count; ++k) {
      settle_sample(plan, state, b.s[k], b.carried[k]);
      if (!take(b.s[k])) return false;
    }
  }
  return true;
}

// ---- The generator's arithmetic

// Every operation below is one double rounding in the order written; the build keeps the
// compiler from contracting a * b + c into a fused multiply-add, which rounds once instead. A
// sample is made in stages (the time and its growth, the frequencies and the phase, the sine),
// each stage the formulas' own operations in their order, over a whole batch at a time: a value
// depends only on its own sample's earlier stages, so the order across samples changes no bit.

namespace sweep_detail {

inline double ln2() {
  return std::log(2.0);
}

inline double pi() {
  return std::atan2(0.0, -1.0);
}

// The log law's phase per unit of growth, start_freq / (ln 2 rate): the same for every sample,
// so worked out once a batch.
inline double phase_scale(const sweep_request& req, const sweep_plan& plan) {
  return req.start_freq / (ln2() * plan.rate);
}

// The frequencies and the phase of a sample at s.t, with g its growth and scale the
// phase_scale under the log law.
inline void frequencies(const sweep_request& req, const sweep_plan& plan, double g, double scale,
                        sweep_sample& s, double& phase, bool& carried) {
  carried = false;
  if (is_log(req)) {
    s.spectral_freq = g * req.start_freq;
    if (plan.rate == 0.0) {
      // A dwell (equal frequencies): the general phase is 0 * inf here. Its limit as the
      // rate goes to 0 is the steady sine at start_freq.
      phase = req.start_freq * s.t;
    } else {
      phase = (g - 1.0) * scale;
    }
    if (s.t > 0.0) {
      s.arg_freq = phase / s.t;
    } else {
      carried = true;
    }
  } else {
    const double d = req.end_freq - req.start_freq;
    s.spectral_freq = ((d * s.t) / req.duration) + req.start_freq;
    s.arg_freq = ((d * 0.5 * s.t) / req.duration) + req.start_freq;
    phase = s.arg_freq * s.t;
  }
}

}  // namespace sweep_detail

inline void make_batch(const sweep_request& req, const sweep_plan& plan, std::uint64_t first,
                       std::size_t count, sample_batch& b, const sweep_math& math) {
  using sweep_detail::pi;
  for (std::size_t k = 0; k < count; ++k) {
    b.s[k].t = static_cast<double>(static_cast<std::uint32_t>(first + k)) * plan.dt;
  }
  double scale = 0.0;
  if (is_log(req)) {
    for (std::size_t k = 0; k < count; ++k) b.exponent[k] = plan.rate * b.s[k].t;
    math.pow2(b.exponent, b.growth, count);
    scale = sweep_detail::phase_scale(req, plan);
  }
  for (std::size_t k = 0; k < count; ++k) {
    sweep_detail::frequencies(req, plan, b.growth[k], scale, b.s[k], b.phase[k], b.carried[k]);
  }
  for (std::size_t k = 0; k < count; ++k) b.argument[k] = pi() * 2.0 * b.phase[k];
  math.sine(b.argument, req.amplitude, b.value, count);
  for (std::size_t k = 0; k < count; ++k) b.s[k].value = b.value[k];
}

// Inline: returning the sample through memory defeats store forwarding, as the caller reads it
// back in wider loads than it was stored in (bench/RESULTS.md, "make_sample inline").
inline sweep_sample make_sample(const sweep_request& req, const sweep_plan& plan,
                                sweep_state& state, std::uint32_t i) {
  using sweep_detail::pi;
  sweep_sample s;
  s.t = static_cast<double>(i) * plan.dt;
  const bool log = is_log(req);
  const double g = log ? std::pow(2.0, plan.rate * s.t) : 0.0;
  const double scale = log ? sweep_detail::phase_scale(req, plan) : 0.0;
  double phase;
  bool carried;
  sweep_detail::frequencies(req, plan, g, scale, s, phase, carried);
  const double argument = pi() * 2.0 * phase;
  s.value = sine_value(argument, req.amplitude);
  settle_sample(plan, state, s, carried);
  return s;
}
