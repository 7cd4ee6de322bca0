// What the C library makes of a dialogue's answers and of a sweep's rows: the references the
// program's own reader and writer are held to, by the tests, the fuzzer and the benchmark.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sweep/sweep.hpp"

// Four strtod conversions and one strtol, each from where the last one stopped; the first that
// takes nothing leaves its field and all after it zero. A NUL byte ends the text, as it stops
// every conversion.
inline sweep_request reference_request(const std::string& answers) {
  sweep_request req;
  const char* p = answers.c_str();
  double* fields[] = {&req.start_freq, &req.end_freq, &req.amplitude, &req.duration};
  for (double* field : fields) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return req;
    *field = v;
    p = end;
  }
  char* end = nullptr;
  const long v = std::strtol(p, &end, 10);
  if (end != p) req.type = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
  return req;
}

// The rows of "d.out" and "f.out" that the request gives, as the plain formatted-output path
// writes them, "%lf" by "%lf", of samples made by the library's calls themselves; only the first
// max_rows where that is given.
struct reference_rows {
  std::string d, f;
  std::uint64_t count = 0;
  double cycles = 0.0;  // the running total after the last of these rows
};

// Appends the sample's row of "d.out" to d and its row of "f.out" to f, "%lf" by "%lf".
inline void append_rows_with_printf(const sweep_sample& s, std::string& d, std::string& f) {
  char buf[1024];  // the longest row, three numbers of 317 bytes, fits
  std::snprintf(buf, sizeof buf, "%lf %lf\n", s.t, s.value);
  d += buf;
  std::snprintf(buf, sizeof buf, "%lf %lf %lf \n", s.t, s.spectral_freq, s.arg_freq);
  f += buf;
}

inline reference_rows rows_with_printf(const sweep_request& req,
                                       std::uint64_t max_rows = UINT64_MAX) {
  reference_rows rows;
  sweep_state state;
  for_each_sample(
      req, make_plan(req), state,
      [&](const sweep_sample& s) {
        if (rows.count == max_rows) return false;
        append_rows_with_printf(s, rows.d, rows.f);
        ++rows.count;
        rows.cycles = state.cycles;
        return true;
      },
      scalar_sweep_math());
  return rows;
}

// Writes the request's whole sweep as the plain formatted-output path does, "%lf" by "%lf".
inline void write_rows_with_fprintf(const sweep_request& req, const char* d_name,
                                    const char* f_name) {
  std::FILE* d = std::fopen(d_name, "w");
  std::FILE* f = std::fopen(f_name, "w");
  sweep_state state;
  for_each_sample(
      req, make_plan(req), state,
      [&](const sweep_sample& s) {
        std::fprintf(d, "%lf %lf\n", s.t, s.value);
        std::fprintf(f, "%lf %lf %lf \n", s.t, s.spectral_freq, s.arg_freq);
        return true;
      },
      scalar_sweep_math());
  std::fclose(d);
  std::fclose(f);
}
