// The one layer behind every step this program makes in vector lanes (the number text's split,
// the sweep's pow, sin and arithmetic, the rows): the widths it is built for, the one check of
// which this processor runs, the namespace each width's build defines, and the one type of the
// tables of paths. Each lanes file (numtext_lanes.cpp, sweepmath_lanes.cpp, sweep_lanes.cpp,
// rows_lanes.cpp) is written once against its width's types and steps (vector.hpp) and built
// once for each of its widths, from one list (CMakeLists.txt), and its steps are called only
// where lanes_run says so.
#pragma once

#include <span>

#include "lane_widths.hpp"

// The widths, widest first, from the build's one list (lane_widths.hpp): AVX-512 (AVX-512F,
// eight doubles a vector, with AVX-512BW's byte and 16-bit steps, which every such processor but
// the Xeon Phi has too) and AVX2 (four, with FMA's fused products, which every processor with
// AVX2 has too).
#define TAVREL_WIDTH_NAME(name, bits) name,
enum class lane_width { TAVREL_LANE_WIDTHS(TAVREL_WIDTH_NAME) };
#undef TAVREL_WIDTH_NAME

// The namespace a width's build of a lanes file defines: lanes_512, lanes_256.
#define TAVREL_LANES_OF_BITS(bits) TAVREL_LANES_PASTE(lanes_, bits)
#define TAVREL_LANES_PASTE(a, b) a##b

// Whether this build has the width's steps and this processor its instructions (x86-64 only;
// lanes_generic.cpp elsewhere, where none runs).
bool lanes_run(lane_width width);

// One way of making a step, as a table of paths lists it, fastest first: the step's own calls
// (Calls), the path's name, and whether it runs here. The tests hold every path that runs to
// the scalar one, which runs everywhere and comes last.
template <class Calls>
struct code_path : Calls {
  const char* name;
  bool runs;
};

// The first of paths that runs here: the last always does.
template <class Path>
const Path& first_that_runs(std::span<const Path> paths) {
  const Path* p = paths.data();
  while (!p->runs) ++p;
  return *p;
}

// In a lanes file, the namespace of the width it is built for (TAVREL_LANE_BITS, set by the
// build).
#ifdef TAVREL_LANE_BITS
#define TAVREL_LANES TAVREL_LANES_OF_BITS(TAVREL_LANE_BITS)
#endif
