// The generator against the figures of hand-checked sweeps, compared as "%lf" text: the
// program's output is that text, so a difference that does not show in it is no fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sweep/sweep.hpp"
#include "test_support.hpp"

namespace {

// One sample of a hand-checked sweep.
struct probe {
  std::uint32_t i;
  const char* t;
  const char* value;  // null: not checked
  const char* spectral_freq;
  const char* arg_freq;
};

// A hand-checked sweep: its plan, samples of it, and the running sum of cycles it ends with.
struct sweep_case {
  const char* name;
  sweep_request req;
  const char* dt;
  const char* octaves;
  std::uint32_t ntimes;
  const char* rate;           // null for the linear law
  const char* cycles;         // null: not checked
  std::vector<probe> probes;  // i, t, value, spectral_freq, arg_freq
};

// name, request, dt, octaves, ntimes, rate, cycles, probes
const sweep_case sweeps[] = {
    {"linear_10_20",
     {10, 20, 1, 1, 2},
     "0.003125",
     "1.000000",
     320,
     nullptr,
     "15.046875",
     {{0, "0.000000", "0.000000", "10.000000", "10.000000"},
      {1, "0.003125", "0.195391", "10.031250", "10.015625"},
      {320, "1.000000", nullptr, "20.000000", "15.000000"}}},
    // The first sample of the log law carries 0 as arg_freq: there is no previous one.
    {"log_10_20",
     {10, 20, 1, 1, 1},
     "0.003125",
     "1.000000",
     320,
     "1.000000",
     "14.473831",
     {{0, "0.000000", "0.000000", "10.000000", "0.000000"},
      {1, "0.003125", nullptr, "10.021684", "10.010838"},
      {320, "1.000000", nullptr, "20.000000", "14.426950"}}},
    // A long one: 320,001 samples, the running sum of cycles over all of them.
    {"log_long",
     {100, 2000, 1, 10, 1},
     "0.000031",
     "4.321928",
     320000,
     "0.432193",
     "6342.388626",
     {}},
    // Downward: the step is set by the ending frequency, the lower one. The phase at t = 0 is
    // 0 times a negative number, so the first value is a negative zero.
    {"log_down_20_10",
     {20, 10, 1, 1, 1},
     "0.006250",
     "-1.000000",
     160,
     "-1.000000",
     nullptr,
     {{0, "0.000000", "-0.000000", "20.000000", "0.000000"},
      {160, "1.000000", nullptr, "10.000000", "14.426950"}}},
    {"linear_down_20_10",
     {20, 10, 2, 1, 2},
     "0.006250",
     "-1.000000",
     160,
     nullptr,
     nullptr,
     {{160, "1.000000", nullptr, "10.000000", "15.000000"}}},
    // 0.3 / 0.00625 is 47.99999999999999 in doubles: the count is truncated, not rounded.
    {"truncated_count",
     {10, 10, 1, 0.3, 2},
     "0.006250",
     "0.000000",
     47,
     nullptr,
     nullptr,
     {{47, "0.293750", nullptr, "10.000000", "10.000000"}}},

    // The order of operations (worked out apart from the program, in Python's doubles). An
    // amplitude of 1e9 carries the phase's last bit into the value's sixth decimal, so these
    // values hold for the formulas' own order only; these orders each give other digits:
    //   (g - 1) * start_freq / (ln2 * rate), (g * start_freq - start_freq) / (ln2 * rate),
    //   d / duration * 0.5 * t, d * 0.5 * (t / duration),
    //   and in the linear spectral_freq d * (t / duration) and d / duration * t, which fall a
    //   last bit below the tie 27.1796875 that the formulas' order meets exactly.
    // At t = 3 the log law's rate * t is 2 exactly, so pow gives 4 on every platform; each value
    // lies at least 2e-7 from where its sixth decimal would round the other way, farther than a
    // last-bit difference in a platform's sin moves it.
    {"log_order",
     {3, 48, 1e9, 6, 1},
     "0.001302",
     "4.000000",
     4608,
     "0.666667",
     "97.415121",
     {{2304, "3.000000", "147845682.443441", "12.000000", "6.492128"}}},
    {"linear_order",
     {3, 48, 1e9, 6, 2},
     "0.001302",
     "4.000000",
     4608,
     nullptr,
     "153.033203",
     {{2476, "3.223958", "-805410336.239640", "27.179688", "15.089844"}}},
};

void PrintTo(const sweep_case& c, std::ostream* os) {
  *os << c.name << ": " << testing::PrintToString(c.req);
}

// Runs the whole sweep; returns every sample in all and the final state.
sweep_state run(const sweep_request& req, std::vector<sweep_sample>& all) {
  sweep_state state;
  for_each_sample(req, make_plan(req), state, [&all](const sweep_sample& s) {
    all.push_back(s);
    return true;
  });
  return state;
}

class SweepTable : public testing::TestWithParam<sweep_case> {};

TEST_P(SweepTable, PlanSamplesAndCycles) {
  const sweep_case& c = GetParam();
  const sweep_plan plan = make_plan(c.req);
  ASSERT_TRUE(plan.counted);
  EXPECT_EQ(lf(plan.dt), c.dt);
  EXPECT_EQ(lf(plan.octaves), c.octaves);
  EXPECT_EQ(plan.ntimes, c.ntimes);
  if (c.rate != nullptr) {
    EXPECT_EQ(lf(plan.rate), c.rate);
  }

  std::vector<sweep_sample> all;
  const sweep_state state = run(c.req, all);
  ASSERT_EQ(all.size(), std::size_t{c.ntimes} + 1);
  for (const probe& p : c.probes) {
    SCOPED_TRACE("sample " + std::to_string(p.i));
    const sweep_sample& s = all.at(p.i);
    EXPECT_EQ(lf(s.t), p.t);
    if (p.value != nullptr) {
      EXPECT_EQ(lf(s.value), p.value);
    }
    EXPECT_EQ(lf(s.spectral_freq), p.spectral_freq);
    EXPECT_EQ(lf(s.arg_freq), p.arg_freq);
  }
  if (c.cycles != nullptr) {
    EXPECT_EQ(lf(state.cycles), c.cycles);
  }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, SweepTable, testing::ValuesIn(sweeps),
                         [](const auto& p) { return std::string(p.param.name); });

// Samples of both laws held to the independent long double expectation, far into a sweep of 17
// million samples (20 to 20000 Hz in 53 s): at the start, in the middle, at 2^24 + 1 (where a
// float index would already have lost the last bit) and at the end. Each sample is made alone
// at its index, as the generator allows for every law: only the running cycles need the others.
TEST(Sweep, SamplesAgreeWithAnIndependentExpectation) {
  for (const sweep_request& req :
       {sweep_request{20, 20000, 1, 53, 1}, sweep_request{20, 20000, 2.5, 53, 2}}) {
    SCOPED_TRACE(testing::PrintToString(req));
    const sweep_plan plan = make_plan(req);
    ASSERT_EQ(plan.ntimes, 16960000u);
    for (const std::uint32_t i : {0u, 1u, 8480000u, 16777217u, 16960000u}) {
      SCOPED_TRACE("sample " + std::to_string(i));
      sweep_state state;
      const sweep_sample s = make_sample(req, plan, state, i);
      const independent_sample want = independent(req, i);
      // The sixth decimal of every number but the value is exact against these bounds.
      EXPECT_NEAR(s.t, static_cast<double>(want.t), 1e-9);
      EXPECT_NEAR(s.spectral_freq, static_cast<double>(want.spectral_freq),
                  1e-12 * static_cast<double>(want.spectral_freq));
      // The log law's phase is (g - 1) * ...: near t = 0, g - 1 keeps few of its bits.
      EXPECT_NEAR(s.arg_freq, static_cast<double>(want.arg_freq),
                  1e-8 * static_cast<double>(want.arg_freq) + 1e-12);
      // A double's phase is off by up to its last bit, magnified by the sine's slope.
      const double slope = 2 * 3.14159265358979 * req.amplitude;
      EXPECT_NEAR(s.value, static_cast<double>(want.value),
                  slope * 4e-16 * static_cast<double>(want.phase) + 1e-12);
    }
  }
  // The text of the time past 2^24, where a float index gives 52.428800.
  const sweep_request req{20, 20000, 1, 53, 2};
  sweep_state state;
  EXPECT_EQ(lf(make_sample(req, make_plan(req), state, 16777217u).t), "52.428803");
}

// Any type code but 1 is the linear law, bit for bit.
TEST(Sweep, EveryOtherTypeIsLinear) {
  for (int type : {0, 3, -1, 2147483647}) {
    const sweep_request linear{10, 20, 1, 1, static_cast<int>(sweep_type::linear)};
    sweep_request other = linear;
    other.type = type;
    std::vector<sweep_sample> xs, ys;
    const sweep_state sa = run(linear, xs);
    const sweep_state sb = run(other, ys);
    ASSERT_EQ(xs.size(), ys.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      ASSERT_EQ(lf(xs[i].value), lf(ys[i].value)) << "type " << type << " sample " << i;
      ASSERT_EQ(lf(xs[i].arg_freq), lf(ys[i].arg_freq)) << "type " << type << " sample " << i;
    }
    EXPECT_EQ(sa.cycles, sb.cycles);
  }
}

// A dwell: equal frequencies. The log law's general phase would be 0 * inf, not a number;
// its limit, start_freq * t, gives the same steady sine as the linear law.
TEST(Sweep, LogDwellIsTheSteadySine) {
  const sweep_request log_req{50, 50, 2, 1, 1};
  sweep_request lin_req = log_req;
  lin_req.type = static_cast<int>(sweep_type::linear);
  const sweep_plan lp = make_plan(log_req);
  const sweep_plan np = make_plan(lin_req);
  EXPECT_EQ(lp.octaves, 0.0);
  EXPECT_EQ(lp.rate, 0.0);
  EXPECT_EQ(lp.ntimes, np.ntimes);
  std::vector<sweep_sample> logs, lins;
  const sweep_state ls = run(log_req, logs);
  const sweep_state ns = run(lin_req, lins);
  ASSERT_EQ(logs.size(), lins.size());
  for (std::size_t i = 0; i < logs.size(); ++i) {
    ASSERT_EQ(logs[i].value, lins[i].value) << "sample " << i;
    ASSERT_EQ(logs[i].spectral_freq, 50.0);
    ASSERT_EQ(lf(logs[i].arg_freq), i == 0 ? "0.000000" : "50.000000") << "sample " << i;
  }
  EXPECT_EQ(ls.cycles, ns.cycles);
  EXPECT_EQ(lf(ls.cycles), "50.062500");
}

// A zero duration: one sample at t = 0, whose numbers are 0/0 or 0 * inf.
TEST(Sweep, ZeroDurationGivesOneUndefinedSample) {
  for (int type : {1, 2}) {
    SCOPED_TRACE("type " + std::to_string(type));
    const sweep_request req{10, 20, 1, 0, type};
    const sweep_plan plan = make_plan(req);
    ASSERT_TRUE(plan.counted);
    EXPECT_EQ(plan.ntimes, 0u);
    sweep_state state;
    const sweep_sample s = make_sample(req, plan, state, 0);
    EXPECT_EQ(s.t, 0.0);
    EXPECT_TRUE(std::isnan(s.value));
    EXPECT_TRUE(std::isnan(s.spectral_freq));
    EXPECT_TRUE(std::isnan(state.cycles));
    if (type == 1) {
      EXPECT_EQ(s.arg_freq, 0.0);
    } else {
      EXPECT_TRUE(std::isnan(s.arg_freq));
    }
  }
}

struct count_case {
  const char* name;
  sweep_request req;
  bool counted;
  std::uint32_t ntimes;
};

void PrintTo(const count_case& c, std::ostream* os) {
  *os << c.name << ": " << testing::PrintToString(c.req);
}

class CountTable : public testing::TestWithParam<count_case> {};

TEST_P(CountTable, UsableOnlyFromZeroToBelowTwoToThe32) {
  const count_case& c = GetParam();
  const sweep_plan plan = make_plan(c.req);
  EXPECT_EQ(plan.counted, c.counted) << "quotient " << plan.quotient;
  if (c.counted) {
    EXPECT_EQ(plan.ntimes, c.ntimes);
  }
}

// Samples made a batch at a time are, bit for bit, the samples made one at a time, and the
// state after them is too: across batch ends, for both laws, a dwell, a zero duration (one
// sample, not a number), a negative step (every sample's arg_freq carried), and the first
// sample's carried arg_freq; by each way of the calls and of the arithmetic around them. By the
// vector paths of the calls, the value is the same text, every other field and the state the
// same bits.
TEST(Sweep, BatchesMakeTheSamplesOneAtATimeMakes) {
  const sweep_request requests[] = {{20, 20000, 1, 0.1, 1}, {20, 20000, 1, 0.1, 2},
                                    {2000, 100, 3, 0.5, 1}, {440, 440, 1, 0.3, 1},
                                    {10, 20, 1, 0, 1},      {10, 20, 1, 0, 2},
                                    {10, 20, 1e9, 0.05, 1}, {20, 20000, 4e8, 0.1, 1},
                                    {10, -20, 1, -0.1, 1},  {10, -20, 1, -0.1, 2}};
  for (const sweep_math& math : sweep_math_paths()) {
    if (!math.runs) continue;
    const bool scalar = &math == &sweep_math_paths().back();
    for (const sweep_stages& stages : sweep_stages_paths()) {
      if (!stages.runs) continue;
      for (const sweep_request& req : requests) {
        SCOPED_TRACE(std::string(math.name) + " " + stages.name + " " +
                     testing::PrintToString(req));
        const sweep_plan plan = make_plan(req);
        sweep_state one, batched;
        std::uint32_t i = 0;
        bool same_samples = true;
        EXPECT_TRUE(for_each_sample(
            req, plan, batched,
            [&](const sweep_sample& s) {
              const sweep_sample want = make_sample(req, plan, one, i++);
              same_samples = same_samples && same(s.t, want.t) &&
                             (scalar ? same(s.value, want.value) : lf(s.value) == lf(want.value)) &&
                             same(s.spectral_freq, want.spectral_freq) &&
                             same(s.arg_freq, want.arg_freq);
              return true;
            },
            math, stages));
        EXPECT_TRUE(same_samples) << "sample " << i << " differs";
        EXPECT_EQ(i, plan.ntimes + 1);
        EXPECT_TRUE(same(batched.cycles, one.cycles)) << batched.cycles << " " << one.cycles;
        EXPECT_TRUE(same(batched.arg_freq, one.arg_freq));
      }
    }
  }
}

// Each way of the arithmetic around the calls gives the scalar way's bits, stage by stage, on
// random numbers of every kind, in batches of every length, and for the indices where a 32-bit
// signed conversion would go wrong (from 2^31) up to the last a sweep can have.
TEST(Sweep, EveryWayOfTheStagesGivesTheSameBits) {
  std::mt19937_64 rng(seed() + 21);
  const auto any = [&rng] {
    return rng() % 8 == 0 ? std::bit_cast<double>(rng())
                          : std::ldexp(static_cast<double>(rng() % 2000000) - 1e6,
                                       static_cast<int>(rng() % 40) - 20);
  };
  const sweep_stages& scalar = sweep_stages_paths().back();
  for (const sweep_stages& stages : sweep_stages_paths()) {
    if (!stages.runs) continue;
    for (int round = 0; round < 400; ++round) {
      sweep_law law;
      law.log = round % 2 == 0;
      law.dwell = round % 6 == 0;
      for (double* v : {&law.dt, &law.rate, &law.start, &law.scale, &law.span, &law.half_span,
                        &law.duration, &law.two_pi})
        *v = any();
      const std::size_t count = static_cast<std::size_t>(rng() % (sample_batch::size + 1));
      const std::uint64_t firsts[] = {rng() % 100000, (std::uint64_t{1} << 31) - 2,
                                      UINT32_MAX + std::uint64_t{1} - sample_batch::size};
      const std::uint64_t first = firsts[round % 3];
      SCOPED_TRACE(std::string(stages.name) + ", round " + std::to_string(round));
      struct made {
        double t[sample_batch::size], exponent[sample_batch::size], growth[sample_batch::size],
            spectral[sample_batch::size], arg[sample_batch::size], argument[sample_batch::size],
            value[sample_batch::size],
            numbers[sample_batch::numbers_per_sample * sample_batch::size];
      } by[2] = {};
      for (std::size_t k = 0; k < count; ++k) {
        by[0].growth[k] = by[1].growth[k] = any();
        by[0].value[k] = by[1].value[k] = any();
      }
      for (int w = 0; w < 2; ++w) {
        const sweep_stages& s = w == 0 ? stages : scalar;
        made& m = by[w];
        s.times(law, first, count, m.t, m.exponent);
        s.numbers(law, count, m.t, m.growth, m.spectral, m.arg, m.argument);
        s.lay_out(count, m.t, m.value, m.spectral, m.arg, m.numbers);
      }
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_TRUE(same(by[0].t[k], by[1].t[k])) << k;
        if (law.log) {
          ASSERT_TRUE(same(by[0].exponent[k], by[1].exponent[k])) << k;
        }
        ASSERT_TRUE(same(by[0].spectral[k], by[1].spectral[k])) << k;
        ASSERT_TRUE(same(by[0].arg[k], by[1].arg[k])) << k;
        ASSERT_TRUE(same(by[0].argument[k], by[1].argument[k])) << k;
        for (std::size_t j = 0; j < sample_batch::numbers_per_sample; ++j) {
          const std::size_t at = sample_batch::numbers_per_sample * k + j;
          ASSERT_TRUE(same(by[0].numbers[at], by[1].numbers[at])) << k << " " << j;
        }
      }
      // The times the indices give, as the scalar way makes them.
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_TRUE(
            same(by[0].t[k], static_cast<double>(static_cast<std::uint32_t>(first + k)) * law.dt));
      }
    }
  }
}

// A sweep ended by its taker inside a batch carries only the samples taken: the cycles are the
// sum over those alone, as if the rest had never been made.
TEST(Sweep, SamplesMadeAndNotTakenCountForNothing) {
  const sweep_request req{20, 20000, 1, 0.1, 1};
  const sweep_plan plan = make_plan(req);
  for (const std::uint32_t stop : {0u, 1u, 126u, 127u, 128u, 200u}) {
    SCOPED_TRACE("stopped at sample " + std::to_string(stop));
    sweep_state batched, one;
    std::uint32_t taken = 0;
    EXPECT_FALSE(
        for_each_sample(req, plan, batched, [&](const sweep_sample&) { return taken++ != stop; }));
    for (std::uint32_t i = 0; i <= stop; ++i) make_sample(req, plan, one, i);
    EXPECT_TRUE(same(batched.cycles, one.cycles)) << batched.cycles << " " << one.cycles;
    EXPECT_TRUE(same(batched.arg_freq, one.arg_freq));
  }
}

// An ending frequency of 1/16 Hz makes dt exactly 1 s, so the duration is the quotient.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountTable,
    testing::Values(count_case{"largest", {1, 0.0625, 1, 4294967295.5, 2}, true, 4294967295u},
                    count_case{"two_to_the_32", {1, 0.0625, 1, 4294967296.0, 2}, false, 0},
                    count_case{"negative_duration", {10, 20, 1, -1, 2}, false, 0},
                    count_case{"negative_end_freq", {10, -20, 1, 1, 2}, false, 0},
                    count_case{"half_below_zero", {1, 0.0625, 1, -0.5, 2}, false, 0},
                    count_case{"nan_duration", {10, 20, 1, NAN, 2}, false, 0},
                    count_case{"infinite_duration", {10, 20, 1, INFINITY, 2}, false, 0},
                    count_case{"zero_end_freq", {10, 0, 1, 1, 2}, true, 0},
                    count_case{"all_zero", {0, 0, 0, 0, 0}, true, 0},
                    count_case{"negative_zero_duration", {10, 20, 1, -0.0, 2}, true, 0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
