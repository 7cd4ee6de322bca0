// Which vector widths this x86-64 processor runs: the one check of its features.
#include "lanes/lanes.hpp"

bool lanes_run(lane_width width) {
  // The tests list the paths while their own static objects are made, possibly before the
  // compiler's run-time library has read the processor's features: read them here first.
  __builtin_cpu_init();
  switch (width) {
    case lane_width::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case lane_width::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}
