// The sweep generator: the plan of a run, and its samples one at a time or a batch at a time. Pure
// computation, no I/O.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "contract.hpp"
#include "lanes/lanes.hpp"
#include "sweep/math/sweepmath.hpp"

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
// them, so that the rows are made from them where they lie.
struct sample_batch {
  static constexpr std::size_t size = 128;
  static constexpr std::size_t numbers_per_sample = 4;  // t, value, spectral_freq, arg_freq
  double numbers[numbers_per_sample * size];
  // Each stage's numbers side by side, for the vector lanes, before they are laid out in numbers.
  double times[size];
  double exponent[size];  // the log law's rate t
  double growth[size];    // the log law's 2^(rate t)
  double spectral[size];  // spectral_freq
  double args[size];      // arg_freq, where t is above 0 or the law is linear
  double argument[size];  // of the sine, 2 pi phase
  double sine[size];      // amplitude times the sine, as the calls give them side by side

  double& t(std::size_t k) { return numbers[numbers_per_sample * k]; }
  double& value(std::size_t k) { return numbers[numbers_per_sample * k + 1]; }
  double& spectral_freq(std::size_t k) { return numbers[numbers_per_sample * k + 2]; }
  double& arg_freq(std::size_t k) { return numbers[numbers_per_sample * k + 3]; }
  sweep_sample sample(std::size_t k) const {
    const double* n = numbers + numbers_per_sample * k;
    return {n[0], n[1], n[2], n[3]};
  }
};

// What every sample's arithmetic takes from the request and its plan, worked out once: each by
// the operations the formulas give it, so that it is the same double wherever a formula names it.
struct sweep_law {
  bool log = false;    // the logarithmic law
  bool dwell = false;  // the log law between equal frequencies: a rate of 0
  double dt = 0.0;
  double rate = 0.0;       // octaves per second
  double start = 0.0;      // start_freq
  double scale = 0.0;      // the log law's phase per unit of growth, start_freq / (ln 2 rate)
  double span = 0.0;       // end_freq - start_freq
  double half_span = 0.0;  // span 0.5
  double duration = 0.0;
  double two_pi = 0.0;  // pi 2, the sine's argument per cycle
};

inline sweep_law law_of(const sweep_request& req, const sweep_plan& plan);

// The ways of making a batch's arithmetic around its calls, each element by sweep_law's
// formulas (sample_numbers below) in their order: every way gives the same bits. A vector
// way's operations are each the scalar one's, lane by lane, and none is fused.
struct sweep_stage_calls {
  // t[k] of sample first + k, and under the log law exponent[k] = rate t[k], for k below count.
  void (*times)(const sweep_law& law, std::uint64_t first, std::size_t count, double* t,
                double* exponent);
  // spectral[k], arg[k] and the sine's argument[k], from t[k] and, under the log law, growth[k].
  void (*numbers)(const sweep_law& law, std::size_t count, const double* t, const double* growth,
                  double* spectral, double* arg, double* argument);
  // numbers[4 k] to numbers[4 k + 3]: t[k], value[k], spectral[k] and arg[k].
  void (*lay_out)(std::size_t count, const double* t, const double* value, const double* spectral,
                  const double* arg, double* numbers);
};
using sweep_stages = code_path<sweep_stage_calls>;

// Every way this build has, the vector one first, the scalar one last.
std::span<const sweep_stages> sweep_stages_paths();

// The first way that runs here: what the program runs.
const sweep_stages& fastest_sweep_stages();

// The stages in AVX2's lanes (sweep_lanes.cpp, built with its instructions; call only on a
// processor that has them), each for the elements that fill whole vectors of four, the first
// count rounded down to a multiple of four: returns how many it made.
namespace sweep_detail::lanes_256 {
std::size_t times(const sweep_law& law, std::uint64_t first, std::size_t count, double* t,
                  double* exponent);
std::size_t numbers(const sweep_law& law, std::size_t count, const double* t, const double* growth,
                    double* spectral, double* arg, double* argument);
std::size_t lay_out(std::size_t count, const double* t, const double* value, const double* spectral,
                    const double* arg, double* numbers);
}  // namespace sweep_detail::lanes_256

// Makes samples first .. first + count - 1 (count at most sample_batch::size) into b by math's
// calls, all but what carries from one sample to the next: settle_sample does that, in sample
// order.
inline void make_batch(const sweep_request& req, const sweep_plan& plan, std::uint64_t first,
                       std::size_t count, sample_batch& b, const sweep_math& math,
                       const sweep_stages& stages);

// Whether a sample's arg_freq is the previous sample's: under the log law, where t is not above 0
// (phase / t is then no mean frequency).
inline bool carried(const sweep_request& req, double t) {
  return is_log(req) && !(t > 0.0);
}

// Settles a sample into the run: its arg_freq, where it carries the previous one, and the
// running cycles. Call in sample order.
inline void settle_sample(const sweep_plan& plan, sweep_state& state, double spectral_freq,
                          double& arg_freq, bool carried) {
  if (carried) arg_freq = state.arg_freq;
  state.cycles = spectral_freq * plan.dt + state.cycles;
  state.arg_freq = arg_freq;
}

// Settles samples 0 .. count - 1 of b into the run in order, as settle_sample does each. Where
// none carries, from the stages' numbers side by side, the sum alone: a sample's time grows or
// falls with its index, so that none between two times above 0 is not.
inline void settle_batch(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                         sample_batch& b, std::size_t count) {
  if (count == 0) return;
  if (!carried(req, b.times[0]) && !carried(req, b.times[count - 1])) {
    const double dt = plan.dt;
    double cycles = state.cycles;
    for (std::size_t k = 0; k < count; ++k) cycles = b.spectral[k] * dt + cycles;
    state.cycles = cycles;
    state.arg_freq = b.args[count - 1];
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    settle_sample(plan, state, b.spectral_freq(k), b.arg_freq(k), carried(req, b.t(k)));
  }
}

// The batches of a sweep in order, by math's calls and stages' arithmetic, each made (into a batch
// of its own, static, so that the least stack a run may start with keeps its room for the calls
// beneath) and handed, not yet settled, to
// visit(batch, count), which returns false to end the sweep there. One thread, and visit never
// sweeps.
template <class Visit>
bool for_each_made_batch(const sweep_request& req, const sweep_plan& plan, Visit&& visit,
                         const sweep_math& math, const sweep_stages& stages) {
  // A 64-bit index: a 32-bit one would wrap and never pass an ntimes of 2^32 - 1.
  const std::uint64_t last = plan.ntimes;
  static sample_batch b;
  for (std::uint64_t first = 0; first <= last; first += sample_batch::size) {
    const auto count = static_cast<std::size_t>(
        last - first + 1 < sample_batch::size ? last - first + 1 : sample_batch::size);
    make_batch(req, plan, first, count, b, math, stages);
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
                    Take&& take, const sweep_math& math = fastest_sweep_math(),
                    const sweep_stages& stages = fastest_sweep_stages()) {
  return for_each_made_batch(
      req, plan,
      [&](sample_batch& b, std::size_t count) {
        sweep_state next = state;
        settle_batch(req, plan, next, b, count);
        if (!take(static_cast<const double*>(b.numbers), count)) return false;
        state = next;
        return true;
      },
      math, stages);
}

// The same samples one at a time, each handed to take, which returns false to end the sweep
// there: for the tests and the yardsticks, which look at single samples. The state holds what
// the samples taken carry: a sample made and not taken counts for nothing.
template <class Take>
bool for_each_sample(const sweep_request& req, const sweep_plan& plan, sweep_state& state,
                     Take&& take, const sweep_math& math = fastest_sweep_math(),
                     const sweep_stages& stages = fastest_sweep_stages()) {
  return for_each_made_batch(
      req, plan,
      [&](sample_batch& b, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
          settle_sample(plan, state, b.spectral_freq(k), b.arg_freq(k), carried(req, b.t(k)));
          if (!take(b.sample(k))) return false;
        }
        return true;
      },
      math, stages);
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

// The frequencies of a sample at t, with g its growth under the log law, and its sine's
// argument: for a double or, lane by lane, for a vector of them (whose operators take a double
// as every lane's). arg is phase / t under the log law even where t is not above 0: the
// sample then carries the previous one's instead (carried).
//
// Always inlined: the vector form is built with AVX2's instructions in sweep_lanes.cpp, and a
// copy of it left out of line would be one the linker shares (the tests check none is).
template <class V>
[[gnu::always_inline]] inline void sample_numbers(const sweep_law& law, V t, V g, V& spectral,
                                                  V& arg, V& argument) {
  V phase;
  if (law.log) {
    spectral = g * law.start;
    // A dwell: the general phase is 0 * inf here. Its limit as the rate goes to 0 is the steady
    // sine at start_freq.
    phase = law.dwell ? law.start * t : (g - 1.0) * law.scale;
    arg = phase / t;
  } else {
    spectral = ((law.span * t) / law.duration) + law.start;
    arg = ((law.half_span * t) / law.duration) + law.start;
    phase = arg * t;
  }
  argument = law.two_pi * phase;
}

}  // namespace sweep_detail

inline sweep_law law_of(const sweep_request& req, const sweep_plan& plan) {
  sweep_law law;
  law.log = is_log(req);
  law.dwell = plan.rate == 0.0;
  law.dt = plan.dt;
  law.rate = plan.rate;
  law.start = req.start_freq;
  law.scale = req.start_freq / (sweep_detail::ln2() * plan.rate);
  law.span = req.end_freq - req.start_freq;
  law.half_span = law.span * 0.5;
  law.duration = req.duration;
  law.two_pi = sweep_detail::pi() * 2.0;
  return law;
}

inline void make_batch(const sweep_request& req, const sweep_plan& plan, std::uint64_t first,
                       std::size_t count, sample_batch& b, const sweep_math& math,
                       const sweep_stages& stages) {
  TAVREL_EXPECTS(count <= sample_batch::size);
  TAVREL_EXPECTS(count == 0 || first + count - 1 <= UINT32_MAX);
  const sweep_law law = law_of(req, plan);
  stages.times(law, first, count, b.times, b.exponent);
  if (law.log) math.pow2(b.exponent, b.growth, count);
  stages.numbers(law, count, b.times, b.growth, b.spectral, b.args, b.argument);
  math.sine(b.argument, req.amplitude, b.sine, count);
  stages.lay_out(count, b.times, b.sine, b.spectral, b.args, b.numbers);
}

// Inline: returning the sample through memory defeats store forwarding, as the caller reads it
// back in wider loads than it was stored in (bench/RESULTS.md, "make_sample inline").
inline sweep_sample make_sample(const sweep_request& req, const sweep_plan& plan,
                                sweep_state& state, std::uint32_t i) {
  const sweep_law law = law_of(req, plan);
  sweep_sample s;
  s.t = static_cast<double>(i) * law.dt;
  const double g = law.log ? std::pow(2.0, law.rate * s.t) : 0.0;
  double argument;
  sweep_detail::sample_numbers(law, s.t, g, s.spectral_freq, s.arg_freq, argument);
  s.value = sine_value(argument, req.amplitude);
  settle_sample(plan, state, s.spectral_freq, s.arg_freq, carried(req, s.t));
  return s;
}
