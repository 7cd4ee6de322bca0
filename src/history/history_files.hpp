// The records of the history files, shared by the write protocol (history.hpp) and what the
// files hold after a fault (recovery.hpp): each output file with its pending rows, what went
// wrong, and the sweep they come from (the rows' shape and blocks: rows/rows.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "history/rows/rows.hpp"
#include "os/os.hpp"
#include "sweep/sweep.hpp"

// Memory from os_allocate (std::malloc), given back to std::free.
struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};

// One output file and the rows not yet handed to it.
struct history_file {
  const char* name = nullptr;
  os_file handle;                            // the open file, and how long this run has made it
  std::unique_ptr<char, free_deleter> rows;  // pending rows, in blocks of up to row_block bytes
  std::size_t used = 0;
  std::uint64_t kept = 0;  // length of the file at the last sample boundary handed over whole

  bool is_open() const { return handle.is_open(); }
};

enum class fault_kind {
  opening,     // the file could not be opened for writing
  held,        // another program holds the file (see holder)
  same_file,   // the file is another name of one opened before it (see other)
  stream,      // a standard stream is this file (see stream)
  emptying,    // the file could not be emptied
  writing,     // a write or a close failed
  stalled,     // a FIFO took no rows for a while after an ending signal: the run gave them up
  removed,     // the file was removed while the run wrote it
  renamed,     // the file's name led elsewhere at the end of the run: moved away, or replaced
  changed,     // the file was cut or written by another program while the run wrote it
  kept_other,  // the file was found other than the run wrote it at the end, though its system
               // reported no error: it kept other than it took
};

// The fault of a file another program removed, renamed, or cut or wrote: os_fate_of's answers
// other than intact and kept_other.
inline fault_kind fault_of(os_file_fate fate) {
  return fate == os_file_fate::removed   ? fault_kind::removed
         : fate == os_file_fate::renamed ? fault_kind::renamed
                                         : fault_kind::changed;
}

// A data file that runs ahead of the other after a fault, as it could not be cut back.
struct uneven_files {
  const char* name = nullptr;   // the file that holds more, or null while both are even
  const char* other = nullptr;  // the other data file
  std::uint64_t rows = 0;       // the rows the other holds, whole
  std::uint64_t more = 0;       // the whole rows this one holds beyond them
  bool torn = false;            // and part of one more
  bool reader = false;          // the file is a FIFO: its reader has them, nothing can cut it
  int err = 0;                  // otherwise: errno of the cut that failed
};

// What the data files hold after a fault, where that is not simply the rows handed over.
struct held_rows {
  // The files were read back and cut to the rows both hold as written, `rows` of them: the
  // system held other than the bytes it took (a network file system that found out late that
  // its server could not store them), or failed in a way that may have left a hole.
  bool recounted = false;
  std::uint64_t rows = 0;
  // What the system was found to hold against the bytes it took, where that differs: fewer
  // (lost writes), more (part of a write it then failed), or other (as long, but not the bytes:
  // a hole, or both files the other way round).
  enum class found_kind { as_taken, fewer, more, other } found = found_kind::as_taken;
  // The file whose contents cannot be known (its file system no longer answers, or its close
  // failed), or null; with the errno that said so.
  const char* unknown = nullptr;
  int unknown_err = 0;
  // The file that could not be read back to check what the system holds (it gives no reader,
  // with unchecked_err; or an ending signal stopped the read, `stopped`), or null: both files
  // were then cut back to the `rows` rows both were handed whole, unchecked.
  const char* unchecked = nullptr;
  int unchecked_err = 0;
  bool stopped = false;
  // Where the other data file is a FIFO or a device, which cannot be read back: the regular one
  // was read back alone (`alone`, recounted), or cannot be known, and `beside` is the other, a
  // FIFO whose reader was handed beside_rows rows whole, or a device, which keeps none.
  const char* alone = nullptr;
  const char* beside = nullptr;
  bool beside_fifo = false;
  std::uint64_t beside_rows = 0;
};

// Another program's change to a data file, found on the way to mending the files after a fault
// of another cause: removed, renamed (the run's rows went on in the file under its new name),
// or changed (cut or written: its rows cannot be paired, and it is left as it is).
struct touched_file {
  const char* name = nullptr;  // the file, or null where none was found changed
  const char* other = nullptr;
  fault_kind kind = fault_kind::changed;
};

// What went wrong with the files, for the dialogue to report.
struct history_fault {
  const char* name = nullptr;   // the file, or null while nothing failed
  const char* other = nullptr;  // same_file: the earlier name of the same file
  int stream = -1;              // stream: the standard stream, 0 to 2
  os_holder holder;             // held: who holds it
  bool emptied = false;         // held: found only once the file was emptied (all three were)
  int err = 0;                  // opening, emptying, writing: errno of the failed call
  fault_kind kind = fault_kind::writing;
  uneven_files uneven;   // set when the data files could not be brought even
  held_rows held;        // set when the files were read back, or cannot be known
  touched_file touched;  // set when another program changed a data file, beside the fault
};

struct history_files {
  history_file d, a, f;
  history_fault fault;
  // How a batch's rows are written, the fastest way this processor has (the benchmark times
  // each way through the program's own path), and the room its numbers' parts may take.
  rows_writer write_rows = fastest_rows_writer();
  batch_parts parts;
  std::uint64_t rows_kept = 0;   // samples both data files hold whole, handed over
  std::uint64_t block_rows = 0;  // samples whose rows wait in the blocks
  // The sweep whose samples the rows are, from which any row can be made again, to tell the
  // rows read back after a fault from the rows written (set_sweep).
  sweep_request req;
  sweep_plan plan;
};

// The fewest bytes one sample can add to each data file: a row of "d.out" is at least
// "nan nan\n" and one of "f.out" at least "nan nan nan \n".
inline constexpr std::uint64_t smallest_d_row = 8;
inline constexpr std::uint64_t smallest_f_row = 13;
