// What the data files hold after a fault. Both are brought back to the last sample boundary
// they hold whole as this run made them, a cut that never lengthens either; where the system
// holds other than the bytes it took, both are read back row by row and each row compared,
// byte for byte, with the row made again for its sample. Where that cannot be done, the fault
// says what is known of the files (history_fault's uneven and held), and nothing more.
#pragma once

#include "history/history_files.hpp"

// What recovery found of the data files and left them holding, for the history to keep: what
// they hold (held, uneven), another program's change found beside the fault, and the boundary
// both are now at.
struct mended_files {
  held_rows held;
  uneven_files uneven;
  touched_file touched;
  std::uint64_t rows_kept = 0;     // samples both hold whole, handed over
  std::uint64_t kept[2] = {0, 0};  // d.out's and f.out's lengths at that boundary
};

// Brings both data files back after a failed write, or after they were found other than
// written when the run ended (h.fault names the cause): what they then hold. Reads the sweep,
// the fault and the block each file last handed over; changes only the files themselves. The
// rows waiting in the blocks are left to the caller. An ending signal noted during a read back
// stops it; what needs no read is still done.
mended_files cut_back(history_files& h);

// Notes in held that what file holds cannot be known, as its system said with err (EIO where
// it said nothing), and what a FIFO or a device beside it was handed; the first such note
// stands.
void note_unknown(held_rows& held, const history_files& h, const history_file& file, int err);

// Whether file, found of another length than written with no error said, holds what a system
// that lost writes leaves: the run's rows from the first, up to a torn one at most. Another
// program's cut leaves the rows written after it at the cut, where earlier ones belong. False
// also where it cannot be read.
bool holds_the_first_rows(history_files& h, history_file& file);
