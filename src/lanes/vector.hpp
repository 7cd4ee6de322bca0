// The vector width a lanes file is built for: its types and steps, from the one header of that
// width (lanes/NAME.hpp, TAVREL_LANE_HEADER, set by the build with TAVREL_LANE_BITS). A lanes
// file includes this first and is written once against it.
#pragma once

#ifndef TAVREL_LANE_HEADER
#error "a lanes file is built for one width (CMakeLists.txt sets TAVREL_LANE_HEADER)"
#endif
#include TAVREL_LANE_HEADER
