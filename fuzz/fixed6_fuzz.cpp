// Bytes as up to 16 doubles, split together by every path the processor runs and written one
// by one, and the first of them also alone: each text must be snprintf's, byte for byte.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numtext/numtext.hpp"

namespace {

void check(const char* how, double x, const char* got, std::size_t n) {
  char want[400];
  std::snprintf(want, sizeof want, "%.6f", x);
  if (std::strlen(want) == n && std::memcmp(got, want, n) == 0) return;
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::fprintf(stderr, "%s, bits 0x%016" PRIx64 ": %.*s, snprintf gives %s\n", how, bits,
               static_cast<int>(n), got, want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t most = 16;
  const std::size_t count = std::min(size / sizeof(double), most);
  if (count == 0) return 0;
  double xs[most];
  std::memcpy(xs, data, count * sizeof(double));
  char got[fixed6_max + 1];
  check("alone", xs[0], got, format_fixed6(xs[0], got));

  static batch_parts parts;
  for (const fixed6_path& path : fixed6_paths()) {
    if (!path.runs) continue;
    path.split(xs, count, parts);
    for (std::size_t k = 0; k < count; ++k) {
      check(path.name, xs[k], got, write_fixed6(parts, k, xs[k], got));
    }
  }
  return 0;
}
