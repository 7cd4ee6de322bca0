// What the C library makes of a dialogue's answers and of a sweep's rows: the references the
// program's own reader and writer are held to, by the tests, the fuzzer and the benchmark.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sweep.hpp"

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

// Writes the request's whole sweep as the plain formatted-output path does, "%lf" by "%lf".
inline void write_rows_with_fprintf(const sweep_request& req, const char* d_name,
                                    const char* f_name) {
  std::FILE* d = std::fopen(d_name, "w");
  std::FILE* f = std::fopen(f_name, "w");
  const sweep_plan plan = make_plan(req);
  sweep_state state;
  for (std::uint64_t i = 0; i <= plan.ntimes; ++i) {
    const sweep_sample s = make_sample(req, plan, state, static_cast<std::uint32_t>(i));
    std::fprintf(d, "%lf %lf\n", s.t, s.value);
    std::fprintf(f, "%lf %lf %lf \n", s.t, s.spectral_freq, s.arg_freq);
  }
  std::fclose(d);
  std::fclose(f);
}
