// The vector width a lanes file is built for: what every width shares (the compilers' vectors of
// its size, their loads and stores), then its own steps, from the one header of that width
// (lanes/NAME.hpp, TAVREL_LANE_HEADER, set by the build with TAVREL_LANE_BITS). A lanes file
// includes this first and is written once against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifndef TAVREL_LANE_HEADER
#error "a lanes file is built for one width (CMakeLists.txt sets TAVREL_LANE_HEADER)"
#endif

// Internal to each lanes file that includes it: built with that file's instructions, none of it
// may be the copy of a function the linker keeps for the rest of the program.
namespace {

constexpr std::size_t lanes = TAVREL_LANE_BITS / 64;  // doubles, or 64-bit integers, a vector

// The compilers' vectors: the operators work lane by lane, a comparison gives all ones (-1) in
// each lane where it holds, and a scalar operand stands for itself in every lane.
using f64s = double __attribute__((vector_size(lanes * 8)));
using u64s = std::uint64_t __attribute__((vector_size(lanes * 8)));
using i64s = std::int64_t __attribute__((vector_size(lanes * 8)));

inline f64s load(const double* at) {
  f64s v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline void store(double* at, f64s v) {
  std::memcpy(at, &v, sizeof v);
}

}  // namespace

#include TAVREL_LANE_HEADER
