// The figure the output path is judged by: the program's path against the machine's floor,
// timed pair by pair, on the clock and in processor time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "scratch.hpp"
#include "sweep.hpp"
#include "whole_sweep.hpp"

namespace {

// What one call of write takes: seconds on the clock, and seconds of the processor (the
// process's, the system's work for it included; not the time it sleeps waiting for the disk).
struct taken {
  double wall, processor;
};

// What one call of write takes, in the folder kept for name.
template <class Write>
taken seconds_in(const char* name, Write&& write) {
  scratch_folder folder(name);
  if (folder.fresh()) write();
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t start_processor = std::clock();
  write();
  const double processor = static_cast<double>(std::clock() - start_processor) / CLOCKS_PER_SEC;
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processor};
}

// The two run back to back, in turns first, so that both see the machine as it is in that
// second; medians taken apart from each other can be minutes apart on a machine whose speed
// wanders. The median of the pairs' ratios is the figure (counters path_over_floor and
// processor_path_over_floor).
void sweep_path_over_floor(benchmark::State& st) {
  const sweep_plan plan = make_plan(long_sweep);
  std::vector<double> ratios, processor_ratios;
  bool ok = true;
  for (auto _ : st) {
    const auto path = [&] { ok = write_program_path() && ok; };
    const auto floor = [&] { ok = write_floor(plan) && ok; };
    taken path_s, floor_s;
    if (ratios.size() % 2 == 0) {
      path_s = seconds_in("program", path);
      floor_s = seconds_in("floor", floor);
    } else {
      floor_s = seconds_in("floor", floor);
      path_s = seconds_in("program", path);
    }
    ratios.push_back(path_s.wall / floor_s.wall);
    processor_ratios.push_back(path_s.processor / floor_s.processor);
  }
  if (!ok) st.SkipWithError("write");
  st.counters["path_over_floor"] = median_of(ratios);
  st.counters["processor_path_over_floor"] = median_of(processor_ratios);
}
BENCHMARK(sweep_path_over_floor)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
