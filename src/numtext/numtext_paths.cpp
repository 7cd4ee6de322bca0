// The number text's vector paths: numtext_lanes.cpp, built once for each width where the build
// has lanes (x86-64: TAVREL_LANES_BUILT), each chosen only on a processor that has its
// instructions; none elsewhere. SSE2 alone, x86-64's baseline, has no shift by each lane's own
// count and no 64-bit comparisons; in its two lanes the steps standing in for them would cost
// what the lanes save.
#include "numtext.hpp"

namespace numtext_detail {

std::span<const fixed6_path> vector_fixed6_paths() {
#ifdef TAVREL_LANES_BUILT
  static const fixed6_path paths[] = {{{lanes_512::split}, "avx512", lanes_run(lane_width::avx512)},
                                      {{lanes_256::split}, "avx2", lanes_run(lane_width::avx2)}};
  return paths;
#else
  return {};
#endif
}

}  // namespace numtext_detail
