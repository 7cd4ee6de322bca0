// What the output path costs: the formatter against snprintf, one sample's arithmetic, and the
// whole sweep "20 20000 1 10 1" (3.2M samples, log law) written through the program's own path
// and through fprintf "%lf", in one run so that the ratio is measured under the same load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history.hpp"
#include "numtext/numtext.hpp"
#include "os/os.hpp"
#include "reference.hpp"
#include "sweep.hpp"
#include "test_support.hpp"

namespace {

// The long sweep, 20 to 20000 Hz in 10 s (3.2 million samples); TAVREL_BENCH_DURATION in the
// environment shortens it, for a run that only checks that every benchmark still works.
sweep_request make_long_sweep() {
  const char* duration = std::getenv("TAVREL_BENCH_DURATION");
  return {20, 20000, 1, duration != nullptr ? std::strtod(duration, nullptr) : 10.0, 1};
}
const sweep_request long_sweep = make_long_sweep();

// The middle value of v (the upper of the two middle ones for an even count); sorts v.
double median_of(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

// Both rows of each sample, going round a sweep's own samples, through the program's path into
// blocks that stay in the cache and are never written: the formatter's whole share of a
// sample, without the libm calls or the system.
void format_rows_per_sample(benchmark::State& st) {
  const sweep_plan plan = make_plan(long_sweep);
  sweep_state state;
  std::vector<sweep_sample> samples;
  for (std::uint32_t i = 0; i <= plan.ntimes; i += 31) {
    samples.push_back(make_sample(long_sweep, plan, state, i));
  }
  const auto h = std::make_unique<history_files>();
  if (!reserve_history(*h)) st.SkipWithError("memory");
  const handed_over_rows dropped(*h, false);
  std::size_t k = 0;
  for (auto _ : st) {
    write_sample(*h, samples[k]);
    if (++k == samples.size()) k = 0;
  }
  hand_over_rows(*h);
  st.SetItemsProcessed(st.iterations());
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

// The whole sweeps run in a scratch folder of their own under /tmp, or under the folder that
// TAVREL_BENCH_DIR names: one folder for each way of writing, kept over its repetitions and
// removed at exit, so that each run empties and rewrites the files of the run before it, as a
// user re-running a sweep in one folder does. The first files in a new folder cost more (on
// this machine 0.4 s against 0.14 s for the floor's writing), so each way writes its files once
// before it is timed. Both paths pay the system's copy of the rows into the page cache; on
// this machine that alone is 50 to 120 ms for the 154 MB of a long sweep (dd, 256 KiB blocks),
// and an in-memory folder (/dev/shm) is no cheaper.
class scratch_folder {
 public:
  // Enters the folder kept for name, making it on the first call; true on that first call.
  explicit scratch_folder(const std::string& name) {
    if (getcwd(old_, sizeof old_) == nullptr) fail("getcwd");
    std::string& path = made()[name];
    fresh_ = path.empty();
    if (fresh_) {
      const char* parent = std::getenv("TAVREL_BENCH_DIR");
      path = fresh_folder("bench-" + name, parent != nullptr ? parent : "/tmp");
      if (path.empty()) fail("scratch folder");
    }
    if (chdir(path.c_str()) != 0) fail("chdir");
  }
  ~scratch_folder() {
    if (chdir(old_) != 0) std::perror("chdir");
  }
  bool fresh() const { return fresh_; }

  // Removes every folder made; called at exit.
  static void remove_all() {
    for (const auto& [name, path] : made()) remove_folder(path);
  }

 private:
  static std::map<std::string, std::string>& made() {
    static std::map<std::string, std::string> folders;
    return folders;
  }
  [[noreturn]] static void fail(const char* what) {
    std::perror(what);
    std::exit(1);
  }
  char old_[4096];
  bool fresh_ = false;
};

void sweep_compute_only(benchmark::State& st) {
  const sweep_plan plan = make_plan(long_sweep);
  for (auto _ : st) {
    sweep_state state;
    for_each_sample(long_sweep, plan, state, [](const sweep_sample& s) {
      benchmark::DoNotOptimize(s);
      return true;
    });
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
}
BENCHMARK(sweep_compute_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's path, its rows made into blocks that stay in the cache and are never written:
// the formatter's share of the path, apart from the system's share. By the fastest way of
// splitting numbers or by the one given.
void sweep_format_only(benchmark::State& st, const fixed6_path* path = nullptr) {
  const sweep_plan plan = make_plan(long_sweep);
  const auto h = std::make_unique<history_files>();
  if (!reserve_history(*h)) st.SkipWithError("memory");
  if (path != nullptr) h->pending.split = path->split;
  const handed_over_rows dropped(*h, false);
  for (auto _ : st) {
    sweep_state state;
    for_each_sample(long_sweep, plan, state,
                    [&h](const sweep_sample& s) { return write_sample(*h, s); });
    hand_over_rows(*h);
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
}
BENCHMARK_CAPTURE(sweep_format_only, fastest_path, nullptr)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

long file_size(const char* name) {
  std::FILE* f = std::fopen(name, "rb");
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

// One whole sweep through the program's path: its files opened, emptied, written and closed.
bool write_through_program_path(const sweep_plan& plan) {
  history_files files;
  if (!reserve_history(files) || !open_history(files)) return false;
  sweep_state state;
  for_each_sample(long_sweep, plan, state,
                  [&files](const sweep_sample& s) { return write_sample(files, s); });
  return end_history(files);
}

void sweep_fast_path(benchmark::State& st) {
  scratch_folder folder("program");
  const sweep_plan plan = make_plan(long_sweep);
  if (folder.fresh() && !write_through_program_path(plan)) st.SkipWithError("first run");
  for (auto _ : st) {
    if (!write_through_program_path(plan)) st.SkipWithError("write");
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
  st.SetBytesProcessed(st.iterations() * (file_size("d.out") + file_size("f.out")));
}
BENCHMARK(sweep_fast_path)->Unit(benchmark::kMillisecond)->UseRealTime();

// The machine's floor for the program's path: the same libm calls with no text, plus the
// system's copy of the same bytes (made beforehand) in the program's blocks, at the same sample
// boundaries, into files emptied and written as the program's path does it.
struct premade_blocks {
  std::string d, f;
  struct block {
    std::uint32_t samples;
    std::size_t d_bytes, f_bytes;
  };
  std::vector<block> blocks;
};

// Made by the program's own path, in the blocks it hands over.
premade_blocks premade(const sweep_request& req) {
  const auto h = std::make_unique<history_files>();
  if (!reserve_history(*h)) std::exit(1);
  handed_over_rows kept(*h, true);
  sweep_state state;
  for_each_sample(req, make_plan(req), state,
                  [&h](const sweep_sample& s) { return write_sample(*h, s); });
  hand_over_rows(*h);
  premade_blocks p;
  for (const handed_over_rows::pair& b : kept.pairs) {
    p.d += b.d;
    p.f += b.f;
    p.blocks.push_back({static_cast<std::uint32_t>(std::count(b.d.begin(), b.d.end(), '\n')),
                        b.d.size(), b.f.size()});
  }
  return p;
}

// The program's path opens, empties and writes its files through these calls too.
os_file emptied(const char* name) {
  os_holder holder;
  os_file file;
  if (!os_open(file, name, holder) || !os_empty(file)) {
    std::perror(name);
    std::exit(1);
  }
  return file;
}

// One whole floor: the files emptied, the samples made, the premade bytes written.
bool write_floor(const sweep_plan& plan, const premade_blocks& bytes) {
  os_file d = emptied("d.out"), f = emptied("f.out");
  sweep_state state;
  std::uint32_t i = 0;
  std::size_t d_at = 0, f_at = 0;
  bool ok = true;
  for (const premade_blocks::block& b : bytes.blocks) {
    for (std::uint32_t k = 0; k < b.samples; ++k, ++i) {
      benchmark::DoNotOptimize(make_sample(long_sweep, plan, state, i));
    }
    ok = ok && os_write(d, bytes.d.data() + d_at, b.d_bytes) &&
         os_write(f, bytes.f.data() + f_at, b.f_bytes);
    d_at += b.d_bytes;
    f_at += b.f_bytes;
  }
  const bool closed = os_close(d);
  return os_close(f) && closed && ok;
}

// The long sweep's rows, made once.
const premade_blocks& long_sweep_bytes() {
  static const premade_blocks bytes = premade(long_sweep);
  return bytes;
}

void sweep_floor(benchmark::State& st) {
  scratch_folder folder("floor");
  const sweep_plan plan = make_plan(long_sweep);
  const premade_blocks& bytes = long_sweep_bytes();
  if (folder.fresh() && !write_floor(plan, bytes)) st.SkipWithError("first run");
  for (auto _ : st) {
    if (!write_floor(plan, bytes)) st.SkipWithError("write");
  }
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
  st.SetBytesProcessed(st.iterations() *
                       static_cast<std::int64_t>(bytes.d.size() + bytes.f.size()));
}
BENCHMARK(sweep_floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one call of write takes: seconds on the clock, and seconds of the processor (the
// process's, the system's work for it included; not the time it sleeps waiting for the disk).
struct taken {
  double wall, processor;
};

// What one call of write takes, in the folder kept for name.
template <class Write>
taken seconds_in(const char* name, Write&& write) {
  scratch_folder folder(name);
  if (folder.fresh()) write();  // the first files in a new folder cost more
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t start_processor = std::clock();
  write();
  const double processor = static_cast<double>(std::clock() - start_processor) / CLOCKS_PER_SEC;
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processor};
}

// The program's path against the floor, pair by pair: the two run back to back, in turns
// first, so that both see the machine as it is in that second; medians taken apart from each
// other can be minutes apart on a machine whose speed wanders. The median of the pairs' ratios
// is the figure.
void sweep_path_over_floor(benchmark::State& st) {
  const sweep_plan plan = make_plan(long_sweep);
  const premade_blocks& bytes = long_sweep_bytes();
  std::vector<double> ratios, processor_ratios;
  bool ok = true;
  for (auto _ : st) {
    const auto path = [&] { ok = write_through_program_path(plan) && ok; };
    const auto floor = [&] { ok = write_floor(plan, bytes) && ok; };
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

void sweep_fprintf_path(benchmark::State& st) {
  scratch_folder folder("fprintf");
  const sweep_plan plan = make_plan(long_sweep);
  if (folder.fresh()) write_rows_with_fprintf(long_sweep, "d.out", "f.out");
  for (auto _ : st) write_rows_with_fprintf(long_sweep, "d.out", "f.out");
  st.SetItemsProcessed(st.iterations() * (std::int64_t{plan.ntimes} + 1));
  st.SetBytesProcessed(st.iterations() * (file_size("d.out") + file_size("f.out")));
}
BENCHMARK(sweep_fprintf_path)->Unit(benchmark::kMillisecond)->UseRealTime();

// sweep_path_over_floor's counters, and what the report calls them.
struct pair_ratio {
  const char* counter;
  const char* what;
};
constexpr pair_ratio pair_ratios[] = {
    {"path_over_floor", "program's path / floor, pair by pair"},
    {"processor_path_over_floor", "program's path / floor, pair by pair, in processor time"}};

// The console report, plus the ratios the output path is judged by: of each benchmark's median
// over its repetitions (this machine's timings wander; interleaved repetitions see the same
// wandering), and of the pairs that sweep_path_over_floor times.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.error_occurred) errors_.push_back(r.benchmark_name() + ": " + r.error_message);
      for (const auto& [counter, what] : pair_ratios) {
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
    const double fast = median("sweep_fast_path"), slow = median("sweep_fprintf_path"),
                 compute = median("sweep_compute_only"), floor = median("sweep_floor");
    if (fast > 0 && slow > 0) std::printf("program's path / fprintf path:  %.3f\n", fast / slow);
    if (fast > 0 && compute > 0) std::printf("program's path / compute:  %.3f\n", fast / compute);
    if (fast > 0 && floor > 0) std::printf("program's path / floor:  %.3f\n", fast / floor);
    for (const auto& [counter, what] : pair_ratios) {
      auto& runs = pairs_[counter];
      std::vector<double>& pairs = runs["each"].empty() ? runs["median"] : runs["each"];
      if (!pairs.empty()) std::printf("%s:  %.3f\n", what, median_of(pairs));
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
  for (const fixed6_path& path : fixed6_paths()) {
    if (!path.runs) continue;
    benchmark::RegisterBenchmark((std::string("per_number_in_batches/") + path.name).c_str(),
                                 per_number_in_batches, &path);
    benchmark::RegisterBenchmark((std::string("sweep_format_only/") + path.name).c_str(),
                                 sweep_format_only, &path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  scratch_folder::remove_all();
  return reporter.all_ran() ? 0 : 1;
}
