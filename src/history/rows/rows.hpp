// The rows of the data files: the shape of one sample's two rows, the blocks they are gathered
// in, and the ways of writing a batch's rows into them (rows_writer), fastest first.
#pragma once

#include <cstddef>
#include <span>

#include "lanes/lanes.hpp"
#include "numtext/numtext.hpp"
#include "sweep/sweep.hpp"

// A batch of samples is split into parts (numtext.hpp) all at once.
static_assert(sample_batch::numbers_per_sample * sample_batch::size <= fixed6_batch);

// The rows of one sample, its numbers (t, value, spectral_freq, arg_freq) written by
// number(k, out), at d and f; returns their lengths. Inline, as it runs once a sample.
//
// The time leads both rows and is written twice from its parts: copying the first row's bytes
// would read them back right behind the small stores that wrote them, which the processor
// cannot forward (bench/RESULTS.md, "Time written twice").
struct row_lengths {
  std::size_t d, f;
};

template <class Number>
inline row_lengths sample_rows(Number&& number, char* d, char* f) {
  char* p = d;
  p += number(0, p);
  *p++ = ' ';
  p += number(1, p);
  *p++ = '\n';
  const auto d_len = static_cast<std::size_t>(p - d);

  p = f;
  p += number(0, p);
  *p++ = ' ';
  p += number(2, p);
  *p++ = ' ';
  p += number(3, p);
  *p++ = ' ';
  *p++ = '\n';
  return {d_len, static_cast<std::size_t>(p - f)};
}

// The rows of one sample whose numbers, laid out as sample_batch lays them, start at n, each
// number by format_fixed6, at d and f: the rows of samples no faster way writes, and of one
// made again.
inline row_lengths formatted_rows(const double* n, char* d, char* f) {
  return sample_rows([n](std::size_t j, char* out) { return format_fixed6(n[j], out); }, d, f);
}

// Size of the block each data file's rows are gathered into before one write: one system
// call per tens of thousands of rows, into which the page cache puts its largest pages; smaller
// blocks cost more (bench/RESULTS.md, "Block size", and the entry of 2027-01-03).
// TAVREL_ROW_BLOCK_KIB sets another size for a build that checks the tests against it.
#ifndef TAVREL_ROW_BLOCK_KIB
#define TAVREL_ROW_BLOCK_KIB 1024
#endif
inline constexpr std::size_t row_block = std::size_t{TAVREL_ROW_BLOCK_KIB} << 10;

// Longest row either file can take: three numbers, their blanks and the line end.
inline constexpr std::size_t row_max = 3 * (fixed6_max + 1) + 1;

// The most a block may hold and still take any row.
inline constexpr std::size_t last_row_start = row_block - row_max;

// True when the block of either data file, holding d_used and f_used bytes, may lack room for
// the next sample's row: both blocks then go to the system together, at this sample boundary,
// whichever filled (f.out's rows are the longer at a small amplitude, d.out's at a large one).
inline bool blocks_may_lack_room(std::size_t d_used, std::size_t f_used) {
  return d_used > last_row_start || f_used > last_row_start;
}

// Both data files' blocks (row_block bytes each) and the bytes of rows each holds.
struct row_blocks {
  char* d;
  std::size_t d_used;
  char* f;
  std::size_t f_used;
};

// Writes the rows of samples from .. count - 1 of a batch (its numbers as sample_batch lays
// them out) after the bytes each block holds, and adds their lengths. Stops where the blocks
// may lack room for the next rows (blocks_may_lack_room) and returns the first sample not written:
// count when all are. parts is room for the numbers' parts, if the way splits them first.
using rows_writer = std::size_t (*)(const double* numbers, std::size_t from, std::size_t count,
                                    row_blocks& blocks, batch_parts& parts);

// One way of writing rows that this build has; it runs where this processor has the
// instructions it needs.
struct rows_calls {
  rows_writer write;
};
using rows_path = code_path<rows_calls>;

// Every way this build has, fastest first; the last, the numbers split into parts (by the
// fastest splitter) and written one by one, runs everywhere. The tests hold each one the
// processor runs to format_fixed6.
std::span<const rows_path> rows_paths();

// The fastest way this processor runs, chosen once.
rows_writer fastest_rows_writer();

// The rows of samples from .. count - 1, as a rows_writer writes them, in one processor's vector
// lanes (rows_lanes.cpp, built once for each width; call each only on a processor that has its
// instructions): up to the first sample with a number the lanes leave to the scalar text (a
// magnitude of 999999.5 up, an infinity or a NaN), or up to where the blocks may lack room.
// Returns the first sample not written.
// One namespace for each width's build (lanes_512: two samples a vector, lanes_256: one).
#define TAVREL_DECLARE_ROWS(name, bits)                                                \
  namespace rows_detail::TAVREL_LANES_OF_BITS(bits) {                                  \
    std::size_t write_rows(const double* numbers, std::size_t from, std::size_t count, \
                           row_blocks& blocks);                                        \
  }
TAVREL_LANE_WIDTHS(TAVREL_DECLARE_ROWS)
#undef TAVREL_DECLARE_ROWS
