// The figure the output path is judged by: the program's path against the machine's floor,
// timed pair by pair, on the clock and in processor time, and counted in user-space
// instructions where the machine gives the process a hardware counter.
#include <benchmark/benchmark.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/perf_event.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "sweep/sweep.hpp"
#include "whole_sweep.hpp"

namespace {

// What one call of write takes: seconds on the clock, seconds of the processor (the process's,
// the system's work for it included; not the time it sleeps waiting for the disk), and the
// instructions it ran in user space (-1 where they are not counted).
struct taken {
  double wall, processor;
  double instructions;
};

// The process's user-space instructions so far, from the processor's counter; -1 where the
// machine has none for it (many virtual machines: perf_event_open fails).
double user_instructions() {
#ifdef __linux__
  static const int counter = [] {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }();
  std::uint64_t count = 0;
  if (counter < 0 || read(counter, &count, sizeof count) != sizeof count) return -1.0;
  return static_cast<double>(count);
#else
  return -1.0;
#endif
}

// What one call of write takes, in the folder kept for name.
template <class Write>
taken seconds_in(const char* name, Write&& write) {
  scratch_folder folder(name);
  if (folder.fresh()) write();
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t start_processor = std::clock();
  const double start_instructions = user_instructions();
  write();
  const double instructions = user_instructions();
  const double processor = static_cast<double>(std::clock() - start_processor) / CLOCKS_PER_SEC;
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processor, instructions < 0 ? -1.0 : instructions - start_instructions};
}

// The two run back to back, in turns first, so that both see the machine as it is in that
// second; medians taken apart from each other can be minutes apart on a machine whose speed
// wanders. The median of the pairs' ratios is the figure (counters path_over_floor,
// processor_path_over_floor and, where counted, instructions_path_over_floor). Against the
// floor of the same libm calls and the system's copy, or (copy) against the system's copy alone,
// whose counters end in _copy_floor instead.
void path_over(benchmark::State& st, bool copy) {
  const sweep_plan plan = make_plan(long_sweep);
  std::vector<double> ratios, processor_ratios, instruction_ratios;
  bool ok = true;
  for (auto _ : st) {
    const auto path = [&] { ok = write_program_path() && ok; };
    const auto floor = [&] { ok = (copy ? write_copy_floor() : write_floor(plan)) && ok; };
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
    if (path_s.instructions >= 0 && floor_s.instructions > 0) {
      instruction_ratios.push_back(path_s.instructions / floor_s.instructions);
    }
  }
  if (!ok) st.SkipWithError("write");
  const std::string floor = copy ? "copy_floor" : "floor";
  st.counters["path_over_" + floor] = median_of(ratios);
  st.counters["processor_path_over_" + floor] = median_of(processor_ratios);
  if (!instruction_ratios.empty()) {
    st.counters["instructions_path_over_" + floor] = median_of(instruction_ratios);
  }
}
void sweep_path_over_floor(benchmark::State& st) {
  path_over(st, false);
}
BENCHMARK(sweep_path_over_floor)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void sweep_path_over_copy_floor(benchmark::State& st) {
  path_over(st, true);
}
BENCHMARK(sweep_path_over_copy_floor)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
