// The formatter against the C library's own "%lf", by each path that splits numbers into parts:
// named groups of one-line cases, then every binary exponent, exact ties, both sides of each
// rounding boundary, random bit patterns, and batches of every length.
#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numtext/numtext.hpp"
#include "test_support.hpp"

// Found by argument-dependent lookup: beside fixed6_path, outside the unnamed namespace.
void PrintTo(const fixed6_path& p, std::ostream* os) {
  *os << p.name;
}

namespace {

// The path under test (numtext.hpp): every Fixed6 test runs with each path this build has,
// skipped where the processor lacks its instructions.
const fixed6_path* path_under_test = nullptr;

// Up to 16 numbers split together, each checked number in the next place round them, and the
// count split going round 1 to 16 apart from it: every number comes out of each vector lane,
// and of the ones left over after the last full vector.
struct split_window {
  static constexpr std::size_t size = 16;
  double xs[size] = {};
  std::size_t next = 0, rounds = 0;
  batch_parts parts;
};

std::string fast(double x) {
  static split_window w;
  const std::size_t k = w.next;
  if (++w.next == split_window::size) {
    w.next = 0;
    ++w.rounds;
  }
  w.xs[k] = x;
  const std::size_t n = k + 1 + w.rounds % (split_window::size - k);
  path_under_test->split(w.xs, n, w.parts);
  char buf[fixed6_max + 1];
  return std::string(buf, write_fixed6(w.parts, k, x, buf));
}

class Fixed6 : public testing::TestWithParam<fixed6_path> {
 protected:
  void SetUp() override {
    if (!GetParam().runs)
      GTEST_SKIP() << "this processor lacks the instructions of " << GetParam().name;
    path_under_test = &GetParam();
  }
};

std::string hex_bits(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, std::bit_cast<std::uint64_t>(x));
  return buf;
}

// Holds the formatter to printf over every number a test draws, reporting the first mismatches
// with their bits: a fault then shows as a few failures, not as a million.
class printf_comparison {
 public:
  void check(double x) {
    if (failures_ < reported && fast(x) != lf(x)) {
      ADD_FAILURE() << "bits " << hex_bits(x) << ": " << fast(x) << " != " << lf(x);
      ++failures_;
    }
  }
  // False once enough mismatches are reported to stop drawing numbers.
  bool going() const { return failures_ < reported; }

 private:
  static constexpr int reported = 20;
  int failures_ = 0;
};

struct text_case {
  double x;
  const char* text;
};

void check_table(std::initializer_list<text_case> cases) {
  for (const text_case& c : cases) {
    EXPECT_EQ(fast(c.x), c.text) << "bits " << hex_bits(c.x);
    EXPECT_EQ(lf(c.x), c.text) << "bits " << hex_bits(c.x);
  }
}

TEST_P(Fixed6, Basic) {
  check_table({{0.0, "0.000000"},
               {1.0, "1.000000"},
               {0.003125, "0.003125"},
               {10.03125, "10.031250"},
               {6342.388626, "6342.388626"},
               {123456789.0, "123456789.000000"},
               {-2.5, "-2.500000"}});
}

// Exact ties in binary go to the even sixth decimal; near-ties go the way their exact value
// lies, which is why a decimal that only looks like a tie may round up.
TEST_P(Fixed6, RoundHalfToEven) {
  check_table({{0.0078125, "0.007812"},  // 2^-7, exact tie, 2 is even
               {0.0234375, "0.023438"},  // 3 * 2^-7, exact tie, 7 is odd
               {0.0000005, "0.000000"},  // not a tie: the double lies below 5e-7
               {0.0000015, "0.000002"},  // and this one above 1.5e-6
               {2.5e-7, "0.000000"},
               {-0.0078125, "-0.007812"},
               {1.0000005, "1.000001"},             // the double lies above the tie
               {9.5367431640625e-7, "0.000001"}});  // 2^-20
}

TEST_P(Fixed6, Carrying) {
  check_table({{0.9999995, "1.000000"},  // lies above the tie
               {0.99999949, "0.999999"},
               {9.9999999, "10.000000"},
               {99999.9999999, "100000.000000"},
               {0.0009999, "0.001000"},  // from the last three decimals into the first three
               {12.3459996, "12.346000"},
               {-0.9999999, "-1.000000"},
               {999.9999996, "1000.000000"},        // into four integer digits
               {999999.9999997, "1000000.000000"},  // into seven
               {4503599627370495.5, "4503599627370495.500000"}});
}

// Negative values that round to zero keep their sign, as do negative zero.
TEST_P(Fixed6, RoundsToZero) {
  check_table({{-0.0, "-0.000000"},
               {-1e-9, "-0.000000"},
               {-4.9e-324, "-0.000000"},
               {4.9e-324, "0.000000"},
               {-4.9999999e-7, "-0.000000"},
               {1e-300, "0.000000"}});
}

TEST_P(Fixed6, NonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check_table({{inf, "inf"}, {-inf, "-inf"}, {nan, "nan"}, {-nan, "-nan"}});
}

TEST_P(Fixed6, LargeIntegers) {
  check_table({{18446744073709549568.0, "18446744073709549568.000000"},  // below 2^64
               {18446744073709551616.0, "18446744073709551616.000000"},  // 2^64
               {1e22, "10000000000000000000000.000000"},
               {-1e23, "-99999999999999991611392.000000"}});
  printf_comparison printf_text;
  printf_text.check(std::numeric_limits<double>::max());
  printf_text.check(-std::numeric_limits<double>::max());
}

TEST_P(Fixed6, EveryBinaryExponent) {
  printf_comparison printf_text;
  for (int e = -1074; e <= 1023 && printf_text.going(); ++e) {
    const double p = std::ldexp(1.0, e);
    for (double x : {p, -p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), p * 1.5,
                     p * 1.9999999999999998, p * 1.2345678901234567}) {
      printf_text.check(x);
    }
  }
}

// k / 2^n for every n that can make an exact tie at the sixth decimal, and their neighbours.
TEST_P(Fixed6, TiesAndTheirNeighbours) {
  std::mt19937_64 rng(seed());
  printf_comparison printf_text;
  for (int n = 1; n <= 60 && printf_text.going(); ++n) {
    for (int j = 0; j < 200; ++j) {
      const double k = static_cast<double>(rng() % (std::uint64_t{1} << 40));
      const double x = std::ldexp(k, -n);
      printf_text.check(x);
      printf_text.check(std::nextafter(x, 0.0));
      printf_text.check(std::nextafter(x, INFINITY));
    }
  }
}

// Each boundary (q + 1/2) / 10^6 between two six-decimal results, and the doubles on each side.
TEST_P(Fixed6, EitherSideOfRoundingBoundaries) {
  std::mt19937_64 rng(seed() + 1);
  printf_comparison printf_text;
  for (int j = 0; j < 200000 && printf_text.going(); ++j) {
    const int digits = static_cast<int>(rng() % 16);
    const double q =
        static_cast<double>(rng() % static_cast<std::uint64_t>(std::pow(10.0, digits)));
    const double b = (q + 0.5) / 1e6;
    for (double x : {b, std::nextafter(b, 0.0), std::nextafter(b, INFINITY), -b}) {
      printf_text.check(x);
    }
  }
}

TEST_P(Fixed6, RandomBitPatterns) {
  std::mt19937_64 rng(seed() + 2);
  printf_comparison printf_text;
  for (int j = 0; j < 2000000 && printf_text.going(); ++j) {
    printf_text.check(std::bit_cast<double>(rng()));
  }
}

// The magnitudes a sweep writes: random doubles from 1e-7 to 1e7, either sign.
TEST_P(Fixed6, RandomSweepMagnitudes) {
  std::mt19937_64 rng(seed() + 3);
  std::uniform_real_distribution<double> exponent(-7.0, 7.0);
  printf_comparison printf_text;
  for (int j = 0; j < 1000000 && printf_text.going(); ++j) {
    printf_text.check(std::pow(10.0, exponent(rng)) * ((rng() & 1) != 0 ? -1.0 : 1.0));
  }
}

// Every integer part below a million, each with a fraction of its own: the integer's digits,
// written one, two or three at a time depending on its width, must hold for each.
TEST_P(Fixed6, EveryWholePartBelowAMillion) {
  printf_comparison printf_text;
  for (std::uint32_t w = 0; w < 1000000 && printf_text.going(); ++w) {
    printf_text.check(static_cast<double>(w) + static_cast<double>(w % 997) / 1024.0);
    printf_text.check(-static_cast<double>(w) - 0.5);
  }
}

// Every six-decimal fraction, each with its own digits: the digit writer's fixed-point steps
// must hold for all million of them.
TEST_P(Fixed6, EveryFraction) {
  printf_comparison printf_text;
  for (std::uint32_t k = 0; k < 1000000 && printf_text.going(); ++k) {
    printf_text.check(7.0 + (static_cast<double>(k) + 0.25) / 1e6);
  }
}

// Every count of numbers a batch can hold, each split alone from a vector of exactly that
// many: a path must read none past the last (AddressSanitizer's builds would stop), and give
// each place's text, whatever share of it the vectors take.
TEST_P(Fixed6, EveryBatchLength) {
  std::mt19937_64 rng(seed() + 5);
  std::uniform_real_distribution<double> exponent(-14.0, 17.0);
  static batch_parts parts;
  for (std::size_t n = 0; n <= fixed6_batch; n += n < 40 ? 1 : 59) {  // 512 the last
    std::vector<double> xs(n);
    for (double& x : xs) {
      // Mostly a sweep's magnitudes, and now and then one the rare path writes.
      x = rng() % 8 == 0 ? std::bit_cast<double>(rng())
                         : std::pow(10.0, exponent(rng)) * ((rng() & 1) != 0 ? -1.0 : 1.0);
    }
    GetParam().split(xs.data(), n, parts);
    for (std::size_t k = 0; k < n; ++k) {
      char buf[fixed6_max + 1];
      ASSERT_EQ(std::string(buf, write_fixed6(parts, k, xs[k], buf)), lf(xs[k]))
          << "bits " << hex_bits(xs[k]) << ", number " << k << " of " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Fixed6, testing::ValuesIn(each_path(fixed6_paths())),
                         path_name<fixed6_path>);

// The portable product against the compiler's, on the edges of each 32-bit half and on random
// pairs; without a 128-bit integer, against the product rebuilt from long multiplication.
TEST(Product, PortableIsExact) {
  std::mt19937_64 rng(seed() + 4);
  std::vector<std::uint64_t> edges = {0, 1, 2, 0xffffffffu, 0x100000000u, 1000000u};
  edges.push_back(~std::uint64_t{0});
  edges.push_back(~std::uint64_t{0} - 1);
  edges.push_back(std::uint64_t{1} << 63);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t a : edges) {
    for (std::uint64_t b : edges) pairs.emplace_back(a, b);
  }
  for (int j = 0; j < 100000; ++j) pairs.emplace_back(rng(), rng() >> (rng() % 64));
  for (const auto& [a, b] : pairs) {
    const numtext_detail::wide p = numtext_detail::multiply_portable(a, b);
    // Long multiplication by bits: p = sum of (a << k) over the set bits k of b.
    std::uint64_t hi = 0, lo = 0;
    for (int k = 0; k < 64; ++k) {
      if (((b >> k) & 1) == 0) continue;
      const std::uint64_t add_lo = a << k, add_hi = k == 0 ? 0 : a >> (64 - k);
      lo += add_lo;
      hi += add_hi + (lo < add_lo ? 1 : 0);
    }
    ASSERT_EQ(p.hi, hi) << a << " * " << b;
    ASSERT_EQ(p.lo, lo) << a << " * " << b;
    const numtext_detail::wide q = numtext_detail::multiply_builtin(a, b);
    ASSERT_EQ(q.hi, hi) << a << " * " << b;
    ASSERT_EQ(q.lo, lo) << a << " * " << b;
  }
}

TEST(Count, Decimal) {
  char buf[16];
  for (std::uint32_t n : {0u, 7u, 10u, 99u, 100u, 320u, 320000u, 4294967295u}) {
    EXPECT_EQ(std::string(buf, format_count(n, buf)), std::to_string(n));
  }
}

// The digit count comes from the bit length: every length from 1 to 64 bits at both of its
// ends, and every power of ten beside its neighbours, where the count changes.
TEST(Count, EveryDigitCountBoundary) {
  std::vector<std::uint64_t> values = {0, UINT64_MAX};
  for (int bits = 1; bits < 64; ++bits) {
    values.push_back(std::uint64_t{1} << bits);
    values.push_back((std::uint64_t{1} << bits) - 1);
  }
  for (std::uint64_t p : numtext_detail::powers_of_ten) {
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  char buf[24];
  for (std::uint64_t v : values) {
    EXPECT_EQ(std::string(buf, numtext_detail::write_decimal(v, buf)), std::to_string(v));
  }
}

}  // namespace
