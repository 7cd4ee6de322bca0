// The vector paths' error budgets (src/sweep/math/budget.hpp), each part recomputed from what it
// stands for in 256-bit arithmetic (MPFR) and each sum checked; and the vector sine of each
// width held to an exact sine on random angles, within the bound its own proof states.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kit.hpp"
#include "lanes/lanes.hpp"
#include "sweep/math/budget.hpp"
#include "sweep/math/sweepmath.hpp"

namespace {

using namespace sweep_budget;
using namespace sweep_math_detail;

// A 256-bit real; its operations round to nearest.
class real {
 public:
  real() { mpfr_init2(v_, 256); }
  explicit real(double x) : real() { mpfr_set_d(v_, x, MPFR_RNDN); }
  real(const real& o) : real() { mpfr_set(v_, o.v_, MPFR_RNDN); }
  real& operator=(const real& o) {
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~real() { mpfr_clear(v_); }
  static real ln2() {
    real r;
    mpfr_const_log2(r.v_, MPFR_RNDN);
    return r;
  }
  static real pi() {
    real r;
    mpfr_const_pi(r.v_, MPFR_RNDN);
    return r;
  }
  friend real operator+(const real& a, const real& b) { return op(mpfr_add, a, b); }
  friend real operator-(const real& a, const real& b) { return op(mpfr_sub, a, b); }
  friend real operator*(const real& a, const real& b) { return op(mpfr_mul, a, b); }
  friend real operator/(const real& a, const real& b) { return op(mpfr_div, a, b); }
  real abs() const { return unary(mpfr_abs); }
  real sin() const { return unary(mpfr_sin); }
  real sinh() const { return unary(mpfr_sinh); }
  real exp2() const { return unary(mpfr_exp2); }
  real pow(long n) const {
    real r;
    mpfr_pow_si(r.v_, v_, n, MPFR_RNDN);
    return r;
  }
  double log2_up() const {  // log2 of the value, rounded up
    real r;
    mpfr_log2(r.v_, v_, MPFR_RNDU);
    return mpfr_get_d(r.v_, MPFR_RNDU);
  }
  double up() const { return mpfr_get_d(v_, MPFR_RNDU); }
  bool is_zero() const { return mpfr_zero_p(v_) != 0; }

 private:
  template <class Op>
  static real op(Op f, const real& a, const real& b) {
    real r;
    f(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  template <class Op>
  real unary(Op f) const {
    real r;
    f(r.v_, v_, MPFR_RNDN);
    return r;
  }
  mpfr_t v_;
};

real factorial(int n) {
  real f(1.0);
  for (int k = 2; k <= n; ++k) f = f * real(k);
  return f;
}

// ---- pow2

TEST(Budget, Pow2PartsAndTheirSum) {
  const real ln2 = real::ln2();
  const real r_max = real(1.0) / real(256.0);
  // The table: every step of 2^(i/128) as the program made it, against the true one.
  const pow2_table& t = pow2_steps();
  double table = -1e9;
  for (int i = 0; i < 128; ++i) {
    const real exact = (real(i) / real(128.0)).exp2();
    const real err = ((real(t.hi[i]) + real(t.lo[i])) - exact).abs() / exact;
    if (!err.is_zero()) table = std::max(table, err.log2_up());
  }
  EXPECT_LE(table, pow2_steps_error);
  // The series cut after r^6.
  EXPECT_LE(((ln2 * r_max).pow(7) / factorial(7)).log2_up(), pow2_series_cut);
  // The tail e2 r^2 + ... + e6 r^6 at its largest, and each coefficient's own error on it.
  real tail(0.0), coefficient_errors(0.0);
  for (int i = 2; i <= 6; ++i) {
    const real exact = ln2.pow(i) / factorial(i);
    tail = tail + exact * r_max.pow(i);
    coefficient_errors = coefficient_errors + (real(ln2_power(i)) - exact).abs() * r_max.pow(i);
  }
  EXPECT_LE(tail.up(), pow2_tail_max);
  EXPECT_LE(coefficient_errors.log2_up(), pow2_e2);
  // The tail's evaluation, 3u of it; el's two sums and lo's four, u of the tail each.
  EXPECT_LE(std::log2(3 * u * pow2_tail_max), pow2_tail_evaluation);
  EXPECT_LE(std::log2(2 * u * pow2_tail_max * (1 + 0x1p-20)), pow2_el_sums);
  EXPECT_LE(std::log2(4 * u * pow2_tail_max), pow2_lo_sums);
  const double parts[] = {pow2_steps_error,     pow2_series_cut, pow2_e2,
                          pow2_tail_evaluation, pow2_el_sums,    pow2_lo_sums};
  double sum = 0;
  for (const double p : parts) sum += std::exp2(p);
  EXPECT_LT(std::log2(sum), pow2_total);
  // In ulps of hi: the part is below 2 and ulp(hi) at least 2^-53; what is kept, with that,
  // leaves more than glibc's 0.54 ulp to every other double.
  const double error_ulps = std::exp2(pow2_total + 1 + 53);
  EXPECT_LT(pow2_kept_ulp + error_ulps, 1 - glibc_pow_ulp);
}

// ---- sine

// The r^3 part's evaluation at r, as the lanes make it (z = r r, r z, and the fused Horner steps
// from s21 down to s3): a running bound of its error, in u, each rounding u of its result.
double evaluation_bound(double r) {
  const double s[] = {sine_term(10), sine_term(9), sine_term(8), sine_term(7), sine_term(6),
                      sine_term(5),  sine_term(4), sine_term(3), sine_term(2), sine_term(1)};
  const long double z = static_cast<long double>(r) * r;
  const long double dz = u * z;  // z rounded
  const long double rz = r * z;
  const long double drz = u * std::fabs(rz) + std::fabs(r) * dz;
  long double q = s[0] * z + s[1];
  long double dq = u * std::fabs(q) + std::fabs(s[0]) * dz;
  for (int k = 2; k < 10; ++k) {
    const long double next = z * q + s[k];
    dq = u * std::fabs(next) + z * dq + dz * std::fabs(q);
    q = next;
  }
  return static_cast<double>((std::fabs(rz) * dq + std::fabs(q) * drz) / u);
}

TEST(Budget, SinePartsAndTheirSum) {
  const real r_max(1.5709);
  EXPECT_GE(1.5709, (real::pi() / real(2.0)).up()) << "|r| can pass 1.5709";
  EXPECT_LE(((r_max.pow(23) / factorial(23)) / real(u)).up(), sine_series_rest);
  // u of each term at its largest: u (sinh 1.5709 - 1.5709); and each coefficient is within u
  // of the true one.
  EXPECT_LE(((r_max.sinh() - r_max)).up(), sine_coefficients);
  for (int j = 1; j <= 10; ++j) {
    const real exact = real(j % 2 == 0 ? 1.0 : -1.0) / factorial(2 * j + 1);
    EXPECT_LE(((real(sine_term(j)) - exact).abs() / exact.abs()).up(), u) << "term " << j;
  }
  double evaluation = 0;
  for (int k = 0; k <= 100000; ++k)
    evaluation = std::max(evaluation, evaluation_bound(1.5709 * k / 100000));
  EXPECT_LE(evaluation * 1.01, sine_evaluation);  // the grid's slack
  EXPECT_GE(sine_reduction, 1.5709);
  // n is below 2^30 / pi + 1, and the rest of pi each n leaves.
  const real rest = (real::pi() - real(pi_hi) - real(pi_lo)).abs();
  EXPECT_LE(((real(0x1p30) / real::pi() + real(1.0)) * rest / real(u)).up(), sine_pi_rest);
  const double sum = sine_series_rest + sine_coefficients + sine_evaluation + sine_reduction +
                     sine_pi_rest + sine_last_rounding;
  EXPECT_LE(sum, sine_vector);
  EXPECT_LE(sine_vector + glibc_sin, sine_apart);
  EXPECT_GE(sine_sign, sine_apart);
  EXPECT_LE(sine_apart + sine_products, sine_values_apart);
  EXPECT_GE(sine_radius, sine_values_apart);
  // The constants the lanes take are the bounds themselves, exactly.
  EXPECT_EQ(sine_radius * u, 0x1.8p-50);
  EXPECT_EQ(sine_sign * u, 0x1p-49);
}

// The vector sine of each width that runs here, against sin exactly: within sine_vector u, on
// random angles up to 2^30 in magnitude, and on small ones (TAVREL_SEED sets the seed).
struct sine_width {
  const char* name;
  lane_width width;
  std::size_t (*sine)(const double*, double, double*, std::size_t, std::uint32_t*);
};

TEST(Budget, VectorSineWithinItsStatedBoundOfTheExactSine) {
#ifdef TAVREL_LANES_BUILT
#define TAVREL_SINE_WIDTH(name, bits) {#name, lane_width::name, TAVREL_LANES_OF_BITS(bits)::sine},
  const sine_width widths[] = {TAVREL_LANE_WIDTHS(TAVREL_SINE_WIDTH)};
#undef TAVREL_SINE_WIDTH
  bool any = false;
  for (const sine_width& w : widths) {
    if (!lanes_run(w.width)) continue;
    any = true;
    SCOPED_TRACE(w.name);
    std::mt19937_64 rng(seed());
    constexpr std::size_t n = 1 << 16;
    std::vector<double> a(n), v(n);
    std::vector<std::uint32_t> redo(n);
    for (const double range : {0x1p30, 4.0, 0x1p-20}) {
      std::uniform_real_distribution<double> angle(-range, range);
      for (double& x : a) x = angle(rng);
      w.sine(a.data(), 1.0, v.data(), n, redo.data());
      double worst = 0;
      for (std::size_t k = 0; k < n; ++k) {
        worst = std::max(worst, ((real(v[k]) - real(a[k]).sin()).abs() / real(u)).up());
      }
      EXPECT_LE(worst, sine_vector) << "angles up to " << range;
    }
  }
  if (!any) GTEST_SKIP() << "this processor runs no vector width of the sweep's sine";
#else
  GTEST_SKIP() << "this build has no vector sine (x86-64 only)";
#endif
}

}  // namespace
