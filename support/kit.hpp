// What the tests, the benchmark and the fuzzers share beside the C library's references
// (reference.hpp): printf's own "%lf", whole files and scratch folders, rows counted, the random
// seed, the sameness of two doubles as the program's output can tell them apart, and the history
// files written or taken through the program's own path.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "os/os.hpp"
#include "sweep/sweep.hpp"

// The C library's "%lf" of v: the text every number the program writes is held to.
inline std::string lf(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%lf", v);
  return buf;
}

// The whole file, byte for byte; "" when it cannot be read.
inline std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A new empty folder under parent, named after what uses it; "" when none could be made.
inline std::string fresh_folder(const std::string& what, const std::string& parent = "/tmp") {
  std::string name = parent + "/tavrel-" + what + "-XXXXXX";
  return mkdtemp(name.data()) != nullptr ? name : "";
}

// Removes a folder made by fresh_folder, with all it holds.
inline bool remove_folder(const std::string& name) {
  std::error_code failed;
  return !name.empty() && std::filesystem::remove_all(name, failed) != 0 && !failed;
}

// The rows of a file's text: its line ends.
inline std::size_t rows_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Writes every sample of the request into the history files h a batch at a time, as the
// program does; false where a write failed.
inline bool write_every_sample(history_files& h, const sweep_request& req) {
  sweep_state state;
  const sweep_plan plan = make_plan(req);
  set_sweep(h, req, plan);
  return for_each_batch(req, plan, state, [&h](const double* numbers, std::size_t count) {
    return write_batch(h, numbers, count);
  });
}

// Writes the given samples into the history files h, in batches as the program hands them
// over; false where a write failed.
inline bool write_samples(history_files& h, std::span<const sweep_sample> samples) {
  // Rows of no sweep: one is named all the same, as write_batch asks; only a read back after a
  // fault would make its rows again, and these writes meet none.
  const sweep_request any{10, 20, 1, 1, 1};
  set_sweep(h, any, make_plan(any));
  double numbers[sample_batch::numbers_per_sample * sample_batch::size];
  for (std::size_t from = 0; from < samples.size(); from += sample_batch::size) {
    const std::size_t n = std::min(samples.size() - from, sample_batch::size);
    for (std::size_t k = 0; k < n; ++k) {
      const sweep_sample& s = samples[from + k];
      double* at = numbers + sample_batch::numbers_per_sample * k;
      at[0] = s.t;
      at[1] = s.value;
      at[2] = s.spectral_freq;
      at[3] = s.arg_freq;
    }
    if (!write_batch(h, numbers, n)) return false;
  }
  return true;
}

// True in a build configured under CI=true, or run under it, where every check is set up to
// run: a check that cannot run there fails rather than shows as skipped.
inline bool in_ci() {
#ifdef TAVREL_CONFIGURED_IN_CI
  return true;
#else
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
#endif
}

// The seed of the random tests: TAVREL_SEED in the environment overrides it.
inline std::uint64_t seed() {
  const char* s = std::getenv("TAVREL_SEED");
  return s != nullptr ? std::strtoull(s, nullptr, 0) : 20261214u;
}

// The same double, bit for bit, except that any two NaNs of one sign are the same.
inline bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The rows that the history files h hand to the system, taken through the OS files' seam in
// place of written, for as long as this object lives: the program's own path, with no file
// and no system call. With keep, each pair of blocks handed over (d.out's, then f.out's) is
// kept in pairs; without, the rows are made and dropped.
class handed_over_rows {
 public:
  struct pair {
    std::string d, f;
  };
  std::vector<pair> pairs;

  handed_over_rows(const history_files& h, bool keep) : h_(h), keep_(keep) {
    now_ = this;
    os_calls().write = take;
    os_calls().reserve = [](os_file&, std::size_t) { return 0; };
  }
  ~handed_over_rows() {
    os_calls() = os_system_calls();
    now_ = nullptr;
  }
  handed_over_rows(const handed_over_rows&) = delete;
  handed_over_rows& operator=(const handed_over_rows&) = delete;

 private:
  static long take(os_file& file, const char* bytes, std::size_t n) {
    handed_over_rows& r = *now_;
    if (r.keep_) {
      if (&file == &r.h_.d.handle) {
        r.pairs.push_back({std::string(bytes, n), ""});
      } else if (&file == &r.h_.f.handle && !r.pairs.empty()) {
        r.pairs.back().f.assign(bytes, n);
      }
    }
    return static_cast<long>(n);
  }
  static inline handed_over_rows* now_ = nullptr;
  const history_files& h_;
  bool keep_;
};
