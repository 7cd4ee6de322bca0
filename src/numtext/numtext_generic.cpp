// Number splitting for processors without a vector path of this program's: every number is
// split one at a time (numtext.cpp).
#include "numtext.hpp"

namespace numtext_detail {

std::span<const fixed6_path> vector_fixed6_paths() {
  return {};
}

}  // namespace numtext_detail
