// The limits a run was started with that keep it from writing its sweep: the stack it needs, and
// the largest file the system lets it write. The decisions alone: the dialogue says them.
#pragma once

#include <cstdint>

// The stack the run needs: what it took at most with the answers that take the most of it, twice
// over, for a large environment and other C libraries (bench/RESULTS.md, "Stack").
inline constexpr std::uint64_t stack_needed = std::uint64_t{32} << 10;

// True, with limit set to the stack size limit, when that is below what the run needs.
bool stack_short(std::uint64_t& limit);

// True, with limit set to the file size limit and need to the least that f.out's rows take,
// when the rows of a sweep of `rows` rows cannot stay under that limit.
bool file_size_short(std::uint64_t rows, std::uint64_t& limit, std::uint64_t& need);
