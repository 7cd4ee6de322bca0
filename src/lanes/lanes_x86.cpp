// Which vector widths this x86-64 processor runs: the one check of its features.
#include "lanes/lanes.hpp"

bool lanes_run(lane_width width) {
  // The tests list the paths while their own static objects are made, possibly before the
  // compiler's run-time library has read the processor's features: read them here first.
  __builtin_cpu_init();
  switch (width) {
#define TAVREL_WIDTH_RUNS(name, bits) \
  case lane_width::name:              \
    return TAVREL_LANE_FEATURES_##name;
    TAVREL_LANE_WIDTHS(TAVREL_WIDTH_RUNS)
#undef TAVREL_WIDTH_RUNS
  }
  return false;
}
