// Bytes as an amplitude and up to 16 doubles, each taken as an exponent and as an angle, by
// every path of the sweep's calls the processor runs: each pow(2, x) must be the call's, bit
// for bit, and each amplitude * sin(a) the call's "%lf" text, snprintf's byte for byte. The
// doubles are also taken as fractions of the ranges the vector paths keep, so that the fuzzer
// reaches their proofs and not only their refusals.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sweep/math/sweepmath.hpp"

namespace {

constexpr std::size_t most = 16;

void check_bits(const char* path, double x, double got) {
  const double want = std::pow(2.0, x);
  if (std::memcmp(&got, &want, sizeof got) == 0) return;
  std::fprintf(stderr, "%s pow2(%a): %a, the call %a\n", path, x, got, want);
  std::abort();
}

void check_text(const char* path, double a, double amplitude, double got) {
  char have[400], want[400];
  std::snprintf(have, sizeof have, "%.6f", got);
  std::snprintf(want, sizeof want, "%.6f", sine_value(a, amplitude));
  if (std::strcmp(have, want) == 0) return;
  std::fprintf(stderr, "%s sine(%a) * %a: %s, the call %s\n", path, a, amplitude, have, want);
  std::abort();
}

// x as a fraction of +-limit, keeping its sign: inside the range a vector path keeps.
double within(double x, double limit) {
  if (!std::isfinite(x)) return x;
  return std::fmod(x, 1.0) * limit;
}

void check_all(const double* x, const double* a, double amplitude, std::size_t count) {
  double out[most];
  for (const sweep_math& path : sweep_math_paths()) {
    if (!path.runs) continue;
    path.pow2(x, out, count);
    for (std::size_t k = 0; k < count; ++k) check_bits(path.name, x[k], out[k]);
    path.sine(a, amplitude, out, count);
    for (std::size_t k = 0; k < count; ++k) check_text(path.name, a[k], amplitude, out[k]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double amplitude;
  std::memcpy(&amplitude, data, sizeof amplitude);
  data += sizeof amplitude;
  size -= sizeof amplitude;
  const std::size_t count = std::min(size / sizeof(double), most);
  double raw[most], x[most], a[most];
  std::memcpy(raw, data, count * sizeof(double));
  check_all(raw, raw, amplitude, count);
  for (std::size_t k = 0; k < count; ++k) {
    x[k] = within(raw[k], 1000.0);
    a[k] = within(raw[k], 0x1p30);
  }
  check_all(x, a, within(amplitude, 1e7), count);
  return 0;
}
