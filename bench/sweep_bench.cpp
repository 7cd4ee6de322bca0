// What the long sweep costs whole, each way: computed only (by each path of the calls), formatted
// and not written (by each splitting path), written through the program's path, the machine's floor
// for that path, and written through fprintf "%lf".
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "history/history.hpp"
#include "kit.hpp"
#include "numtext/numtext.hpp"
#include "reference.hpp"
#include "scratch.hpp"
#include "sweep/sweep.hpp"
#include "whole_sweep.hpp"

namespace {

// The samples alone, no text, by the given path for the calls.
void sweep_compute_by(benchmark::State& st, const sweep_math* by) {
  const sweep_plan plan = make_plan(long_sweep);
  for (auto _ : st) {
    sweep_state state;
    for_each_sample(
        long_sweep, plan, state,
        [](const sweep_sample& s) {
          benchmark::DoNotOptimize(s);
          return true;
        },
        *by);
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
}

// By the program's path for the calls.
void sweep_compute_only(benchmark::State& st) {
  sweep_compute_by(st, &fastest_sweep_math());
}
BENCHMARK(sweep_compute_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each path of the calls that this processor runs, by name, the scalar one (the calls
// themselves) last.
const bool compute_by_each_path = [] {
  for (const sweep_math& m : sweep_math_paths()) {
    if (!m.runs) continue;
    benchmark::RegisterBenchmark((std::string("sweep_compute_by/") + m.name).c_str(),
                                 sweep_compute_by, &m)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

// The program's path, its rows made into blocks that stay in the cache and are never written:
// the formatter's share of the path, apart from the system's share. By the fastest way of
// writing rows or by the one given.
void sweep_format_only(benchmark::State& st, const rows_path* path = nullptr) {
  const sweep_plan plan = make_plan(long_sweep);
  const auto h = std::make_unique<history_files>();
  if (!reserve_history(*h)) st.SkipWithError("memory");
  if (path != nullptr) h->write_rows = path->write;
  const handed_over_rows dropped(*h, false);
  for (auto _ : st) {
    write_every_sample(*h, long_sweep);
    hand_over_rows(*h);
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
}
BENCHMARK_CAPTURE(sweep_format_only, fastest_path, nullptr)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const bool per_path_registered = [] {
  for (const rows_path& path : rows_paths()) {
    if (!path.runs) continue;
    benchmark::RegisterBenchmark((std::string("sweep_format_only/") + path.name).c_str(),
                                 sweep_format_only, &path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

void sweep_program_path(benchmark::State& st) {
  scratch_folder folder("program");
  if (folder.fresh() && !write_program_path()) st.SkipWithError("first run");
  for (auto _ : st) {
    if (!write_program_path()) st.SkipWithError("write");
  }
  const sweep_plan plan = make_plan(long_sweep);
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
  st.SetBytesProcessed(st.iterations() * (file_size("d.out") + file_size("f.out")));
}
BENCHMARK(sweep_program_path)->Unit(benchmark::kMillisecond)->UseRealTime();

void sweep_floor(benchmark::State& st) {
  scratch_folder folder("floor");
  const sweep_plan plan = make_plan(long_sweep);
  if (folder.fresh() && !write_floor(plan)) st.SkipWithError("first run");
  for (auto _ : st) {
    if (!write_floor(plan)) st.SkipWithError("write");
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
  st.SetBytesProcessed(st.iterations() * floor_bytes());
}
BENCHMARK(sweep_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The system's copy of the same bytes alone, into emptied files: the floor of any program that
// writes these files.
void sweep_copy_floor(benchmark::State& st) {
  scratch_folder folder("copy");
  if (folder.fresh() && !write_copy_floor()) st.SkipWithError("first run");
  for (auto _ : st) {
    if (!write_copy_floor()) st.SkipWithError("write");
  }
  st.SetBytesProcessed(st.iterations() * floor_bytes());
}
BENCHMARK(sweep_copy_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

void sweep_fprintf_path(benchmark::State& st) {
  scratch_folder folder("fprintf");
  const sweep_plan plan = make_plan(long_sweep);
  if (folder.fresh()) write_rows_with_fprintf(long_sweep, "d.out", "f.out");
  for (auto _ : st) write_rows_with_fprintf(long_sweep, "d.out", "f.out");
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
  st.SetBytesProcessed(st.iterations() * (file_size("d.out") + file_size("f.out")));
}
BENCHMARK(sweep_fprintf_path)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
