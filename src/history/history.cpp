// The history files: rows made from the samples, handed to the system a block pair at a time,
// the refusals before anything is emptied, and the checks when the files are ended.
#include "history/history.hpp"

#include "history/recovery.hpp"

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

// Brings the data files back after a fault (recovery.hpp), and keeps what that found: the one
// place recovery's answer lands.
void mend(history_files& h) {
  const mended_files m = cut_back(h);
  h.fault.held = m.held;
  h.fault.uneven = m.uneven;
  h.fault.touched = m.touched;
  h.rows_kept = m.rows_kept;
  h.d.kept = m.kept[0];
  h.f.kept = m.kept[1];
}

// Forgets the rows waiting in both blocks, as after they went out or after a fault.
void drop_blocks(history_files& h) {
  h.d.used = h.f.used = 0;
  h.block_rows = 0;
}

// Writes the pending rows of one file.
bool drain(history_files& h, history_file& file) {
  const std::size_t n = file.used;
  file.handle.taken = 0;
  if (n == 0) return true;
  const os_result wrote = os_write(file.handle, file.rows.get(), n);
  if (wrote) return true;
  const bool stalled = wrote.err == EINTR && os_ending_signal_noted() != 0;
  set_fault(h, file, stalled ? fault_kind::stalled : fault_kind::writing, wrote.err);
  return false;
}

// Reserves the room of both data files' pending rows before either is written, so that a full
// disk or a quota stops the run with both files even and nothing to cut. When either fails,
// both files are cut back to their ends, which gives back the room reserved past them: a
// reservation that fails for want of room may keep the part it got (ext4 does), and one made
// for d.out is not needed once f.out's fails.
bool reserve_both(history_files& h) {
  for (history_file* file : {&h.d, &h.f}) {
    if (const os_result room = os_reserve(file->handle, file->used); !room) {
      set_fault(h, *file, fault_kind::writing, room.err);
      mend(h);
      drop_blocks(h);
      return false;
    }
  }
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
    if (const os_result opened = os_open(file.handle, file.name, h.fault.holder); !opened) {
      const int err = opened.err;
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

// Whether the data file is as the run wrote it: not removed, renamed, cut or written by another
// program, nor held other than it was written by its system.
bool untouched(history_files& h, history_file& file) {
  const os_file_fate fate = os_fate_of(file.handle, file.name);
  if (fate == os_file_fate::intact) return true;
  if (fate != os_file_fate::kept_other) {
    set_fault(h, file, fault_of(fate));
    return false;
  }
  // The system lost writes it took (a network file system tells late, when the files are
  // flushed, or never): both are read back and cut to the rows both hold as made. Where it
  // says nothing, the file must hold what a loss leaves: a cut by another program made within
  // one of the run's own writes shows no change time of its own, and rows after it are no
  // prefix of the run's.
  bool told = false;
  for (history_file* data : {&h.d, &h.f}) {
    if (data->handle.kind != os_file_kind::regular) continue;
    if (const os_result flushed = os_flush(data->handle); !flushed) {
      set_fault(h, *data, fault_kind::writing, flushed.err);
      told = true;
      break;
    }
  }
  if (!told && !holds_the_first_rows(h, file)) {
    set_fault(h, file, fault_kind::changed);
    return false;
  }
  set_fault(h, file, fault_kind::kept_other);
  mend(h);
  return false;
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

// Hands the pending rows of both data files to the system. Both end at the same sample, so
// when one write fails (a full disk, a file size limit), both are cut back to the boundary
// before it: a block that went out in part would leave a torn last row, and two files of
// different lengths would pair row k of one with another sample's row k in the other.
bool hand_over_rows(history_files& h) {
  if (!reserve_both(h)) return false;
  if (!drain(h, h.d) || !drain(h, h.f)) {
    mend(h);
    drop_blocks(h);
    return false;
  }
  h.d.kept = h.d.handle.end;
  h.f.kept = h.f.handle.end;
  h.rows_kept += h.block_rows;
  drop_blocks(h);
  return true;
}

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
    if (!ok) break;
    if (const os_result can = os_can_empty(file->handle); !can) {
      set_fault(h, *file, fault_kind::emptying, can.err);
      ok = false;
    }
  }
  // A read lock another program took since the look (which the locks taken then cannot keep
  // out of a file held for reading) is found only once its file is emptied: the rest are then
  // emptied too, so that none keeps an earlier run's rows beside it, and the holder is named.
  bool held = false;
  for (history_file* file : files) {
    os_holder holder;
    if (!ok) break;
    const os_result emptied = os_empty(file->handle, holder);
    if (emptied) continue;
    if (holder.kind == os_holder::none) {
      set_fault(h, *file, fault_kind::emptying, emptied.err);
      ok = false;
    } else if (!held) {
      set_fault(h, *file, fault_kind::held);
      h.fault.holder = holder;
      h.fault.emptied = held = true;
    }
  }
  ok = ok && !held;
  if (!ok) close_history(h);
  return ok;
}

bool write_batch(history_files& h, const double* numbers, std::size_t count) {
  TAVREL_EXPECTS(count <= sample_batch::size);
  // Without the sweep (set_sweep), no row could be made again, and a read back after a fault
  // would cut both files to nothing.
  TAVREL_EXPECTS(h.plan.counted);
  if (h.fault.name != nullptr) return false;
  for (std::size_t k = 0;;) {
    const std::size_t from = k;
    row_blocks blocks{h.d.rows.get(), h.d.used, h.f.rows.get(), h.f.used};
    k = h.write_rows(numbers, k, count, blocks, h.parts);
    h.d.used = blocks.d_used;
    h.f.used = blocks.f_used;
    h.block_rows += k - from;
    if (k == count) return true;
    if (!hand_over_rows(h)) return false;
  }
}

bool finish_history(history_files& h) {
  if (h.fault.name != nullptr) return false;
  return hand_over_rows(h) && untouched(h, h.d) && untouched(h, h.f);
}

bool close_history(history_files& h) {
  bool ok = true;
  for (history_file* file : {&h.d, &h.a, &h.f}) {
    if (!file->is_open()) continue;
    if (const os_result closed = os_close(file->handle); !closed) {
      const int err = closed.err;
      set_fault(h, *file, fault_kind::writing, err);
      // A data file that failed at its close can no longer be asked what it holds.
      if (file != &h.a) note_unknown(h.fault.held, h, *file, err);
      ok = false;
    }
  }
  return ok;
}

bool end_history(history_files& h) {
  const bool finished = finish_history(h);
  return close_history(h) && finished;
}
