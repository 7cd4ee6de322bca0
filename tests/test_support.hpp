// What the tests alone share, beside support/kit.hpp: a folder of a test's own, an independent
// expectation of a sample, the paths of a table as a test's parameters, and how a request is
// named in a test case's name.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "kit.hpp"
#include "sweep/sweep.hpp"

// Skips the test for why, or fails it under CI=true, where every check must run. Called as
// `return cannot_run(why);` from the test itself.
inline void cannot_run(const std::string& why) {
  if (in_ci()) {
    FAIL() << why << "; CI must run it";
  } else {
    GTEST_SKIP() << why;
  }
}

// A test run in a folder of its own, its working folder while it runs, removed afterwards.
class FolderTest : public testing::Test {
 protected:
  explicit FolderTest(const char* what) : what_(what) {}
  void SetUp() override {
    dir_ = fresh_folder(what_);
    ASSERT_NE(dir_, "");
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_), 0);
    ASSERT_TRUE(remove_folder(dir_));
  }
  std::string dir_;

 private:
  const char* what_;
  char old_[4096];
};

// A sample worked out in long double from the laws of the sweep, written out here afresh: an
// expectation that shares no code with the generator. Its numbers differ from the generator's
// doubles by rounding only, far below the sixth decimal except where a sine of a large phase
// magnifies it.
struct independent_sample {
  long double t, value, spectral_freq, arg_freq, phase;
};

inline independent_sample independent(const sweep_request& req, std::uint64_t i) {
  const long double f0 = req.start_freq, f1 = req.end_freq, dur = req.duration;
  const long double pi = 3.141592653589793238462643383279502884L;
  independent_sample s{};
  s.t = static_cast<long double>(i) * ((1.0L / f1) / 16.0L);
  if (req.type == 1) {
    const long double rate = std::log2(f1 / f0) / dur;  // octaves per second
    const long double g = std::exp2(rate * s.t);
    s.spectral_freq = f0 * g;
    // The phase in cycles: the integral of f0 * 2^(rate * t).
    s.phase = f0 * (g - 1.0L) / (std::log(2.0L) * rate);
    s.arg_freq = s.t > 0 ? s.phase / s.t : 0.0L;
  } else {
    s.spectral_freq = f0 + (f1 - f0) * s.t / dur;
    s.arg_freq = f0 + (f1 - f0) * s.t / (2.0L * dur);
    s.phase = s.arg_freq * s.t;
  }
  s.value = req.amplitude * std::sin(2.0L * pi * s.phase);
  return s;
}

// Every path of a table of them (the number text's, the sweep's calls'), as the parameters of a
// test run once by each, named by the path.
template <class Path>
std::vector<Path> each_path(std::span<const Path> paths) {
  return {paths.begin(), paths.end()};
}
template <class Path>
std::string path_name(const testing::TestParamInfo<Path>& p) {
  return p.param.name;
}

// A request as its five answers, for the names of parameterised cases.
inline void PrintTo(const sweep_request& r, std::ostream* os) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "answers %.17g %.17g %.17g %.17g %d", r.start_freq, r.end_freq,
                r.amplitude, r.duration, r.type);
  *os << buf;
}
