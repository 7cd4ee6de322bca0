// Eight bytes as a double: its "%lf" text must be snprintf's, byte for byte.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numtext.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double x;
  std::memcpy(&x, data, sizeof x);
  char got[fixed6_max + 1];
  const std::size_t n = format_fixed6(x, got);
  got[n] = '\0';
  char want[400];
  std::snprintf(want, sizeof want, "%.6f", x);
  if (std::strcmp(got, want) != 0) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::fprintf(stderr, "bits 0x%016" PRIx64 ": %s, snprintf gives %s\n", bits, got, want);
    std::abort();
  }
  return 0;
}
