// The operating system, as far as the program needs it: standard input, the output files, the
// signals that end a run, and the key wait at the terminal. One implementation per family of
// systems (posix/, win/), chosen by the build, behind the one seam for faults (seam.cpp);
// nothing else in the program names a system call or tests which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- How an operation answers

// What an operation of the standard streams or the output files answers: done, or the errno of
// the system call that failed (never 0 then: EIO where the system said nothing). The one way
// every operation here says how it went; nothing above this layer reads or sets errno. A call
// cut short by a signal is made again by the seam, until an ending signal is noted: every
// write in write_all.hpp, every read back in os_read_back (seam.cpp); standard input's read in
// os_read_input, its one loop.
struct os_result {
  int err = 0;
  explicit operator bool() const { return err == 0; }
};

// ---- The process

// Makes the process fit to run whatever it was started with: each closed standard stream is
// opened on the null device (so that no file the program opens can take its place), and a
// write past the file size limit, or to a pipe whose reader has gone, fails with an error
// instead of killing the process.
void os_settle_process();

// Sets bytes to the stack this process may grow to. False where there is no such limit.
bool os_stack_limit(std::uint64_t& bytes);

// ---- Standard output and standard error

// Writes all n bytes to the standard stream (1 or 2). A stream that has no room yet (a
// non-blocking pipe) is waited for; a write cut short by a signal goes on.
os_result os_write_stream(int stream, const char* bytes, std::size_t n);

// ---- Standard input

// Reads up to cap bytes of standard input into buf, got of them (0 at the end of the input).
// Input that is not there yet (a non-blocking descriptor) is waited for; a read cut short by a
// signal is made again.
os_result os_read_input(char* buf, std::size_t cap, std::size_t& got);

// ---- The output files

// What a file is: one with a length, which can be cut back; a FIFO (or a pipe or a socket),
// whose reader has whatever was written to it; or a device, which keeps no rows.
enum class os_file_kind { regular, fifo, device };

// An output file held open for the run. What the system knows it by is the OS files' own.
class os_file {
 public:
  bool is_open() const { return handle_ != -1; }
  // Length of the file as this run has written it, in the file's own bytes (line ends as the
  // system writes them): where the next row lands.
  std::uint64_t end = 0;
  os_file_kind kind = os_file_kind::regular;  // set by os_open
  bool reserves = true;   // false once the file system has said it cannot reserve room
  std::size_t taken = 0;  // of the bytes given to the last os_write, how many the system took
  // Open for reading only until os_empty opens it for writing as it empties it: opening it for
  // writing first would have copied it whole (a container overlay's lower file, with too little
  // room in the upper layer), and an open that empties copies nothing. Until then it holds the
  // lock that needs no writing (a flock), and the others are looked for.
  bool opens_as_emptied = false;

 private:
  friend struct os_file_access;  // defined in the OS files only
  long long handle_ = -1;
  long long reader_ = -1;  // the file opened again for reading, once it is read back
  long long held_ = -1;    // its first open, for reading only, kept with its lock to the close
  // POSIX: the file's change time as the system gave it after this run's last change of it,
  // and whether it was found changed since one of them (another program's doing).
  long long stamp_ = -1;
  bool touched_ = false;
};

// Where a file lives, to tell two names of one file apart from two files.
struct os_identity {
  std::uint64_t volume = 0, index = 0;
  bool comparable = false;  // false for devices, which any number of names share harmlessly
};

// Who keeps a file from this run.
struct os_holder {
  enum kind_t {
    none,
    locked,     // a lock of another program (another run, a reader, a script's flock)
    exclusive,  // opened by a program that lets nobody else write it (Windows' share modes)
  } kind = none;
  long pid = 0;        // the holder's process, or 0 where the system does not say
  char program[32]{};  // the holder's name, or "" where the system does not say
};

// What became of a file while the run held it.
enum class os_file_fate {
  intact,
  removed,     // no name leads to it any more
  renamed,     // its name no longer leads to it: moved away, perhaps replaced by another file
  changed,     // not the length the run wrote, and changed by another program: cut or written
  kept_other,  // not the length the run wrote, yet nothing but the run changed it: the system
               // kept other than it took (a network or FUSE file system that lost writes)
};

// Opens name for writing into file, without emptying it, creating it if it is missing; once
// os_empty has emptied it, every write goes to its end. Fails with holder set when the cause is
// another program that keeps the file to itself. A FIFO blocks here until a reader comes. Where
// the file cannot be opened for writing for want of room (ENOSPC, EDQUOT: an overlay's lower
// file, copied up whole by such an open), it is opened for reading and file.opens_as_emptied
// set.
os_result os_open(os_file& file, const char* name, os_holder& holder);

// Where the file lives.
os_identity os_identity_of(const os_file& file);

// Where the file that name leads to lives, found without opening it for writing (so whatever
// keeps it from this run's open does not keep this out); not comparable where it cannot tell.
os_identity os_identity_of_name(const char* name);

// Where the standard stream (0 input, 1 output, 2 error) lives.
os_identity os_identity_of_stream(int stream);

// True when a and b are one file.
inline bool os_same_file(const os_identity& a, const os_identity& b) {
  return a.comparable && b.comparable && a.volume == b.volume && a.index == b.index;
}

// Locks the file for this run, without waiting: false, with holder set, when another program
// holds a lock on it of any of the system's kinds. True where the system has no such lock, or
// none can be set on that file system. A file that opens as emptied, open for reading only, is
// locked as far as that allows (POSIX: its flock and an fcntl read lock, which keep out every
// other program's write lock and flock until os_empty).
bool os_lock(os_file& file, os_holder& holder);

// Empties the file, if it is one that has a length (a device or a FIFO has none); one that
// opens as emptied is opened for writing here, and its write lock taken. Fails with EBUSY and
// holder set when another program took a read lock since os_lock looked (which the locks
// os_lock takes cannot keep out): the file is emptied then.
os_result os_empty(os_file& file, os_holder& holder);

// Whether the system lets the file be emptied, asked before any file is, so that a refusal
// leaves every file as it was. Fails with EPERM where it will not: on Linux, a file marked
// append-only or immutable (chattr +a, +i). Done elsewhere, and where the file system keeps no
// such marks.
os_result os_can_empty(const os_file& file);

// Reserves room for the next n bytes past the file's end, without changing its length, so
// that a full disk or a quota is met here, before a byte is written. Done when the room is
// reserved, and where it cannot be (a file system without reservations, a FIFO, a device): the
// write then meets whatever it meets. Fails when the room is not there.
os_result os_reserve(os_file& file, std::size_t n);

// How long a FIFO may take nothing, once an ending signal is noted, before its rows are given
// up: long enough for a reader that is only slow, short enough for a person waiting.
inline constexpr int os_stalled_reader_ms = 2000;

// Writes all n bytes at the end of the file, advances file.end and sets file.taken. On a
// failure the file may hold part of them (file.taken of them), up to a length os_truncate can
// bring back. POSIX: once an ending signal is noted, a FIFO that takes
// nothing more for os_stalled_reader_ms fails with EINTR instead of being waited for. Windows: a
// pipe's reader is waited for as long as it takes.
os_result os_write(os_file& file, const char* bytes, std::size_t n);

// Truncates a regular file to length bytes and sets file.end to it; also gives back room
// reserved past that length. Fails where the system refused (some file systems need room to
// truncate, and a disk may have turned read-only), file.end then unchanged. A FIFO or a device
// has no length: ESPIPE.
os_result os_truncate(os_file& file, std::uint64_t length);

// What became of the file opened as name (os_file_fate). Another program's change is told from
// the system's by the file's change time, noted after each of this run's own changes (a write,
// a reservation, a cut, the emptying) and looked at before the next: one made within the
// system's clock tick of the run's own may pass for the system's. Devices and FIFOs, which have
// no length, are intact; so is a file of the run's length, whatever changed it (only the length
// is compared).
os_file_fate os_fate_of(const os_file& file, const char* name);

// Closes the file, which is then no longer open. Fails when the system reports a failure at the
// close.
os_result os_close(os_file& file);

// Sets bytes to the length the system now holds for the regular file, which may be less than it
// took: a network file system acknowledges writes before its server has stored them, and finds
// out later that it could not. Fails when the system does not answer (a network file system
// whose server is gone).
os_result os_stored_length(os_file& file, std::uint64_t& bytes);

// Reads up to n of the bytes the system holds for the regular file, from offset on, got of them
// (0 past its end). Fails also where the system gives no way to read back a file opened for
// writing. A read cut short by a signal is made again, unless an ending signal is noted: EINTR
// then.
os_result os_read_back(os_file& file, std::uint64_t offset, char* bytes, std::size_t n,
                       std::size_t& got);

// Has the system store what it took of the file, and say whether it could: fails when it
// could not. A failure of earlier writes that the system found out late (a network
// file system's) is reported here, once: a second call tells of what came after it.
os_result os_flush(os_file& file);

// The room on the file system that holds a file.
struct os_space {
  std::uint64_t free = 0;   // bytes this user may fill (at most 2^64 - 1)
  std::uint64_t total = 0;  // bytes in all (at most 2^64 - 1)
  std::uint64_t pool = 0;   // what the room is drawn from: one pool for file systems sharing it
};

// True when a and b draw on the same room: one pool, or figures that agree to the byte (two
// names of one pool the system does not tell apart are summed, which errs to the safe side).
inline bool os_same_room(const os_space& a, const os_space& b) {
  return a.pool == b.pool || (a.free == b.free && a.total == b.total);
}

// Sets space to the free space on the file system that holds the regular file. False for a
// device or a FIFO, which need no room, and where the system cannot tell.
bool os_free_space(const os_file& file, os_space& space);

// Syncs the file system that holds the file, so that the room emptied files give back is counted
// as free (a copy-on-write file system counts it as used until it commits). False where there
// is nothing to do or it cannot be done.
bool os_sync_file_system(const os_file& file);

// Sets bytes to the largest file this process may write. False where there is no such limit.
bool os_file_size_limit(std::uint64_t& bytes);

// The standard streams as the program may name them: 0, 1 and 2.
inline constexpr int os_standard_streams = 3;

// ---- The seam for faults

// Two tables of the system's calls, which the program never changes; a test puts in its own
// and then puts the system's back (os_calls() = os_system_calls(), os_probes() =
// os_system_probes()).
//
// The file calls write, reserve, truncate, close, measure (stored_length), read back and flush
// the output files, each named as its operation above (os_write, os_reserve, os_truncate and
// os_empty, os_close, os_stored_length, os_read_back, os_flush), and each answers as the
// system call does: 0 (or a count), or -1 with errno set. A test makes a write come short or
// fail with any error, an emptying or a close fail, or a file hold less than it took. A write
// goes through here once a block of rows, so the indirection costs nothing that can be
// measured.
struct os_file_calls {
  // Writes up to n bytes at the file's end: how many, or -1 with errno set.
  long (*write)(os_file& file, const char* bytes, std::size_t n);
  // Reserves room for n bytes from the file's end on, keeping its length: 0, or -1 with errno
  // set (EOPNOTSUPP where the file system has no reservations).
  int (*reserve)(os_file& file, std::size_t n);
  // Sets the file's length: 0, or -1 with errno set.
  int (*truncate)(os_file& file, std::uint64_t length);
  // Closes the file: 0, or -1 with errno set.
  int (*close)(os_file& file);
  // Sets bytes to the file's length as the system holds it: 0, or -1 with errno set.
  int (*stored_length)(os_file& file, std::uint64_t& bytes);
  // Reads up to n bytes from offset: how many, or -1 with errno set.
  long (*read_back)(os_file& file, std::uint64_t offset, char* bytes, std::size_t n);
  // Has the system store the file: 0, or -1 with errno set.
  int (*flush)(os_file& file);
};

// The probes decide whether a run is refused: opening, identities, locks, free space, the
// limits it was started with, and memory. Each answers as the os_ operation of its name does
// (a truth, a record, a pointer), as those are what a refusal is made of; a test makes a
// refusal's cause be there.
struct os_probe_calls {
  bool (*open)(os_file& file, const char* name, os_holder& holder);
  os_identity (*identity_of)(const os_file& file);
  os_identity (*identity_of_stream)(int stream);
  bool (*lock)(os_file& file, os_holder& holder);
  bool (*free_space)(const os_file& file, os_space& space);
  bool (*stack_limit)(std::uint64_t& bytes);
  bool (*file_size_limit)(std::uint64_t& bytes);
  // Memory for the run's buffers, given back with std::free: null when there is none.
  void* (*allocate)(std::size_t n);
};

// Memory for n bytes, given back with std::free; null when there is none.
void* os_allocate(std::size_t n);

// The file calls in use, and the system's own.
os_file_calls& os_calls();
const os_file_calls& os_system_calls();

// The probes in use, and the system's own.
os_probe_calls& os_probes();
const os_probe_calls& os_system_probes();

// ---- Signals that end the program

// From now on a signal that ends the program (one another program, a user at the terminal or a
// resource limit sends, a fault signal among them when another program sends it) is noted
// instead, and a write to a pipe with no reader fails with EPIPE instead of ending the program.
// POSIX: once one is noted, a second acts at once, as it would have without the hold, so that a
// user can always stop a run that cannot finish its rows; a fault of the program's own still
// ends it at once. Windows: Ctrl-C and Ctrl-Break are noted, the second like the first. A signal
// the program was started to ignore (nohup) stays ignored.
void os_hold_ending_signals();

// The ending signal noted since os_hold_ending_signals, or 0.
int os_ending_signal_noted();

// Puts the signals' earlier actions back; a signal noted meanwhile then ends the program, as it
// would have, so that the shell still sees what ended it.
void os_release_ending_signals();

// ---- The terminal

// Waits for one new key press at the terminal: input typed before the call is discarded, the
// key is not echoed and needs no line end. Returns at once where there is no terminal. The
// terminal's settings are restored on every way out, an ending or a fault signal during the wait
// included.
void os_wait_for_key();
