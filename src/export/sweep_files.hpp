// A sweep's d.out and f.out as the exporter reads them: each row checked as it is read (two
// numbers in d.out, three in f.out, the same time in both), what the rows hold found on the
// way (the time step, the peak, the law and the frequencies), and where a file cannot be a
// sweep's, a message that says which row, what it holds and what to do.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "export/fields.hpp"

namespace export_rows {

enum class sweep_law { unknown, log, linear };

// What the files hold, found by reading them whole.
struct sweep_found {
  std::uint64_t rows = 0;  // rows of d.out that hold a sample
  std::string header;      // d.out's first line where it holds words, not numbers
  // The time step: the one the rows' six-decimal times allow (dt_lo to dt_hi), and within it the
  // run's own, dt = (1 / end_freq) / 16 as the program computes it, end_freq the shortest
  // number of a whole rate (end_freq * 16), or failing that the shortest decimal, in the range.
  double dt = 0.0, dt_lo = 0.0, dt_hi = 0.0;
  double end_freq = 0.0;
  double rate = 0.0;        // samples a second, 16 * end_freq
  bool rate_whole = false;  // rate is a whole number
  double last_time = 0.0;
  // The shortest duration that gives the rows' count as the program counts them:
  // trunc(duration / dt) + 1 rows.
  double duration = 0.0;
  double peak = 0.0;  // the largest |amplitude|
  // From f.out, where it was read (has_f): the law (by its first row: a log sweep's sine
  // argument frequency is 0 at t = 0), its first spectral frequency and its largest.
  bool has_f = false;
  sweep_law law = sweep_law::unknown;
  double start_freq = 0.0;
  double top_freq = 0.0;
  std::string f_missing;  // why f.out was not read, where it was not
};

// Called with each sample of d.out in order, as it is read; answers false to stop the reading
// (its own message then stands).
class sample_sink {
 public:
  virtual ~sample_sink() = default;
  virtual bool take(std::uint64_t index, const number& amplitude, std::uint64_t line) = 0;
};

// Where the files are and how the user named them.
struct sweep_paths {
  std::string d_out;   // as opened
  std::string f_out;   // "": d.out alone
  std::string d_name;  // as messages name them
  std::string f_name;
  std::string folder;  // where the remedies' commands are to be run, or "" for here
};

// Reads d.out (and f.out beside it, where there is one) whole, handing each sample to sink (may be
// null); f.out's frequencies row by row where every_frequency (for top_freq), else its times.
// Answers true with found filled in, or false with message saying why the files are no sweep, or
// what stopped the reading. stop, where set, is looked at between blocks of rows.
bool read_sweep(const sweep_paths& paths, bool every_frequency, sample_sink* sink,
                sweep_found& found, std::string& message,
                const volatile std::sig_atomic_t* stop = nullptr);

// The remedy for files of unequal whole rows: cut both to the rows both hold.
std::string even_remedy(const sweep_paths& paths, std::uint64_t rows);

}  // namespace export_rows
