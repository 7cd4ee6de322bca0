// Where this program builds no vector lanes (another processor; Windows, where GCC spills
// 32-byte vectors with aligned moves to a stack it keeps at 16 bytes): no width runs, and the
// number text and the sweep's calls have no vector paths; every step is made one at a time.
#include "lanes/lanes.hpp"
#include "numtext/numtext.hpp"
#include "sweepmath/sweepmath.hpp"

bool lanes_run(lane_width) {
  return false;
}

std::span<const fixed6_path> numtext_detail::vector_fixed6_paths() {
  return {};
}

std::span<const sweep_math> sweep_math_detail::vector_sweep_math_paths() {
  return {};
}
