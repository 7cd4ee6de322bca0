// The history files: rows made from the samples, handed to the system a block pair at a time,
// and what the files hold when a write fails.
#include "history.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

void set_fault(history_files& h, const history_file& file, fault_kind kind, int err = 0) {
  if (h.fault.name != nullptr) return;
  h.fault.name = file.name;
  h.fault.kind = kind;
  // A system call that fails without saying why still gets a reason other than "Success".
  h.fault.err = err != 0 ? err : EIO;
}

// Forgets the rows waiting in both blocks, as after they went out or after a fault.
void drop_blocks(history_files& h) {
  h.d.used = h.f.used = 0;
  h.block_rows = 0;
}

// Notes that file, which holds the bytes of its block that the system took beyond the boundary
// both files were handed over at, could not be cut back to it: err of the cut, or a FIFO.
void note_uneven(history_files& h, const history_file& file, const history_file& other,
                 std::size_t bytes, int err) {
  if (h.fault.uneven.name != nullptr || bytes == 0) return;
  const char* const rows = file.rows.get();
  std::uint64_t more = 0;
  for (std::size_t k = 0; k < bytes; ++k) more += rows[k] == '\n';
  h.fault.uneven = {file.name,
                    other.name,
                    h.rows_kept,
                    more,
                    rows[bytes - 1] != '\n',
                    file.handle.kind == os_file_kind::fifo,
                    err};
}

// Notes that what file holds cannot be known, as its system said with err; the first such
// note stands.
void note_unknown(history_files& h, const history_file& file, int err) {
  if (h.fault.held.unknown != nullptr) return;
  h.fault.held.unknown = file.name;
  h.fault.held.unknown_err = err != 0 ? err : EIO;
}

// Whether text, one row of file without its line end, is the row this run wrote for sample
// `index`: it begins with that sample's time and has the row's number of fields. A system that
// lost a write and then stored later ones after the bytes it kept (an append on the server)
// leaves rows of other samples, or two rows run together, where this one belongs.
bool is_row_of(const history_files& h, const history_file& file, std::uint64_t index,
               const char* text, std::size_t n) {
  if (index > 0 && !h.timed) return false;
  char time[fixed6_max + 1];
  const double t = index == 0 ? h.t0 : static_cast<double>(index) * h.t1;
  const std::size_t t_len = format_fixed6(t, time);
  if (n <= t_len || std::memcmp(text, time, t_len) != 0 || text[t_len] != ' ') return false;
  const std::size_t blanks = static_cast<std::size_t>(std::count(text, text + n, ' '));
  return blanks == (&file == &h.d ? 1u : 3u);
}

// Bytes read back at a time.
constexpr std::size_t read_back_block = std::size_t{64} << 10;

// Reads file back from its start to offset `to`, row by row, and stops after the `want`th row,
// or before the first that is not this run's: sets rows to the rows found and end to the offset
// just past the last of them. False with errno set when the file cannot be read.
bool scan_rows(const history_files& h, history_file& file, std::uint64_t to, std::uint64_t want,
               std::uint64_t& rows, std::uint64_t& end) {
  const std::unique_ptr<char, free_deleter> block(static_cast<char*>(os_allocate(read_back_block)));
  char* const buf = block.get();
  if (buf == nullptr) {
    errno = ENOMEM;
    return false;
  }
  char row[row_max];
  std::size_t row_len = 0;
  rows = 0;
  end = 0;
  for (std::uint64_t at = 0; at < to && rows < want;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(read_back_block, to - at));
    errno = 0;
    const long got = os_read_back(file.handle, at, buf, n);
    if (got <= 0) {
      if (got == 0) errno = EIO;  // shorter than the system said a moment ago
      return false;
    }
    for (long i = 0; i < got && rows < want; ++i) {
      if (buf[i] != '\n') {
        if (row_len == sizeof row) return true;  // longer than any row: not one of ours
        row[row_len++] = buf[i];
        continue;
      }
      if (!is_row_of(h, file, rows, row, row_len)) return true;
      ++rows;
      row_len = 0;
      end = at + static_cast<std::uint64_t>(i) + 1;
    }
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The system holds other than the bytes it took of a data file, stored[k] of each: a network
// file system that lost writes and stored later ones after, or in place of, what it kept. Both
// files are read back from their start, row by row, and cut to the rows both hold as this run
// wrote them. Never lengthens a file: each cut lies within what it holds. Where the files
// cannot be read, or do not hold what they were cut to once stored, their contents cannot be
// known. False where every row handed over is there as written, for the plain cut back.
bool recount(history_files& h, const std::uint64_t (&stored)[2]) {
  history_file* const files[] = {&h.d, &h.f};
  std::uint64_t rows[2], ends[2];
  for (int k = 0; k < 2; ++k) {
    if (!scan_rows(h, *files[k], stored[k], UINT64_MAX, rows[k], ends[k])) {
      note_unknown(h, *files[k], errno);
      return true;
    }
  }
  // Every row handed over is there as written: the cut back to that boundary will do.
  using found_kind = held_rows::found_kind;
  if (h.fault.held.found == found_kind::as_taken && rows[0] >= h.rows_kept &&
      rows[1] >= h.rows_kept)
    return false;
  // As long as taken, yet not the rows written: other bytes (a hole, as a late failure leaves).
  if (h.fault.held.found == found_kind::as_taken) h.fault.held.found = found_kind::other;
  const std::uint64_t even = std::min(rows[0], rows[1]);
  for (int k = 0; k < 2; ++k) {
    const std::uint64_t all = rows[k], whole_end = ends[k];
    if (all > even && !scan_rows(h, *files[k], stored[k], even, rows[k], ends[k])) {
      note_unknown(h, *files[k], errno);
      return true;
    }
    errno = 0;
    if (!os_truncate(files[k]->handle, ends[k]) && h.fault.uneven.name == nullptr) {
      h.fault.uneven = {files[k]->name, files[1 - k]->name,    even,
                        all - even,     stored[k] > whole_end, false,
                        errno};
    }
  }
  h.fault.held.recounted = true;
  h.fault.held.rows = even;
  // Stored as cut, or not known. The first flush may report the writes the system lost once
  // more; the second tells of the cut.
  for (int k = 0; k < 2; ++k) {
    history_file& file = *files[k];
    std::uint64_t now = 0;
    os_flush(file.handle);
    errno = 0;
    if (!os_flush(file.handle) || !os_stored_length(file.handle, now) || now != file.handle.end) {
      note_unknown(h, file, now != file.handle.end && errno == 0 ? EIO : errno);
      return true;
    }
    file.kept = file.handle.end;
  }
  h.rows_kept = even;
  return true;
}

// Cuts both data files back to the last sample boundary they were both handed over at, which
// also gives back the room reserved past it. A file that cannot be cut (the system refuses; a
// FIFO's reader has its rows) is noted as uneven where it holds rows past the boundary; a
// device keeps no rows and needs no cut. Where the system holds other than the bytes it took of
// a file (it lost some), both are recounted instead; where it no longer answers, what they hold
// cannot be known.
void cut_back(history_files& h) {
  history_file* const files[] = {&h.d, &h.f};
  std::uint64_t stored[2] = {0, 0};
  bool fewer = false, more = false;
  const history_file* lossy = nullptr;  // the first file whose stored length is not the run's
  for (int k = 0; k < 2; ++k) {
    history_file& file = *files[k];
    if (!file.is_open() || file.handle.kind != os_file_kind::regular) continue;
    errno = 0;
    if (!os_stored_length(file.handle, stored[k])) {
      note_unknown(h, file, errno);
      return drop_blocks(h);
    }
    fewer = fewer || stored[k] < file.handle.end;
    more = more || stored[k] > file.handle.end;
    if (lossy == nullptr && stored[k] != file.handle.end) lossy = &file;
  }
  const bool lost = lossy != nullptr;
  // A failure the system found out late (EIO, as network file systems report it) may have left
  // a hole where it was, even at the length the run wrote: the files are read back then too.
  const bool both_regular =
      h.d.handle.kind == os_file_kind::regular && h.f.handle.kind == os_file_kind::regular;
  if (lost && !both_regular) {
    // A FIFO's or a device's rows cannot be read back to pair them with.
    note_unknown(h, *lossy, EIO);
    return drop_blocks(h);
  }
  if (both_regular && (lost || h.fault.err == EIO)) {
    using found_kind = held_rows::found_kind;
    h.fault.held.found = fewer && more ? found_kind::other
                         : fewer       ? found_kind::fewer
                         : more        ? found_kind::more
                                       : found_kind::as_taken;
    if (recount(h, stored)) return drop_blocks(h);
  }
  for (int k = 0; k < 2; ++k) {
    history_file& file = *files[k];
    if (!file.is_open()) continue;
    const std::size_t ahead = file.handle.end == file.kept ? 0 : file.handle.taken;
    errno = 0;
    if (file.handle.kind == os_file_kind::device) {
      file.handle.end = file.kept;
    } else if (!os_truncate(file.handle, file.kept)) {
      note_uneven(h, file, *files[1 - k], ahead, errno);
    }
  }
  drop_blocks(h);
}

// Writes the pending rows of one file.
bool drain(history_files& h, history_file& file) {
  const std::size_t n = file.used;
  file.handle.taken = 0;
  errno = 0;
  if (n != 0 && !os_write(file.handle, file.rows.get(), n)) {
    const bool stalled = errno == EINTR && os_ending_signal_noted() != 0;
    set_fault(h, file, stalled ? fault_kind::stalled : fault_kind::writing, errno);
    return false;
  }
  return true;
}

// Reserves the room of both data files' pending rows before either is written, so that a full
// disk or a quota stops the run with both files even and nothing to cut. When either fails,
// both files' room past their ends is given back: a reservation that fails for want of room
// may keep the part it got (ext4 does), and one made for d.out is not needed once f.out's fails.
bool reserve_both(history_files& h) {
  errno = 0;
  if (!os_reserve(h.d.handle, h.d.used)) {
    set_fault(h, h.d, fault_kind::writing, errno);
  } else if (!os_reserve(h.f.handle, h.f.used)) {
    set_fault(h, h.f, fault_kind::writing, errno);
  } else {
    return true;
  }
  for (history_file* file : {&h.d, &h.f}) {
    // A cut to a regular file's own length frees what lies past it, and changes no byte.
    if (file->handle.kind == os_file_kind::regular) os_truncate(file->handle, file->handle.end);
  }
  drop_blocks(h);
  return false;
}

// Hands the pending rows of both data files to the system. Both end at the same sample, so
// when one write fails (a full disk, a file size limit), both are cut back to the boundary
// before it: a block that went out in part would leave a torn last row, and two files of
// different lengths would pair row k of one with another sample's row k in the other.
bool drain_both(history_files& h) {
  if (!reserve_both(h)) return false;
  if (!drain(h, h.d) || !drain(h, h.f)) {
    cut_back(h);
    return false;
  }
  h.d.kept = h.d.handle.end;
  h.f.kept = h.f.handle.end;
  h.rows_kept += h.block_rows;
  drop_blocks(h);
  return true;
}

// Opens all three files without emptying any, so that a refusal leaves every file as it was.
bool open_all(history_files& h, history_file* const (&files)[3]) {
  os_identity streams[os_standard_streams];
  for (int s = 0; s < os_standard_streams; ++s) streams[s] = os_identity_of_stream(s);
  os_identity ids[3];
  // The transcript written into a data file, or the answers read from one, would be mixed
  // with its rows; the shell has emptied a file it sends the transcript to already. Two names of
  // one file would mix both kinds of rows.
  const auto another_name = [&](int k) {
    for (int s = 0; s < os_standard_streams; ++s) {
      if (os_same_file(streams[s], ids[k])) {
        set_fault(h, *files[k], fault_kind::stream);
        h.fault.stream = s;
        return true;
      }
    }
    for (int j = 0; j < k; ++j) {
      if (os_same_file(ids[j], ids[k])) {
        set_fault(h, *files[k], fault_kind::same_file);
        h.fault.other = files[j]->name;
        return true;
      }
    }
    return false;
  };
  for (int k = 0; k < 3; ++k) {
    history_file& file = *files[k];
    errno = 0;
    if (!os_open(file.handle, file.name, h.fault.holder)) {
      const int err = errno;
      const bool held = h.fault.holder.kind != os_holder::none;
      // Where a holder keeps the file from the open (Windows' share modes), the holder may be
      // this run's own handle on it, or the shell's on a standard stream: that is the cause.
      ids[k] = held ? os_identity_of_name(file.name) : os_identity{};
      if (held && another_name(k)) return false;
      set_fault(h, file, held ? fault_kind::held : fault_kind::opening, err);
      return false;
    }
    ids[k] = os_identity_of(file.handle);
    if (another_name(k)) return false;
    if (!os_lock(file.handle, h.fault.holder)) {
      set_fault(h, file, fault_kind::held);
      return false;
    }
  }
  return true;
}

// Whether another program cut, wrote, removed or renamed a data file while the run wrote it.
bool untouched(history_files& h, history_file& file) {
  switch (os_fate_of(file.handle, file.name)) {
    case os_file_fate::intact:
      return true;
    case os_file_fate::removed:
      set_fault(h, file, fault_kind::removed);
      return false;
    case os_file_fate::renamed:
      set_fault(h, file, fault_kind::renamed);
      return false;
    case os_file_fate::changed:
      break;
  }
  // Not the length the run wrote: the system may have lost writes it took (a network file
  // system tells late), which it then reports when the files are flushed; if not, another
  // program cut or wrote it.
  for (history_file* data : {&h.d, &h.f}) {
    errno = 0;
    if (data->handle.kind == os_file_kind::regular && !os_flush(data->handle)) {
      set_fault(h, *data, fault_kind::writing, errno);
      cut_back(h);
      return false;
    }
  }
  set_fault(h, file, fault_kind::changed);
  return false;
}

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

// Writes the rows of the pending samples, split beforehand, from sample `from` on, after the
// d_used and f_used bytes of the blocks d and f (row_block bytes each), and adds their lengths
// to d_used and f_used. Stops where the blocks may lack room for the next rows (blocks_full)
// and returns the first sample not written: p.count when all are.
std::size_t fill_blocks(const pending_samples& p, std::size_t from, char* d, std::size_t& d_used,
                        char* f, std::size_t& f_used) {
  // The rows' ends as running pointers in locals: counts held by reference would be stored and
  // loaded again around every row, as a char stored through a pointer might be one of them
  // (bench/RESULTS.md, "Rows at running pointers").
  char* dp = d + d_used;
  char* fp = f + f_used;
  std::size_t k = from;
  for (; k < p.count &&
         !blocks_full(static_cast<std::size_t>(dp - d), static_cast<std::size_t>(fp - f));
       ++k) {
    const std::size_t first = pending_samples::numbers_per_sample * k;
    const double* n = p.numbers + first;
    const row_lengths len = sample_rows(
        [&](std::size_t j, char* out) { return write_fixed6(p.parts, first + j, n[j], out); }, dp,
        fp);
    dp += len.d;
    fp += len.f;
  }
  d_used = static_cast<std::size_t>(dp - d);
  f_used = static_cast<std::size_t>(fp - f);
  return k;
}

// Whether the shortest rows fit, measured once: false, with s set, when they cannot.
bool rows_fit(const history_files& h, std::uint64_t rows, room_shortfall& s) {
  struct need {
    const history_file& file;
    std::uint64_t bytes;
    os_space space;
    bool counted = false;
  } needs[] = {{h.d, rows * smallest_d_row, {}}, {h.f, rows * smallest_f_row, {}}};
  for (need& n : needs) n.counted = os_free_space(n.file.handle, n.space);
  const need& d = needs[0];
  const need& f = needs[1];
  if (d.counted && f.counted && os_same_room(d.space, f.space)) {
    s = {"d.out and f.out", d.bytes + f.bytes, std::min(d.space.free, f.space.free)};
    return s.need <= s.room;
  }
  for (const need& n : needs) {
    if (n.counted && n.bytes > n.space.free) {
      s = {n.file.name, n.bytes, n.space.free};
      return false;
    }
  }
  return true;
}

}  // namespace

bool room_for_rows(const history_files& h, std::uint64_t rows, room_shortfall& s) {
  if (rows_fit(h, rows, s)) return true;
  // The files were emptied at the start of the run: a copy-on-write file system may count
  // their room as used until it commits. Have it commit, and measure again.
  bool settled = false;
  for (const history_file* file : {&h.d, &h.f})
    settled = os_sync_file_system(file->handle) || settled;
  return settled && rows_fit(h, rows, s);
}

bool reserve_history(history_files& h) {
  // malloc, not new (std::nothrow): the library's nothrow new throws and catches inside, and
  // with memory this short there may be none left to throw with (the OutOfMemory test's
  // lowest limits).
  for (history_file* file : {&h.d, &h.f}) {
    file->rows.reset(static_cast<char*>(os_allocate(row_block)));
    if (file->rows == nullptr) {
      h.d.rows.reset();
      return false;
    }
  }
  return true;
}

bool open_history(history_files& h) {
  history_file* const files[] = {&h.d, &h.a, &h.f};
  h.d.name = "d.out";
  h.a.name = "a.out";
  h.f.name = "f.out";
  bool ok = open_all(h, files);
  // Every file asked first: one that will not be emptied must not cost the others their rows.
  for (history_file* file : files) {
    errno = 0;
    if (ok && !os_can_empty(file->handle)) {
      set_fault(h, *file, fault_kind::emptying, errno);
      ok = false;
    }
  }
  for (history_file* file : files) {
    errno = 0;
    if (ok && !os_empty(file->handle)) {
      set_fault(h, *file, fault_kind::emptying, errno);
      ok = false;
    }
  }
  if (!ok) close_history(h);
  return ok;
}

bool flush_batch(history_files& h) {
  pending_samples& p = h.pending;
  if (!h.timed && p.count > 0) {
    h.t0 = p.numbers[0];
    if (p.count > 1) h.t1 = p.numbers[pending_samples::numbers_per_sample];
    h.timed = p.count > 1;
  }
  p.split(p.numbers, pending_samples::numbers_per_sample * p.count, p.parts);
  bool ok = true;
  std::size_t k = 0;
  for (;;) {
    const std::size_t from = k;
    k = fill_blocks(p, k, h.d.rows.get(), h.d.used, h.f.rows.get(), h.f.used);
    h.block_rows += k - from;
    if (k == p.count || !(ok = drain_both(h))) break;
  }
  p.count = 0;
  return ok;
}

bool hand_over_rows(history_files& h) {
  return flush_batch(h) && drain_both(h);
}

bool finish_history(history_files& h) {
  if (h.fault.name != nullptr) return false;
  return hand_over_rows(h) && untouched(h, h.d) && untouched(h, h.f);
}

bool close_history(history_files& h) {
  bool ok = true;
  for (history_file* file : {&h.d, &h.a, &h.f}) {
    if (!file->is_open()) continue;
    errno = 0;
    if (!os_close(file->handle)) {
      const int err = errno;
      set_fault(h, *file, fault_kind::writing, err);
      // A data file that failed at its close can no longer be asked what it holds.
      if (file != &h.a) note_unknown(h, *file, err);
      ok = false;
    }
  }
  return ok;
}

bool end_history(history_files& h) {
  const bool finished = finish_history(h);
  return close_history(h) && finished;
}
