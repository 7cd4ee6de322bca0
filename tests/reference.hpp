// What the C library makes of a dialogue's answers: the reference the program's own reader
// is held to, by the end-to-end tests and by the fuzzer.
#pragma once

#include <climits>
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
