// The sweep's pow and sin, by each path this build has, against the library's own calls: the
// growths bit for bit and the values' "%lf" text, on every argument of whole sweeps and on
// random ones (TAVREL_SEED sets the seed, TAVREL_RANDOM_ARGUMENTS how many); and what the
// vector paths' proofs rest on: their constants, their table, the sine's error bound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "numtext/numtext.hpp"
#include "sweep/math/sweepmath.hpp"
#include "test_support.hpp"

// Found by argument-dependent lookup: beside sweep_math, outside the unnamed namespace.
void PrintTo(const sweep_math& p, std::ostream* os) {
  *os << p.name;
}

namespace {

constexpr double u = 0x1p-53;

// The arguments a sweep hands to pow2 and sine, in order, recorded as the scalar path makes them.
struct sweep_arguments {
  std::vector<double> exponents, angles;
};
sweep_arguments* recording = nullptr;

void record_pow2(const double* x, double* out, std::size_t count) {
  recording->exponents.insert(recording->exponents.end(), x, x + count);
  scalar_sweep_math().pow2(x, out, count);
}

void record_sine(const double* a, double amplitude, double* value, std::size_t count) {
  recording->angles.insert(recording->angles.end(), a, a + count);
  scalar_sweep_math().sine(a, amplitude, value, count);
}

sweep_arguments arguments_of(const sweep_request& req) {
  static const sweep_math recorder{{record_pow2, record_sine}, "recorder", true};
  sweep_arguments args;
  recording = &args;
  sweep_state state;
  for_each_sample(
      req, make_plan(req), state, [](const sweep_sample&) { return true; }, recorder);
  recording = nullptr;
  return args;
}

std::uint64_t random_arguments() {
  const char* n = std::getenv("TAVREL_RANDOM_ARGUMENTS");
  return n != nullptr ? std::strtoull(n, nullptr, 0) : 1000000u;
}

// Holds a path to the calls over every argument a test gives, in calls of 1 to 128 elements
// going round, so that every element comes out of each lane and of the ones left after the last
// whole vector; reports the first mismatches.
class call_comparison {
 public:
  explicit call_comparison(const sweep_math& path) : path_(path) {}

  void pow2(const std::vector<double>& x) {
    std::vector<double> out(x.size());
    for (std::size_t at = 0; at < x.size();) {
      const std::size_t n = std::min(x.size() - at, next_length());
      path_.pow2(x.data() + at, out.data() + at, n);
      at += n;
    }
    for (std::size_t k = 0; k < x.size() && going(); ++k) {
      const double want = std::pow(2.0, x[k]);
      // The bits themselves: GCC takes pow(2, x) for never negative, and same()'s signbit of it
      // for 0, whatever the sign of a NaN it returns.
      if (std::bit_cast<std::uint64_t>(out[k]) != std::bit_cast<std::uint64_t>(want)) {
        ADD_FAILURE() << path_.name << " pow2(" << hex_bits(x[k]) << "): " << hex_bits(out[k])
                      << ", the call " << hex_bits(want);
        ++failures_;
      }
    }
  }

  void sine(const std::vector<double>& a, double amplitude) {
    std::vector<double> value(a.size());
    for (std::size_t at = 0; at < a.size();) {
      const std::size_t n = std::min(a.size() - at, next_length());
      path_.sine(a.data() + at, amplitude, value.data() + at, n);
      at += n;
    }
    for (std::size_t k = 0; k < a.size() && going(); ++k) {
      const double want = sine_value(a[k], amplitude);
      if (!same(value[k], want) && text(value[k]) != text(want)) {
        ADD_FAILURE() << path_.name << " sine(" << hex_bits(a[k]) << ") * " << hex_bits(amplitude)
                      << ": " << lf(value[k]) << ", the call " << lf(want);
        ++failures_;
      }
    }
  }

 private:
  bool going() const { return failures_ < 10; }
  // The number text, which tests/numtext_test.cpp holds to printf's "%lf".
  static std::string text(double x) {
    char buf[fixed6_max + 1];
    return std::string(buf, format_fixed6(x, buf));
  }
  std::size_t next_length() { return 1 + (rounds_++ % 128); }
  static std::string hex_bits(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
  }

  const sweep_math& path_;
  int failures_ = 0;
  std::size_t rounds_ = 0;
};

class SweepMath : public testing::TestWithParam<sweep_math> {
 protected:
  void SetUp() override {
    if (!GetParam().runs) {
      GTEST_SKIP() << GetParam().name
                   << " cannot run here: the processor lacks its instructions (avx512: avx512f; "
                      "avx2: avx2 and fma), or the C library is not glibc 2.28 or later";
    }
  }
};

// Amplitudes of the sweeps users make and beyond: at 1e8 about half the values are proved, the
// margin narrow; from about 2e8 up every value is left to the call.
constexpr double amplitudes[] = {1.0, 1e6, 12345.678, 1e8, 4e8, -3.0};

// Whole sweeps: the long log sweep, downward, linear, a dwell, low frequencies held long.
TEST_P(SweepMath, WholeSweepsGiveTheCallsBitsAndTexts) {
  const sweep_request sweeps[] = {{20, 20000, 1, 10, 1},
                                  {2000, 100, 1, 2, 1},
                                  {20, 20000, 1, 1, 2},
                                  {440, 440, 1, 1, 1},
                                  {0.5, 3, 1, 600, 1}};
  call_comparison check(GetParam());
  for (const sweep_request& req : sweeps) {
    SCOPED_TRACE(testing::PrintToString(req));
    const sweep_arguments args = arguments_of(req);
    check.pow2(args.exponents);
    for (const double amplitude : amplitudes) check.sine(args.angles, amplitude);
  }
}

// Random arguments: pow2 over the exponents a sweep can have and beyond, near 0 and every bit
// pattern; sine over angles from 2^-30 to 2^34 and every bit pattern, by amplitudes from the
// sweeps' own to those whose every value is left to the call, and the odd ones (0, -0, a
// subnormal, infinity, not a number).
TEST_P(SweepMath, RandomArgumentsGiveTheCallsBitsAndTexts) {
  std::mt19937_64 rng(seed() + 20);
  const std::uint64_t n = random_arguments();
  std::uniform_real_distribution<double> wide(-1000.0, 1000.0), sweep(-14.0, 14.0),
      scale(-30.0, 34.0), amplitude_scale(-3.0, 10.0);
  call_comparison check(GetParam());
  constexpr std::uint64_t part = 1u << 20;
  for (std::uint64_t done = 0; done < n; done += part) {
    const std::size_t m = static_cast<std::size_t>(std::min(part, n - done));
    std::vector<double> x(m), a(m);
    for (std::size_t k = 0; k < m; ++k) {
      switch (rng() % 8) {
        case 0:
          x[k] = wide(rng);
          break;
        case 1:
          x[k] = std::ldexp(sweep(rng), -static_cast<int>(rng() % 60));
          break;
        case 2:
          x[k] = std::bit_cast<double>(rng());
          break;
        default:
          x[k] = sweep(rng);
          break;
      }
      const double sign = (rng() & 1) != 0 ? -1.0 : 1.0;
      a[k] = rng() % 16 == 0 ? std::bit_cast<double>(rng()) : sign * std::exp2(scale(rng));
    }
    check.pow2(x);
    constexpr double odd[] = {0.0, -0.0, 0x1p-1070, INFINITY, NAN, 1e9, 4.5e9};
    for (std::size_t at = 0; at < m; at += 4096) {
      const std::uint64_t pick = rng() % 16;
      const double amplitude = pick < 7 ? odd[pick] : std::pow(10.0, amplitude_scale(rng));
      const auto end = a.begin() + static_cast<std::ptrdiff_t>(std::min(m, at + 4096));
      check.sine(std::vector<double>(a.begin() + static_cast<std::ptrdiff_t>(at), end),
                 (rng() & 1) != 0 ? -amplitude : amplitude);
    }
  }
}

// Near each multiple of pi the sine is near 0, and its sign shows in the text ("-0.000000"):
// whatever the amplitude, subnormal and zero among them, the sign must be the call's.
TEST_P(SweepMath, SignNearMultiplesOfPi) {
  std::vector<double> a;
  for (int k = -50000; k <= 50000; ++k) {
    const double m = k * sweep_math_detail::pi_hi;
    for (const double x : {m, std::nextafter(m, -INFINITY), std::nextafter(m, INFINITY)}) {
      a.push_back(x);
    }
  }
  call_comparison check(GetParam());
  for (const double amplitude : {1.0, -1.0, 1e-300, 0x1p-1070, -0x1p-1070, 0.0, -0.0}) {
    check.sine(a, amplitude);
  }
}

// What the sine's proof takes of it: within 5.6u of the true sine, and so within 7.6u of the
// call, which is within 1 ulp (2u) of the true one. At amplitude 1 a value proved is the vector
// sine's own.
TEST_P(SweepMath, SineWithinTheBoundItsProofTakes) {
  std::mt19937_64 rng(seed() + 21);
  std::uniform_real_distribution<double> scale(-30.0, 30.0);
  std::vector<double> a(1u << 20), value(a.size());
  for (double& x : a) x = ((rng() & 1) != 0 ? -1.0 : 1.0) * std::exp2(scale(rng));
  GetParam().sine(a.data(), 1.0, value.data(), a.size());
  double worst = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    worst = std::max(worst, std::fabs(value[k] - std::sin(a[k])));
  }
  EXPECT_LE(worst, 7.6 * u) << "worst " << worst / u << "u";
  std::printf("%s: the sine within %.2fu of the call\n", GetParam().name, worst / u);
}

INSTANTIATE_TEST_SUITE_P(Paths, SweepMath, testing::ValuesIn(each_path(sweep_math_paths())),
                         path_name<sweep_math>);

// The constants against their decimal expansions, read by strtod (correctly rounded): each is
// the double nearest what it names, the second part of ln 2 and of pi nearest what the first
// leaves.
TEST(SweepMathConstants, NearestWhatTheyName) {
  using namespace sweep_math_detail;
  struct constant {
    const char* name;
    double value;
    const char* decimal;
  };
  const constant constants[] = {
      {"ln2_hi", ln2_hi, "0.69314718055994530941723212145817656807550013436025525412068"},
      {"ln2_lo", ln2_lo, "2.3190468138462996154948554638754786504120680009493393622e-17"},
      {"pi_hi", pi_hi, "3.14159265358979323846264338327950288419716939937510582097494"},
      {"pi_lo", pi_lo, "1.2246467991473531772260659322750011792314402187988e-16"},
      {"inv_pi", inv_pi, "0.31830988618379067153776752674502872406891929148091289749533"}};
  for (const constant& c : constants) {
    EXPECT_TRUE(same(c.value, std::strtod(c.decimal, nullptr))) << c.name;
  }
}

// The table of 2^(i/128): 1 first, 2^(1/2) the correctly rounded root of 2, every pair
// 2^(i/128) 2^((128 - i)/128) within 2^-94 of 2 (a wrong step would make its 128th power other
// than 2), each part at most half an ulp of the first.
TEST(SweepMathTable, StepsOf2ToTheOneHundredTwentyEighth) {
  using sweep_math_detail::pow2_steps;
#if defined(__x86_64__) && !defined(_WIN32)
  const auto& t = pow2_steps();
  EXPECT_EQ(t.hi[0], 1.0);
  EXPECT_EQ(t.lo[0], 0.0);
  EXPECT_EQ(t.hi[64], std::sqrt(2.0));
  for (int i = 1; i < 128; ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const double hi = t.hi[i], lo = t.lo[i], hi2 = t.hi[128 - i], lo2 = t.lo[128 - i];
    EXPECT_LE(std::fabs(lo), std::ldexp(0.5, std::ilogb(hi) - 52));
    const double p = hi * hi2;
    const double rest = std::fma(hi, hi2, -p) + (hi * lo2 + lo * hi2) + (p - 2.0);
    EXPECT_LE(std::fabs(rest), 0x1p-94);
  }
#else
  GTEST_SKIP() << "the table is made only where the vector paths are built (x86-64)";
#endif
}

}  // namespace
