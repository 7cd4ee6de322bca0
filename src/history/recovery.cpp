// What the data files hold after a fault: the plain cut back to a sample boundary, the read
// back and recount where the system kept other than it took, and what is noted of the files
// where neither can be done.
#include "history/recovery.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The whole rows in n bytes of a block: its line ends.
std::uint64_t rows_in(const char* bytes, std::size_t n) {
  return static_cast<std::uint64_t>(std::count(bytes, bytes + n, '\n'));
}

// Notes that file, which holds the bytes of its block that the system took beyond the boundary
// both files were handed over at, could not be cut back to it: err of the cut, or a FIFO.
void note_uneven(mended_files& m, const history_files& h, const history_file& file,
                 const history_file& other, std::size_t bytes, int err) {
  if (m.uneven.name != nullptr || bytes == 0) return;
  const char* const rows = file.rows.get();
  m.uneven = {file.name,
              other.name,
              h.rows_kept,
              rows_in(rows, bytes),
              rows[bytes - 1] != '\n',
              file.handle.kind == os_file_kind::fifo,
              err};
}

// The rows the file was handed whole: those both were handed over at the last boundary, and
// those of its part of the pair of blocks that went out after it, as far as the system took it.
std::uint64_t rows_handed(const history_files& h, const history_file& file) {
  if (file.handle.end == file.kept) return h.rows_kept;
  return h.rows_kept + rows_in(file.rows.get(), file.handle.taken);
}

// Notes in held what other, a FIFO or a device beside the file read back, was handed.
void note_beside(held_rows& held, const history_files& h, const history_file& other) {
  held.beside = other.name;
  held.beside_fifo = other.handle.kind == os_file_kind::fifo;
  held.beside_rows = rows_handed(h, other);
}

// The row this run made for sample `index` of file, without its line end, into out (row_max
// bytes): its length, or 0 past the sweep's last sample. Made again from the sweep by the
// one-sample form of its formulas, which gives every row's text as the run's batches do. A
// fresh sweep_state is the run's own here: a row carries nothing from the one before but the
// log law's arg_freq where t is not above 0, which is 0 at index 0 and, for a negative step,
// stays 0 at every index.
std::size_t row_made(const history_files& h, const history_file& file, std::uint64_t index,
                     char* out) {
  if (!h.plan.counted || index > h.plan.ntimes) return 0;
  sweep_state state;
  const sweep_sample s = make_sample(h.req, h.plan, state, static_cast<std::uint32_t>(index));
  const double numbers[] = {s.t, s.value, s.spectral_freq, s.arg_freq};
  char d[row_max], f[row_max];
  const row_lengths len = formatted_rows(numbers, d, f);
  const bool is_d = &file == &h.d;
  const std::size_t n = (is_d ? len.d : len.f) - 1;
  std::memcpy(out, is_d ? d : f, n);
  return n;
}

// Whether text, one row of file without its line end, is byte for byte the row this run made
// for sample `index`. A system that lost a write and then stored later ones after the bytes it
// kept (an append on the server) leaves rows of other samples, two rows run together, or bytes
// no row of the run holds, where this one belongs.
bool is_row_of(const history_files& h, const history_file& file, std::uint64_t index,
               const char* text, std::size_t n) {
  char made[row_max];
  const std::size_t len = row_made(h, file, index, made);
  return len != 0 && len == n && std::memcmp(text, made, n) == 0;
}

// Bytes read back at a time: an ending signal is looked for between two reads.
constexpr std::size_t read_back_block = std::size_t{64} << 10;

// What a read back found of a file.
struct scanned {
  std::uint64_t rows = 0;   // rows found as the run made them, from the first
  std::uint64_t end = 0;    // the offset just past the last of them
  bool short_file = false;  // the file ended before the length the system gave
};

// Reads file back from its start to offset `to`, row by row, and stops after the `want`th row,
// or before the first that is not this run's, or where the file ends. Fails where the file
// cannot be read, and with EINTR when an ending signal is noted.
os_result scan_rows(const history_files& h, history_file& file, std::uint64_t to,
                    std::uint64_t want, scanned& found) {
  const std::unique_ptr<char, free_deleter> block(static_cast<char*>(os_allocate(read_back_block)));
  char* const buf = block.get();
  if (buf == nullptr) return os_result{ENOMEM};
  char row[row_max];
  std::size_t row_len = 0;
  found = {};
  for (std::uint64_t at = 0; at < to && found.rows < want;) {
    if (os_ending_signal_noted() != 0) return os_result{EINTR};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(read_back_block, to - at));
    std::size_t got = 0;
    if (const os_result read = os_read_back(file.handle, at, buf, n, got); !read) return read;
    if (got == 0) {
      // Shorter than the system said: a length told as the client wrote it, as the attribute
      // cache of a network file system keeps it. The rows found are what the file holds.
      found.short_file = true;
      return {};
    }
    for (std::size_t i = 0; i < got && found.rows < want; ++i) {
      if (buf[i] != '\n') {
        if (row_len == sizeof row) return {};  // longer than any row: not one of ours
        row[row_len++] = buf[i];
        continue;
      }
      if (!is_row_of(h, file, found.rows, row, row_len)) return {};
      ++found.rows;
      row_len = 0;
      found.end = at + static_cast<std::uint64_t>(i) + 1;
    }
    at += got;
  }
  return {};
}

// Whether the system stores file as `length` bytes once it is flushed: fails with what it said,
// or EIO where it holds another length. The first flush may report writes the system lost once
// more; the second tells of what came after them.
os_result stored_as(history_file& file, std::uint64_t length) {
  os_flush(file.handle);
  if (const os_result flushed = os_flush(file.handle); !flushed) return flushed;
  std::uint64_t now = 0;
  if (const os_result measured = os_stored_length(file.handle, now); !measured) return measured;
  return now == length ? os_result{} : os_result{EIO};
}

// The files could not be read back (the system gives no reader, as for a file the user's
// umask lets the run write but not read, or an ending signal stopped the read): what needs no
// read is still done. Where each file holds at least the bytes up to the last boundary both
// were handed over at, both are cut back there, and the fault says that they were not checked;
// otherwise a cut would lengthen one, and what they hold cannot be known. True: handled.
bool cut_unread(mended_files& m, history_files& h, const history_file& unread, int err,
                const std::uint64_t (&stored)[2]) {
  history_file* const files[] = {&h.d, &h.f};
  for (int k = 0; k < 2; ++k) {
    if (stored[k] < files[k]->kept) {
      note_unknown(m.held, h, unread, err);
      return true;
    }
  }
  for (history_file* file : files) {
    if (const os_result cut = os_truncate(file->handle, file->kept); !cut) {
      note_unknown(m.held, h, *file, cut.err);
      return true;
    }
  }
  m.held.rows = h.rows_kept;
  m.held.unchecked = unread.name;
  m.held.unchecked_err = err != 0 ? err : EIO;
  m.held.stopped = os_ending_signal_noted() != 0;
  return true;
}

// The system holds other than the bytes it took of a data file, stored[k] of each: a network
// file system that lost writes and stored later ones after, or in place of, what it kept. Both
// files are read back from their start, row by row, and cut to the rows both hold as this run
// made them. Never lengthens a file: each cut lies within what it holds. Where the files
// cannot be read, see cut_unread; where they do not hold what they were cut to once stored,
// their contents cannot be known. False where every row handed over is there as made, for the
// plain cut back.
bool recount(mended_files& m, history_files& h, const std::uint64_t (&stored)[2]) {
  using found_kind = held_rows::found_kind;
  history_file* const files[] = {&h.d, &h.f};
  scanned all[2];
  for (int k = 0; k < 2; ++k) {
    if (const os_result read = scan_rows(h, *files[k], stored[k], UINT64_MAX, all[k]); !read) {
      return cut_unread(m, h, *files[k], read.err, stored);
    }
  }
  found_kind& found = m.held.found;
  if (all[0].short_file || all[1].short_file) {
    found = found == found_kind::more ? found_kind::other : found_kind::fewer;
  }
  // Every row handed over is there as made: the cut back to that boundary will do.
  if (found == found_kind::as_taken && all[0].rows >= h.rows_kept && all[1].rows >= h.rows_kept)
    return false;
  // As long as taken, yet not the rows made: other bytes (a hole, as a late failure leaves).
  if (found == found_kind::as_taken) found = found_kind::other;
  const std::uint64_t even = std::min(all[0].rows, all[1].rows);
  for (int k = 0; k < 2; ++k) {
    scanned cut = all[k];
    if (all[k].rows > even) {
      if (const os_result read = scan_rows(h, *files[k], stored[k], even, cut); !read) {
        note_unknown(m.held, h, *files[k], read.err);
        return true;
      }
    }
    const os_result cut_made = os_truncate(files[k]->handle, cut.end);
    if (!cut_made && m.uneven.name == nullptr) {
      m.uneven = {files[k]->name,     files[1 - k]->name,     even,
                  all[k].rows - even, stored[k] > all[k].end, false,
                  cut_made.err};
    }
  }
  m.held.recounted = true;
  m.held.rows = even;
  // Stored as cut, or not known. A file whose cut was refused still holds what it held.
  for (int k = 0; k < 2; ++k) {
    history_file& file = *files[k];
    const bool uncut = m.uneven.name == file.name;
    const std::uint64_t want = uncut ? stored[k] : file.handle.end;
    if (const os_result err = stored_as(file, want); !err) {
      note_unknown(m.held, h, file, err.err);
      return true;
    }
    if (!uncut) m.kept[k] = file.handle.end;
  }
  m.rows_kept = even;
  return true;
}

// Where the other data file is a FIFO or a device, which cannot be read back to pair with: the
// regular one (files[k]), whose system held other than it took or failed late, is read back
// alone and cut to the rows it holds as made, no more than the other was handed whole, a cut
// within what it holds. False where every row it was handed over at the last boundary is there
// as made, for the plain cut back.
bool recount_alone(mended_files& m, history_files& h, int k, const std::uint64_t (&stored)[2]) {
  using found_kind = held_rows::found_kind;
  history_file* const files[] = {&h.d, &h.f};
  history_file& file = *files[k];
  held_rows& held = m.held;
  const std::uint64_t handed = rows_handed(h, *files[1 - k]);
  scanned found;
  if (const os_result read = scan_rows(h, file, stored[k], handed, found); !read) {
    note_unknown(held, h, file, read.err);
    return true;
  }
  if (found.short_file) held.found = found_kind::fewer;
  if (held.found == found_kind::as_taken && found.rows >= std::min(handed, h.rows_kept)) {
    return false;
  }
  if (held.found == found_kind::as_taken) held.found = found_kind::other;
  if (const os_result cut = os_truncate(file.handle, found.end); !cut) {
    note_unknown(held, h, file, cut.err);
    return true;
  }
  if (const os_result err = stored_as(file, file.handle.end); !err) {
    note_unknown(held, h, file, err.err);
    return true;
  }
  m.kept[k] = file.handle.end;
  held.recounted = true;
  held.rows = found.rows;
  held.alone = file.name;
  note_beside(held, h, *files[1 - k]);
  return true;
}

// The same question of both data files before either is mended: whether another program
// removed, renamed, cut or wrote one. The first found is noted beside the fault, unless it is the
// fault; changed[k] is set for a file cut or written, whose rows cannot be paired any more.
void look_for_others(mended_files& m, const history_files& h, bool (&changed)[2]) {
  const history_file* const files[] = {&h.d, &h.f};
  for (int k = 0; k < 2; ++k) {
    changed[k] = false;
    const history_file& file = *files[k];
    if (!file.is_open()) continue;
    const os_file_fate fate = os_fate_of(file.handle, file.name);
    if (fate == os_file_fate::intact || fate == os_file_fate::kept_other) continue;
    changed[k] = fate == os_file_fate::changed;
    const fault_kind kind = fault_of(fate);
    const bool is_the_fault = h.fault.name == file.name && h.fault.kind == kind;
    if (m.touched.name == nullptr && !is_the_fault) {
      m.touched = {file.name, files[1 - k]->name, kind};
    }
  }
}

// Cuts each data file but those skipped back to the last sample boundary both were handed over
// at, which also gives back the room reserved past it; never past what a file holds (stored).
// A file that cannot be cut (the system refuses; a FIFO's reader has its rows) is noted as
// uneven where it holds rows past the boundary; a device keeps no rows and needs no cut.
void cut_to_boundary(mended_files& m, history_files& h, const bool (&skip)[2],
                     const std::uint64_t (&stored)[2]) {
  history_file* const files[] = {&h.d, &h.f};
  for (int k = 0; k < 2; ++k) {
    history_file& file = *files[k];
    if (!file.is_open() || skip[k]) continue;
    const bool regular = file.handle.kind == os_file_kind::regular;
    if (regular && stored[k] < file.kept) continue;
    const std::size_t ahead = file.handle.end == file.kept ? 0 : file.handle.taken;
    if (file.handle.kind == os_file_kind::device) {
      file.handle.end = file.kept;
    } else if (const os_result cut = os_truncate(file.handle, file.kept); !cut) {
      note_uneven(m, h, file, *files[1 - k], ahead, cut.err);
    }
  }
}

}  // namespace

bool holds_the_first_rows(history_files& h, history_file& file) {
  std::uint64_t stored = 0;
  scanned found;
  return os_stored_length(file.handle, stored) && scan_rows(h, file, stored, UINT64_MAX, found) &&
         stored - found.end < row_max;
}

void note_unknown(held_rows& held, const history_files& h, const history_file& file, int err) {
  if (held.unknown != nullptr) return;
  held.unknown = file.name;
  held.unknown_err = err != 0 ? err : EIO;
  // A read back the user stopped is told as that, wherever it stopped.
  held.stopped = held.stopped || (err == EINTR && os_ending_signal_noted() != 0);
  // A FIFO or a device beside it cannot be counted again: what it was handed is told instead.
  const history_file& other = &file == &h.d ? h.f : h.d;
  if (other.is_open() && other.handle.kind != os_file_kind::regular) note_beside(held, h, other);
}

// Asks both files what became of them first. Where the system holds other than the bytes it
// took of a file (it lost some, or failed late), both are recounted instead of cut plainly; a
// regular file beside a FIFO or a device is recounted alone; where the system no longer
// answers, what they hold cannot be known. A file another program cut or wrote is left as it is.
mended_files cut_back(history_files& h) {
  using found_kind = held_rows::found_kind;
  history_file* const files[] = {&h.d, &h.f};
  mended_files m{h.fault.held, h.fault.uneven, h.fault.touched, h.rows_kept, {h.d.kept, h.f.kept}};
  bool changed[2];
  look_for_others(m, h, changed);
  std::uint64_t stored[2] = {0, 0};
  bool fewer = false, more = false, lossy = false;
  for (int k = 0; k < 2; ++k) {
    history_file& file = *files[k];
    if (!file.is_open() || file.handle.kind != os_file_kind::regular) continue;
    if (const os_result measured = os_stored_length(file.handle, stored[k]); !measured) {
      note_unknown(m.held, h, file, measured.err);
      return m;
    }
    if (changed[k]) continue;
    fewer = fewer || stored[k] < file.handle.end;
    more = more || stored[k] > file.handle.end;
    lossy = lossy || stored[k] != file.handle.end;
  }
  if (changed[0] || changed[1]) {
    cut_to_boundary(m, h, changed, stored);
    return m;
  }
  m.held.found = fewer && more ? found_kind::other
                 : fewer       ? found_kind::fewer
                 : more        ? found_kind::more
                               : found_kind::as_taken;
  // A failure the system found out late (EIO, as network file systems report it) may have left
  // a hole where it was, even at the length the run wrote: the files are read back then too.
  const bool regular[] = {files[0]->handle.kind == os_file_kind::regular,
                          files[1]->handle.kind == os_file_kind::regular};
  if (lossy || h.fault.err == EIO) {
    if (regular[0] && regular[1] && recount(m, h, stored)) return m;
    if (regular[0] != regular[1] && recount_alone(m, h, regular[0] ? 0 : 1, stored)) return m;
  }
  m.held.found = found_kind::as_taken;
  cut_to_boundary(m, h, changed, stored);
  return m;
}
