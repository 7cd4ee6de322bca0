// The history files: "d.out" (t, value) and "f.out" (t, spectral_freq, arg_freq), one row per
// sample, and "a.out", created and left empty. They own every byte that goes to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "numtext.hpp"
#include "sweep.hpp"

// One output file and the rows not yet handed to it.
struct history_file {
  const char* name = nullptr;
  std::FILE* stream = nullptr;
  std::unique_ptr<char[]> rows;  // pending rows, written in blocks of up to row_block bytes
  std::size_t used = 0;
};

// What went wrong with the files, for the dialogue to report.
struct history_fault {
  const char* name = nullptr;  // the file, or null while nothing failed
  int err = 0;                 // errno of the failed call
  bool creating = false;       // the file could not be created (as opposed to written)
};

struct history_files {
  history_file d, a, f;
  history_fault fault;
};

// Size of the block each data file's rows are gathered into before one write: one system
// call per several thousand rows. Measured on the long sweep in bench/: 16 and 32 KiB blocks
// cost 11% more time, 64 KiB 3%, and 1 MiB no less than 256 KiB.
inline constexpr std::size_t row_block = std::size_t{256} << 10;

// Longest row either file can take: three numbers, their blanks and the line end.
inline constexpr std::size_t row_max = 3 * (fixed6_max + 1) + 1;

// The fewest bytes one sample can add to the data files: a row of "d.out" is at least
// "nan nan\n" (8 bytes) and one of "f.out" at least "nan nan nan \n" (13).
inline constexpr std::uint64_t smallest_row_bytes = 8 + 13;

// Sets bytes to the free space this user may fill on the working folder's file system.
// False where the system cannot tell.
bool free_room(std::uint64_t& bytes);

// Creates (or empties) "d.out", "a.out" and "f.out" in the working folder, in that order.
// False, with h.fault set, when one cannot be created; the ones already made are closed.
bool open_history(history_files& h);

struct row_lengths {
  std::size_t d, f;
};

// Writes the sample's row of "d.out" ("t value\n") at d and its row of "f.out"
// ("t spectral_freq arg_freq \n") at f, each with room for row_max bytes; returns their lengths.
row_lengths format_rows(const sweep_sample& s, char* d, char* f);

// Appends the sample's row to "d.out", then to "f.out". False, with h.fault set, on a failed
// write; after a fault nothing more is written.
bool write_sample(history_files& h, const sweep_sample& s);

// Hands every pending row of both data files to the system. False, with h.fault set, on failure.
bool flush_history(history_files& h);

// Flushes and closes all three files. False, with h.fault set, on failure (the first one wins).
bool close_history(history_files& h);
