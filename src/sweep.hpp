// The sweep generator: the plan of a run, and its samples one at a time or a batch at a time. Pure
// computation, no I/O.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "contract.hpp"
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

// Sample i of the sweep, by the same formulas as a batch's, one at a time; updates state. Call
// for i = 0 .. ntimes in increasing order. The run goes by batches (for_each_batch); this is the
// form the tests hold the batches to, and the one that makes a single row again. Defined below,
// inline.
inline sweep_sample make_sample(const sweep_request& req, const sweep_plan& plan,
                                sweep_state& state, std::uint32_t i);

// Samples made together, a batch at a time: their pow and sin calls do not wait on each other,
// and are made in the processor's vector lanes where that is proved to give the same
// (sweepmath.hpp; bench/RESULTS.md, "Samples made in batches", "pow and sin in vector lanes").
// The batch is also what the history files take: its numbers side by side, as the rows hold
// them, so that they are split into text where they lie.
struct sample_batch {
  static constexpr std::size_t size = 128;
  static constexpr std::size_t numbers_per_sample = 4;  // t, value, spectral_freq, arg_freq
  double numbers[numbers_per_sample * size];
  double exponent[size];  // the log law's rate t
  double growth[size];    // the log law's 2^(rate t)
  double phase[size];     // cycles from t = 0
  double argument[size];  // of the sine, 2 pi phase
  double sine[size];      // amplitude times the sine, as the calls give them side by side
  bool carried[size];     // the sample's arg_freq is the previous sample's (t is not above 0)

  double& t(std::size_t k) { return numbers[numbers_per_sample * k]; }
  double& value(std::size_t k) { return numbers[numbers_per_sample * k + 1]; }
  double& spectral_freq(std::size_t k) { return numbers[numbers_per_sample * k + 2]; }
  double& arg_freq(std::size_t k) { return numbers[numbers_per_sample * k + 3]; }
  sweep_sample sample(std::size_t k) const {
    const double* n = numbers + numbers_per_sample * k;
    return {n[0], n[1], n[2], n[3]};
  }
};

// Makes samples first .. first + count - 1 (count at most sample_batch::size) into b by math's
// calls, all but what carries from one sample to the next: settle_sample does that, in sample
// order.
inline void make_batch(const sweep_request& req, const sweep_plan& plan, std::uint64_t first,
                       std::size_t count, sample_batch& b, const sweep_math& math);

// Settles a sample (carried as make_batch set it) into the run: its arg_freq, where it carries
// the previous one, and the running cycles. Call in sample order.
inline void settle_sample(const sweep_plan& plan, sweep_state& state, double spectral_freq,
                          double& arg_freq, bool carried) {
  if (carried) arg_freq = state.arg_freq;
  state.cycles = spectral_freq * plan.dt + state.cycles;
  state.arg_freq = arg_freq;
}

// The batches of a sweep in order, by math's calls, each made (into a batch of its own,
// static: too large for the least stack a run may have) and handed, not yet settled, to
// visit(batch, count), which returns false to end the sweep there. One thread, and visit never
// sweeps.
template <class Visit>
bool for_each_made_batch(const sweep_request& req, const sweep_plan& plan, Visit&& visit,
                         const sweep_math& math) {
  // A 64-bit index: a 32-bit one would wrap and never pass an ntimes of 2^32 - 1.
  const std::uint64_t last = plan.ntimes;
  static sample_batch b;
  for (std::uint64_t first = 0; first <= last; first += sample_batch::size) {
    const auto count = static_cast<std::size_t>(
        last - first + 1 < sample_batch::size ? last - first + 1 : sample_batch::size);
    make_batch(req, plan, first, count, b, math);
    if (!visit(b, count)) return false;
  }
  return true;
}

// Makes samples 0 .. plan.ntimes a batch at a time, by math's calls, and hands each batch's
// numbers (sample_batch::numbers, count samples of them) to take, which returns false to end the
// sweep there. True when every batch was taken. The state holds what the batches taken carry: a
// batch made and not taken counts for nothing.
template <class Take>
bool for_each_batch(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                    Take&& take, const sweep_math& math = fastest_sweep_math()) {
  return for_each_made_batch(
      req, plan,
      [&](sample_batch& b, std::size_t count) {
        sweep_state next = state;
        for (std::size_t k = 0; k < count; ++k) {
          settle_sample(plan, next, b.spectral_freq(k), b.arg_freq(k), b.carried[k]);
        }
        if (!take(static_cast<const double*>(b.numbers), count)) return false;
        state = next;
        return true;
      },
      math);
}

// The same samples one at a time, each handed to take, which returns false to end the sweep
// there: for the tests and the yardsticks, which look at single samples. The state holds what
// the samples taken carry: a sample made and not taken counts for nothing.
template <class Take>
bool for_each_sample(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                     Take&& take, const sweep_math& math = fastest_sweep_math()) {
  return for_each_made_batch(
      req, plan,
      [&](sample_batch& b, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
          settle_sample(plan, state, b.spectral_freq(k), b.arg_freq(k), b.carried[k]);
          if (!take(b.sample(k))) return false;
        }
        return true;
      },
      math);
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

// The frequencies and the phase of a sample at t, with g its growth and scale the
// phase_scale under the log law. arg_freq is left as it is where it carries the previous one.
inline void frequencies(const sweep_request& req, const sweep_plan& plan, double t, double g,
                        double scale, double& spectral_freq, double& arg_freq, double& phase,
                        bool& carried) {
  carried = false;
  if (is_log(req)) {
    spectral_freq = g * req.start_freq;
    if (plan.rate == 0.0) {
      // A dwell (equal frequencies): the general phase is 0 * inf here. Its limit as the
      // rate goes to 0 is the steady sine at start_freq.
      phase = req.start_freq * t;
    } else {
      phase = (g - 1.0) * scale;
    }
    if (t > 0.0) {
      arg_freq = phase / t;
    } else {
      carried = true;
    }
  } else {
    const double d = req.end_freq - req.start_freq;
    spectral_freq = ((d * t) / req.duration) + req.start_freq;
    arg_freq = ((d * 0.5 * t) / req.duration) + req.start_freq;
    phase = arg_freq * t;
  }
}

}  // namespace sweep_detail

inline void make_batch(const sweep_request& req, const sweep_plan& plan, std::uint64_t first,
                       std::size_t count, sample_batch& b, const sweep_math& math) {
  TAVREL_EXPECTS(count <= sample_batch::size);
  TAVREL_EXPECTS(count == 0 || first + count - 1 <= UINT32_MAX);
  using sweep_detail::pi;
  for (std::size_t k = 0; k < count; ++k) {
    b.t(k) = static_cast<double>(static_cast<std::uint32_t>(first + k)) * plan.dt;
  }
  double scale = 0.0;
  if (is_log(req)) {
    for (std::size_t k = 0; k < count; ++k) b.exponent[k] = plan.rate * b.t(k);
    math.pow2(b.exponent, b.growth, count);
    scale = sweep_detail::phase_scale(req, plan);
  }
  for (std::size_t k = 0; k < count; ++k) {
    sweep_detail::frequencies(req, plan, b.t(k), b.growth[k], scale, b.spectral_freq(k),
                              b.arg_freq(k), b.phase[k], b.carried[k]);
  }
  for (std::size_t k = 0; k < count; ++k) b.argument[k] = pi() * 2.0 * b.phase[k];
  math.sine(b.argument, req.amplitude, b.sine, count);
  for (std::size_t k = 0; k < count; ++k) b.value(k) = b.sine[k];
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
  sweep_detail::frequencies(req, plan, s.t, g, scale, s.spectral_freq, s.arg_freq, phase, carried);
  const double argument = pi() * 2.0 * phase;
  s.value = sine_value(argument, req.amplitude);
  settle_sample(plan, state, s.spectral_freq, s.arg_freq, carried);
  return s;
}
