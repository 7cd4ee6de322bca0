// Where this program builds no vector lanes (another processor; Windows, where GCC spills
// 32-byte vectors with aligned moves to a stack it keeps at 16 bytes): no width runs, and every
// step is made one at a time.
#include "lanes/lanes.hpp"

bool lanes_run(lane_width) {
  return false;
}
