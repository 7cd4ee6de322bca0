// The ways of writing the long sweep whole, shared by the sweep's benchmarks and the pairs of
// the program's path and the floor.
#include "whole_sweep.hpp"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "history/history.hpp"
#include "kit.hpp"
#include "os/os.hpp"
#include "scratch.hpp"

namespace {

sweep_request make_long_sweep() {
  const char* duration = std::getenv("TAVREL_BENCH_DURATION");
  return {20, 20000, 1, duration != nullptr ? std::strtod(duration, nullptr) : 10.0, 1};
}

// The long sweep's rows, as the program's path hands them over, block by block.
struct premade_blocks {
  std::string d, f;
  struct block {
    std::uint32_t samples;
    std::size_t d_bytes, f_bytes;
  };
  std::vector<block> blocks;
};

premade_blocks premade(const sweep_request& req) {
  const auto h = std::make_unique<history_files>();
  if (!reserve_history(*h)) give_up("memory");
  handed_over_rows kept(*h, true);
  write_every_sample(*h, req);
  hand_over_rows(*h);
  premade_blocks p;
  for (const handed_over_rows::pair& b : kept.pairs) {
    p.d += b.d;
    p.f += b.f;
    p.blocks.push_back({static_cast<std::uint32_t>(rows_in(b.d)), b.d.size(), b.f.size()});
  }
  return p;
}

// Made once, on first use.
const premade_blocks& long_sweep_bytes() {
  static const premade_blocks bytes = premade(long_sweep);
  return bytes;
}

// The program's path opens and empties its files through these calls too.
os_file emptied(const char* name) {
  os_holder holder;
  os_file file;
  if (!os_open(file, name, holder) || !os_empty(file, holder)) give_up(name);
  return file;
}

// The long sweep's premade blocks, written one pair at a time into d.out and f.out, emptied
// as the program's path empties them.
class premade_writer {
 public:
  premade_writer() : d_(emptied("d.out")), f_(emptied("f.out")) {}

  // The samples of the next block pair.
  std::uint32_t next_samples() const { return bytes_.blocks[block_].samples; }

  // Writes the next block pair: false once the last is written, or when a write failed.
  bool write_next() {
    const premade_blocks::block& b = bytes_.blocks[block_++];
    ok_ = ok_ && os_write(d_, bytes_.d.data() + d_at_, b.d_bytes) &&
          os_write(f_, bytes_.f.data() + f_at_, b.f_bytes);
    d_at_ += b.d_bytes;
    f_at_ += b.f_bytes;
    return ok_ && block_ < bytes_.blocks.size();
  }

  // Closes both files: false when a write or a close failed.
  bool close() {
    const bool closed = static_cast<bool>(os_close(d_));
    return os_close(f_) && closed && ok_;
  }

 private:
  const premade_blocks& bytes_ = long_sweep_bytes();
  os_file d_, f_;
  std::size_t block_ = 0, d_at_ = 0, f_at_ = 0;
  bool ok_ = true;
};

}  // namespace

const sweep_request long_sweep = make_long_sweep();

double median_of(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::int64_t file_size(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) give_up(name);
  return static_cast<std::int64_t>(st.st_size);
}

bool write_program_path() {
  history_files files;
  if (!reserve_history(files) || !open_history(files)) return false;
  write_every_sample(files, long_sweep);
  return end_history(files);
}

// The samples made a batch at a time, as the program makes them, by the library's calls
// themselves, and each block's bytes written once its samples are made.
bool write_floor(const sweep_plan& plan) {
  premade_writer out;
  sweep_state state;
  std::size_t made = 0;
  for_each_sample(
      long_sweep, plan, state,
      [&](const sweep_sample& s) {
        benchmark::DoNotOptimize(s);
        if (++made < out.next_samples()) return true;
        made = 0;
        return out.write_next();
      },
      scalar_sweep_math());
  return out.close();
}

bool write_copy_floor() {
  premade_writer out;
  while (out.write_next()) {
  }
  return out.close();
}

std::int64_t floor_bytes() {
  const premade_blocks& bytes = long_sweep_bytes();
  return static_cast<std::int64_t>(bytes.d.size() + bytes.f.size());
}
