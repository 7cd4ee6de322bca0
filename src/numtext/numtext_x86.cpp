// The vector paths of x86-64 (numtext_lanes.cpp, built once for each width), each chosen only
// on a processor that has its instructions. SSE2 alone, x86-64's baseline, has no shift by each
// lane's own count and no 64-bit comparisons; in its two lanes the steps standing in for them
// would cost what the lanes save.
#include "numtext.hpp"

namespace numtext_detail {

namespace {

// The tests list the paths while their own static objects are made, possibly before the
// compiler's run-time library has read the processor's features: read them here first.
bool has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

std::span<const fixed6_path> vector_fixed6_paths() {
  static const fixed6_path paths[] = {{"avx512", lanes_512::split, has_avx512()},
                                      {"avx2", lanes_256::split, has_avx2()}};
  return paths;
}

}  // namespace numtext_detail
