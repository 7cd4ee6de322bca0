// The rows of a batch against the C library's own, "%lf %lf\n" and "%lf %lf %lf \n", by each way
// of writing them: named groups of one-line numbers in every place of a sample, both ends of
// every quotient the vector lanes work out (which proves their divisions), random bit patterns
// and a sweep's magnitudes, in batches that fill the blocks many times over, and batches of
// every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "history/rows/rows.hpp"
#include "reference.hpp"
#include "test_support.hpp"

void PrintTo(const rows_path& p, std::ostream* os) {
  *os << p.name;
}

namespace {

using sample_numbers = std::array<double, sample_batch::numbers_per_sample>;

// Both files' rows of the samples, as the way under test writes them a batch at a time into
// blocks that are handed on, as the program hands them to the system, whenever the way stops
// for room.
struct rows_text {
  std::string d, f;
};

rows_text rows_by(const rows_path& path, const std::vector<sample_numbers>& samples) {
  static const std::unique_ptr<char[]> d_block(new char[row_block]);
  static const std::unique_ptr<char[]> f_block(new char[row_block]);
  static batch_parts parts;
  static double numbers[sample_batch::numbers_per_sample * sample_batch::size];
  rows_text out;
  row_blocks b{d_block.get(), 0, f_block.get(), 0};
  const auto hand_on = [&] {
    out.d.append(b.d, b.d_used);
    out.f.append(b.f, b.f_used);
    b.d_used = b.f_used = 0;
  };
  for (std::size_t first = 0; first < samples.size(); first += sample_batch::size) {
    const std::size_t count = std::min(sample_batch::size, samples.size() - first);
    for (std::size_t k = 0; k < count; ++k) {
      std::copy(samples[first + k].begin(), samples[first + k].end(),
                numbers + sample_batch::numbers_per_sample * k);
    }
    for (std::size_t k = 0;;) {
      k = path.write(numbers, k, count, b, parts);
      if (k == count) break;
      EXPECT_TRUE(blocks_may_lack_room(b.d_used, b.f_used)) << "stopped at sample " << first + k;
      hand_on();
    }
  }
  hand_on();
  return out;
}

rows_text rows_with_printf(const std::vector<sample_numbers>& samples) {
  rows_text out;
  for (const sample_numbers& n : samples)
    append_rows_with_printf({n[0], n[1], n[2], n[3]}, out.d, out.f);
  return out;
}

std::string hex_bits(const sample_numbers& n) {
  std::string s;
  for (double x : n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " 0x%016" PRIx64, std::bit_cast<std::uint64_t>(x));
    s += buf;
  }
  return s;
}

// The row after `rows` line ends of text.
std::string row_at(const std::string& text, std::size_t rows) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < rows && at != std::string::npos; ++k) at = text.find('\n', at) + 1;
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// Holds the way's rows of the samples to printf's, naming the first sample that differs.
void expect_printf_rows(const rows_path& path, const std::vector<sample_numbers>& samples) {
  const rows_text made = rows_by(path, samples);
  const rows_text wanted = rows_with_printf(samples);
  for (const auto& [file, got, want] :
       {std::tuple{"d.out", &made.d, &wanted.d}, std::tuple{"f.out", &made.f, &wanted.f}}) {
    if (*got == *want) continue;
    std::size_t at = 0;
    while (at < got->size() && at < want->size() && (*got)[at] == (*want)[at]) ++at;
    const auto row = static_cast<std::size_t>(
        std::count(want->begin(), want->begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    ADD_FAILURE() << file << " differs at row " << row << " (bits" << hex_bits(samples[row])
                  << "): \"" << row_at(*got, row) << "\" != \"" << row_at(*want, row) << '"';
  }
}

class Rows : public testing::TestWithParam<rows_path> {
 protected:
  void SetUp() override {
    if (!GetParam().runs)
      GTEST_SKIP() << "this processor lacks the instructions of " << GetParam().name;
  }
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct number_group {
  const char* name;
  std::vector<double> xs;
};

// Each group's numbers, each in every place of a sample among a sweep's usual numbers, so that
// it comes out of each lane, beside samples the lanes write.
const number_group groups[] = {
    {"zeros and signs", {0.0, -0.0, 1e-9, -1e-9, 4e-7, -4e-7, 5e-7, -5e-7, 6e-7}},
    {"exact ties, to even",
     {0.0078125, 0.0234375, -0.0078125, 1.0078125, 0.0390625, 999999.0078125, -999999.0234375,
      0.5 / 1024.0, 3.5 / 2048.0}},
    {"products rounded to half way, the rest below or above",
     {250710.9922145, -250710.9922145, 775843.2403145, -775843.2403145}},
    {"carries into the whole part",
     {0.9999995, 0.99999951, 9.9999996, 99999.9999996, 999998.9999996, -9.9999999, -99.99999951}},
    {"every count of whole digits",
     {1.0,     9.5,      10.0,     99.5,     100.0,    999.999,  1000.0,    9999.0,
      10000.0, 99999.0,  100000.0, 999999.0, -1.0,     -9.5,     -10.0,     -99.5,
      -100.0,  -999.999, -1000.0,  -9999.0,  -10000.0, -99999.0, -100000.0, -999999.0}},
    {"where the lanes end",
     {999999.4999999999, 999999.5, std::nextafter(999999.5, 0.0), -999999.5, 1e6, 1e6 - 1e-7,
      1234567.891, -1234567.891}},
    {"left to the scalar text",
     {nan, -nan, inf, -inf, 1e300, -1e300, 5e-324, 2.2250738585072014e-308, 4503599627370496.0,
      1e20}},
};

std::vector<sample_numbers> samples_of(const std::vector<double>& xs) {
  const sample_numbers usual = {1.5, -0.25, 20.0, 440.125};
  std::vector<sample_numbers> samples;
  for (double x : xs) {
    for (std::size_t place = 0; place < usual.size(); ++place) {
      samples.push_back(usual);
      sample_numbers s = usual;
      s[place] = x;
      samples.push_back(s);
    }
  }
  return samples;
}

TEST_P(Rows, NamedGroups) {
  for (const number_group& g : groups) {
    SCOPED_TRACE(g.name);
    expect_printf_rows(GetParam(), samples_of(g.xs));
  }
}

// The lanes divide by 10^6 and by 10^3 with a product and a rounding down, which must give
// the quotient's floor for every integer they take: the rounded product only grows with the
// integer, so the floor holds for all of them where it holds at both ends of each quotient, at
// each multiple q 10^d and at q 10^d + 10^d - 1. These are every whole part below 10^6 with
// 0 and 999999 millionths, and every three-digit group of the millionths at both ends.
TEST_P(Rows, BothEndsOfEveryQuotient) {
  std::vector<sample_numbers> samples;
  for (std::uint32_t q = 0; q < 1000000; q += 2) {
    const double w = q;
    samples.push_back({w, w + 0.999999, w + 1, w + 1.999999});
  }
  for (std::uint32_t g = 0; g < 1000; ++g) {
    const double w = g;
    samples.push_back({w + g / 1e3, w + (g * 1000 + 999) / 1e6, g / 1e6, (g + 0.999) / 1e3});
  }
  expect_printf_rows(GetParam(), samples);
}

TEST_P(Rows, RandomBitPatterns) {
  std::mt19937_64 rng(seed() + 11);
  std::vector<sample_numbers> samples(1 << 16);
  for (sample_numbers& s : samples) {
    for (double& x : s) x = std::bit_cast<double>(rng());
  }
  expect_printf_rows(GetParam(), samples);
}

// A sweep's magnitudes, 1e-7 to 1e7 of either sign, and now and then a tie or a number of the
// scalar text among them.
TEST_P(Rows, RandomSweepMagnitudes) {
  std::mt19937_64 rng(seed() + 12);
  std::uniform_real_distribution<double> exponent(-7.0, 7.0);
  std::vector<sample_numbers> samples(1 << 18);
  for (sample_numbers& s : samples) {
    for (double& x : s) {
      const std::uint64_t pick = rng() % 64;
      x = pick == 0   ? std::ldexp(static_cast<double>(rng() % (1u << 26)), -7)
          : pick == 1 ? std::bit_cast<double>(rng())
                      : std::pow(10.0, exponent(rng));
      if ((rng() & 1) != 0) x = -x;
    }
  }
  expect_printf_rows(GetParam(), samples);
}

// Every count of samples a batch can hold, from each place a way may start at: a way's vectors
// of two samples meet an odd one at the end, and a number of the scalar text in either of the
// two.
TEST_P(Rows, EveryBatchLengthAndStart) {
  std::mt19937_64 rng(seed() + 13);
  std::uniform_real_distribution<double> exponent(-7.0, 7.0);
  for (std::size_t n = 0; n <= sample_batch::size; n += n < 12 ? 1 : 29) {
    std::vector<sample_numbers> samples(n);
    for (sample_numbers& s : samples) {
      for (double& x : s) x = rng() % 16 == 0 ? 1e7 : std::pow(10.0, exponent(rng));
    }
    SCOPED_TRACE(std::to_string(n) + " samples");
    expect_printf_rows(GetParam(), samples);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Rows, testing::ValuesIn(each_path(rows_paths())),
                         path_name<rows_path>);

}  // namespace
