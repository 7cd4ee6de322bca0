// The long sweep and the ways the benchmark writes it whole: through the program's path, and
// as the machine's floor for that path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sweep/sweep.hpp"

// The long sweep, 20 to 20000 Hz in 10 s (3.2 million samples, 154 MB of rows);
// TAVREL_BENCH_DURATION in the environment shortens it, for a run that only checks that every
// benchmark still works.
extern const sweep_request long_sweep;

// The middle value of v (the upper of the two middle ones for an even count); sorts v.
double median_of(std::vector<double>& v);

// Bytes in the file name, which must exist.
std::int64_t file_size(const char* name);

// One whole sweep through the program's path, in the working folder: its files opened,
// emptied, written and closed. False when a write failed.
bool write_program_path();

// The machine's floor for the program's path: the same libm calls with no text, plus the
// system's copy of the same bytes (made beforehand by the program's path) in the program's
// blocks, at the same sample boundaries, into files emptied and written as the program's path
// does it. False when a write failed.
bool write_floor(const sweep_plan& plan);

// The system's copy alone: the same bytes (made beforehand by the program's path) in the
// program's blocks into files emptied as the program's path empties them, nothing computed.
// False when a write failed.
bool write_copy_floor();

// The bytes write_floor writes, in all.
std::int64_t floor_bytes();
