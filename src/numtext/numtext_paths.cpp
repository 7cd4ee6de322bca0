// The number text's vector paths: numtext_lanes.cpp, built once for each width where the build
// has lanes (x86-64: TAVREL_LANES_BUILT), each chosen only on a processor that has its
// instructions; none elsewhere. SSE2 alone, x86-64's baseline, has no shift by each lane's own
// count and no 64-bit comparisons; in its two lanes the steps standing in for them would cost
// what the lanes save.
#include "numtext.hpp"

namespace numtext_detail {

std::span<const fixed6_path> vector_fixed6_paths() {
#ifdef TAVREL_LANES_BUILT
#define TAVREL_SPLIT_PATH(name, bits) \
  {{TAVREL_LANES_OF_BITS(bits)::split}, #name, lanes_run(lane_width::name)},
  static const fixed6_path paths[] = {TAVREL_LANE_WIDTHS(TAVREL_SPLIT_PATH)};
#undef TAVREL_SPLIT_PATH
  return paths;
#else
  return {};
#endif
}

}  // namespace numtext_detail
