// Bytes as up to 16 doubles, split together by every path the processor runs and written one
// by one, and the first of them also alone: each text must be snprintf's, byte for byte. The
// same doubles, four a sample, as the rows of every way of writing them: snprintf's rows.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "history/rows/rows.hpp"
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

// The rows of the samples in xs by each way the processor runs, against snprintf's.
void check_rows(const double* xs, std::size_t samples) {
  static char d[row_block], f[row_block];
  static batch_parts parts;
  std::string want_d, want_f;
  for (std::size_t s = 0; s < samples; ++s) {
    const double* n = xs + sample_batch::numbers_per_sample * s;
    char row[1024];  // three numbers of at most 317 bytes, their blanks and the line end
    std::snprintf(row, sizeof row, "%.6f %.6f\n", n[0], n[1]);
    want_d += row;
    std::snprintf(row, sizeof row, "%.6f %.6f %.6f \n", n[0], n[2], n[3]);
    want_f += row;
  }
  for (const rows_path& path : rows_paths()) {
    if (!path.runs) continue;
    row_blocks b{d, 0, f, 0};
    if (path.write(xs, 0, samples, b, parts) != samples ||
        std::string_view(d, b.d_used) != want_d || std::string_view(f, b.f_used) != want_f) {
      std::fprintf(stderr, "rows by %s: %.*s%.*s, snprintf gives %s%s\n", path.name,
                   static_cast<int>(b.d_used), d, static_cast<int>(b.f_used), f, want_d.c_str(),
                   want_f.c_str());
      std::abort();
    }
  }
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
  check_rows(xs, count / sample_batch::numbers_per_sample);
  return 0;
}
