// The scratch folders the whole sweeps are written in: one folder for each way of writing, under
// /tmp or the folder TAVREL_BENCH_DIR names, kept over its repetitions so that each run empties
// and rewrites the files of the run before it, as a user re-running a sweep in one folder does.
// Every folder made is removed when the benchmark ends, a failure included.
#pragma once

#include <string>

class scratch_folder {
 public:
  // Enters the folder kept for name, making it on the first call.
  explicit scratch_folder(const std::string& name);
  // Goes back to the folder it was entered from.
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  // True when the folder was made by this call: the first files in a new folder cost more than
  // the files of a run before them (bench/RESULTS.md), so each way writes its files once before
  // it is timed.
  bool fresh() const { return fresh_; }

 private:
  std::string old_;
  bool fresh_ = false;
};

// Ends the benchmark with status 1 after what failed, naming it; the scratch folders go too.
[[noreturn]] void give_up(const char* what);
