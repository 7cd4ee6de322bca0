// The sweep's library calls where this program has no vector path for them (another processor,
// or a C library other than glibc's): every call is made by the scalar path.
#include "sweepmath/sweepmath.hpp"

namespace sweep_math_detail {

std::span<const sweep_math> vector_sweep_math_paths() {
  return {};
}

}  // namespace sweep_math_detail
