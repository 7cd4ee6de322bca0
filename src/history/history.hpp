// The history files: "d.out" (t, value) and "f.out" (t, spectral_freq, arg_freq), one row per
// sample, and "a.out", created and left empty beside them (scripts that clean up after a run
// expect all three). They own every byte that goes to disk; recovery.hpp what the files hold
// after a fault.
//
// Whatever stops a run, the two data files hold whole rows of the same samples: their rows are
// handed to the system together, at one sample boundary, with room reserved for both before
// either is written, and a write that fails cuts both back to the boundary before it. Where a
// file cannot be cut back (the system refuses, or it is a FIFO whose reader has the rows
// already), the fault says how far it runs ahead of the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "history/history_files.hpp"

// Names the sweep whose samples write_batch will be handed, in order from index 0, from which
// recovery makes any row again. Call before the first write_batch (a precondition).
inline void set_sweep(history_files& h, const sweep_request& req, const sweep_plan& plan) {
  h.req = req;
  h.plan = plan;
}

// A file system without room for the shortest rows of a sweep.
struct room_shortfall {
  const char* names = nullptr;  // "d.out", "f.out", or "d.out and f.out" when they share it
  std::uint64_t need = 0;       // bytes the rows take at the least
  std::uint64_t room = 0;       // bytes free there
};

// Whether the shortest rows of a sweep of `rows` rows fit where each data file lies, summed
// where both share one file system. Only regular files are counted: a device or a FIFO needs no
// room. False, with s set, when they cannot fit; true also where the system cannot tell.
bool room_for_rows(const history_files& h, std::uint64_t rows, room_shortfall& s);

// Allocates the row buffers of both data files; touches no file. False when there is not
// enough memory.
bool reserve_history(history_files& h);

// Creates (or empties) "d.out", "a.out" and "f.out" in the working folder, in that order, each
// held by this run until close_history. All three are first opened without emptying any, and
// the run is refused, every file as it was (a missing one may have been created), when one of
// them cannot be opened, is another name of another or of a standard stream, or is held by
// another program. Then all three are emptied; should one fail to empty, those emptied before
// it stay empty. A file found locked by another program only once it is emptied (a read lock
// taken since the look) has the rest emptied too, with h.fault.emptied set. False, with h.fault
// set, on any refusal or failure; every file is then closed. Call after reserve_history;
// end_history after a sweep, close_history otherwise.
bool open_history(history_files& h);

// Appends the rows of count samples (at most sample_batch::size), their numbers side by side as
// sample_batch::numbers holds them, to "d.out" ("t value\n") and to "f.out" ("t spectral_freq
// arg_freq \n"), handing each full pair of blocks to the system through os_write on the way.
// False, with h.fault set, on a failed write; after a fault nothing more is written.
bool write_batch(history_files& h, const double* numbers, std::size_t count);

// Hands every row made so far, the partly filled blocks included, to the system. False, with
// h.fault set, on a failed write.
bool hand_over_rows(history_files& h);

// Hands every pending row of both data files to the system and checks that each data file
// still has its name and holds exactly what the run wrote. False, with h.fault set, on failure
// or after an earlier fault (the first one wins); both data files then end at the same sample
// boundary, unless another program changed them.
bool finish_history(history_files& h);

// Closes whichever of the three files are open. False, with h.fault set unless a fault was set
// already, when the system reports a failure at a close (a write-back that failed).
bool close_history(history_files& h);

// The end of a sweep: finish_history, then close_history whatever came of it. False, with
// h.fault set (finishing's fault first), when either fails.
bool end_history(history_files& h);
