// The benchmark's report: the console's, then the ratios the output path is judged by, each
// answered once: the program's path against fprintf and against the arithmetic alone, of the
// benchmarks' medians, and against the floor, pair by pair (path_over_floor.cpp). Exits 1 when a
// benchmark reported an error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "whole_sweep.hpp"

namespace {

// The pairs' counters (sweep_path_over_floor's, sweep_path_over_copy_floor's), what the report
// calls them, and what it says of one the benchmark ran without (null: nothing).
struct pair_ratio {
  const char* counter;
  const char* what;
  const char* absent = nullptr;
};
constexpr pair_ratio pair_ratios[] = {
    {"path_over_floor", "program's path / floor, pair by pair"},
    {"processor_path_over_floor", "program's path / floor, pair by pair, in processor time"},
    {"instructions_path_over_floor",
     "program's path / floor, pair by pair, in user-space instructions",
     "not counted, as this machine gives the process no hardware counter (bench/RESULTS.md "
     "counts them with callgrind)"},
    {"path_over_copy_floor", "program's path / the system's copy alone, pair by pair"},
    {"processor_path_over_copy_floor",
     "program's path / the system's copy alone, pair by pair, in processor time"},
    {"instructions_path_over_copy_floor",
     "program's path / the system's copy alone, pair by pair, in user-space instructions"}};

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.error_occurred) errors_.push_back(r.benchmark_name() + ": " + r.error_message);
      for (const auto& [counter, what, absent] : pair_ratios) {
        const auto pair = r.counters.find(counter);
        if (pair != r.counters.end() &&
            (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")) {
          // Each repetition's median pair, or the median of them when only aggregates are shown.
          pairs_[counter][r.run_type == Run::RT_Iteration ? "each" : "median"].push_back(
              pair->second.value);
        }
      }
      if (r.run_type == Run::RT_Iteration) {
        seconds_[name].push_back(r.GetAdjustedRealTime());
      } else if (r.aggregate_name == "median") {
        median_[name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double path = median("sweep_program_path"), slow = median("sweep_fprintf_path"),
                 compute = median("sweep_compute_only");
    if (path > 0 && slow > 0) std::printf("program's path / fprintf path:  %.3f\n", path / slow);
    if (path > 0 && compute > 0) std::printf("program's path / compute:  %.3f\n", path / compute);
    for (const auto& [counter, what, absent] : pair_ratios) {
      auto& runs = pairs_[counter];
      std::vector<double>& pairs = runs["each"].empty() ? runs["median"] : runs["each"];
      if (!pairs.empty()) {
        std::printf("%s:  %.3f\n", what, median_of(pairs));
      } else if (absent != nullptr && !pairs_["path_over_floor"].empty()) {
        std::printf("%s: %s\n", what, absent);  // the pairs ran, without this counter
      }
    }
    for (const std::string& e : errors_) std::fprintf(stderr, "failed: %s\n", e.c_str());
  }

  // True when no benchmark reported an error (a write that failed, a file not made).
  bool all_ran() const { return errors_.empty(); }

 private:
  double median(const std::string& name) {
    if (median_.count(name) != 0) return median_[name];
    std::vector<double>& v = seconds_[name];
    return v.empty() ? 0.0 : median_of(v);
  }
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, double> median_;
  // sweep_path_over_floor's ratios, by counter, then "each" repetition's or their "median"
  std::map<std::string, std::map<std::string, std::vector<double>>> pairs_;
  std::vector<std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.all_ran() ? 0 : 1;
}
