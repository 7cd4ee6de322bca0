// Arbitrary bytes as the dialogue's answers, handed over in pieces of a size the input picks:
// the reader must neither crash nor misbehave, and must read every field exactly as strtod
// and strtol would.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogue/answers.hpp"
#include "kit.hpp"
#include "reference.hpp"

namespace {

void check(bool ok, const char* field, double got, double want) {
  if (ok) return;
  std::fprintf(stderr, "%s: read %a, strtod gives %a\n", field, got, want);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 16;
  std::size_t at = 0;
  answer_reader reader([&](char* buf, std::size_t cap) {
    const std::size_t n = std::min({cap, piece, text.size() - at});
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return n;
  });
  sweep_request got;
  reader.read_double(got.start_freq);
  reader.read_double(got.end_freq);
  reader.read_double(got.amplitude);
  reader.read_double(got.duration);
  reader.read_int(got.type);

  const sweep_request want = reference_request(text);
  check(same(got.start_freq, want.start_freq), "start_freq", got.start_freq, want.start_freq);
  check(same(got.end_freq, want.end_freq), "end_freq", got.end_freq, want.end_freq);
  check(same(got.amplitude, want.amplitude), "amplitude", got.amplitude, want.amplitude);
  check(same(got.duration, want.duration), "duration", got.duration, want.duration);
  if (got.type != want.type) {
    std::fprintf(stderr, "type: read %d, strtol gives %d\n", got.type, want.type);
    std::abort();
  }
  return 0;
}
