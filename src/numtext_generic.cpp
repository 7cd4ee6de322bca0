// Number splitting for processors without a vector path of this program's: every number is
// split one at a time (numtext.cpp).
#include "numtext.hpp"

namespace numtext_detail {

fixed6_path_list vector_fixed6_paths() {
  return {nullptr, nullptr};
}

}  // namespace numtext_detail
