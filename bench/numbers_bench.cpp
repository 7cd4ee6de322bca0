// What the pieces of the output path cost, one at a time: a number formatted (the program's
// formatter against snprintf), numbers split and written a batch at a time by each splitting
// path, both rows of a sample, and one sample's arithmetic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "kit.hpp"
#include "numtext/numtext.hpp"
#include "sweep/sweep.hpp"
#include "whole_sweep.hpp"

namespace {

// The numbers a sweep writes, a few thousand of them, in the order it writes them.
std::vector<double> sweep_numbers() {
  const sweep_plan plan = make_plan(long_sweep);
  sweep_state state;
  std::vector<double> out;
  for (std::uint32_t i = 0; out.size() < 5000; i += 641) {
    const sweep_sample s = make_sample(long_sweep, plan, state, i);
    out.insert(out.end(), {s.t, s.value, s.t, s.spectral_freq, s.arg_freq});
  }
  return out;
}

// One number at a time, going round a sweep's own numbers.
template <class Format>
void per_number(benchmark::State& st, Format format) {
  const std::vector<double> xs = sweep_numbers();
  char buf[400];
  std::size_t bytes = 0, k = 0;
  for (auto _ : st) {
    bytes += format(xs[k], buf);
    benchmark::DoNotOptimize(buf);
    if (++k == xs.size()) k = 0;
  }
  st.SetItemsProcessed(st.iterations());
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK_CAPTURE(per_number, format_fixed6,
                  [](double x, char* buf) { return format_fixed6(x, buf); });
BENCHMARK_CAPTURE(per_number, snprintf, [](double x, char* buf) {
  return static_cast<std::size_t>(std::snprintf(buf, 400, "%.6f", x));
});

// Numbers a batch at a time by each path that splits them into parts (numtext.hpp), going
// round a sweep's own numbers: the split and the text, per number.
void per_number_in_batches(benchmark::State& st, const fixed6_path* path) {
  const std::vector<double> xs = sweep_numbers();
  static batch_parts parts;
  std::vector<char> text(fixed6_batch * fixed6_max);
  std::size_t bytes = 0, at = 0, numbers = 0;
  for (auto _ : st) {
    const std::size_t n = std::min(fixed6_batch, xs.size() - at);
    path->split(xs.data() + at, n, parts);
    char* p = text.data();
    for (std::size_t k = 0; k < n; ++k) p += write_fixed6(parts, k, xs[at + k], p);
    bytes += static_cast<std::size_t>(p - text.data());
    benchmark::DoNotOptimize(text.data());
    numbers += n;
    at += n;
    if (at == xs.size()) at = 0;
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  st.counters["per_number"] = benchmark::Counter(
      static_cast<double>(numbers), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One benchmark for each splitting path this processor runs.
const bool per_path_registered = [] {
  for (const fixed6_path& path : fixed6_paths()) {
    if (!path.runs) continue;
    benchmark::RegisterBenchmark((std::string("per_number_in_batches/") + path.name).c_str(),
                                 per_number_in_batches, &path);
  }
  return true;
}();

// Both rows of each sample, going round a sweep's own samples, through the program's path into
// blocks that stay in the cache and are never written: the formatter's whole share of a
// sample, without the libm calls or the system.
void format_rows_per_sample(benchmark::State& st) {
  const sweep_plan plan = make_plan(long_sweep);
  sweep_state state;
  // Batches of a sweep's own samples, as the program hands them over.
  constexpr std::size_t per_batch = sample_batch::size;
  std::vector<double> numbers;
  for (std::uint32_t i = 0; i <= plan.ntimes; i += 31) {
    const sweep_sample s = make_sample(long_sweep, plan, state, i);
    numbers.insert(numbers.end(), {s.t, s.value, s.spectral_freq, s.arg_freq});
  }
  const std::size_t batches = numbers.size() / (sample_batch::numbers_per_sample * per_batch);
  const auto h = std::make_unique<history_files>();
  if (!reserve_history(*h)) st.SkipWithError("memory");
  set_sweep(*h, long_sweep, plan);
  const handed_over_rows dropped(*h, false);
  std::size_t k = 0;
  for (auto _ : st) {
    write_batch(*h, numbers.data() + sample_batch::numbers_per_sample * per_batch * k, per_batch);
    if (++k == batches) k = 0;
  }
  hand_over_rows(*h);
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(per_batch));
}
BENCHMARK(format_rows_per_sample);

void make_sample_per_sample(benchmark::State& st) {
  const sweep_plan plan = make_plan(long_sweep);
  sweep_state state;
  std::uint32_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(make_sample(long_sweep, plan, state, i));
    if (i++ == plan.ntimes) i = 0;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(make_sample_per_sample);

}  // namespace
