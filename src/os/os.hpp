// The operating system, as far as the program needs it: standard input, the output files, the
// signals that end a run, and the key wait at the terminal. One implementation per family of
// systems (os_posix.cpp, os_win.cpp), chosen by the build; nothing else in the program names a
// system call or tests which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The process

// Makes the process fit to run whatever it was started with: each closed standard stream is
// opened on the null device (so that no file the program opens can take its place), and a
// write past the file size limit fails with an error instead of killing the process.
void os_settle_process();

// Sets bytes to the stack this process may grow to. False where there is no such limit.
bool os_stack_limit(std::uint64_t& bytes);

// ---- Standard output and standard error

// Writes all n bytes to the standard stream (1 or 2). A stream that has no room yet (a
// non-blocking pipe) is waited for; a write cut short by a signal goes on. False with errno
// set on failure.
bool os_write_stream(int stream, const char* bytes, std::size_t n);

// ---- Standard input

// Reads up to cap bytes of standard input into buf: how many, 0 at the end of the input, or -1
// with errno set on an error. Input that is not there yet (a non-blocking descriptor) is waited
// for; a read cut short by a signal is retried.
long os_read_input(char* buf, std::size_t cap);

// ---- The output files

// An output file held open for the run. What the system knows it by is the OS files' own.
class os_file {
 public:
  bool is_open() const { return handle_ != -1; }
  // Length of the file as this run has written it, in the file's own bytes (line ends as the
  // system writes them): where the next row lands.
  std::uint64_t end = 0;

 private:
  friend struct os_file_access;  // defined in the OS files only
  long long handle_ = -1;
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

// What another program did to a file while the run held it.
enum class os_file_fate { intact, removed, renamed, changed };

// Opens name for writing into file, without emptying it, creating it if it is missing; once
// os_empty has emptied it, every write goes to its end. False with errno set on failure, and
// holder set when the failure is another program that keeps the file to itself. A FIFO blocks
// here until a reader comes.
bool os_open(os_file& file, const char* name, os_holder& holder);

// Where the file lives.
os_identity os_identity_of(const os_file& file);

// Where the standard stream (0 input, 1 output, 2 error) lives.
os_identity os_identity_of_stream(int stream);

// True when a and b are one file.
inline bool os_same_file(const os_identity& a, const os_identity& b) {
  return a.comparable && b.comparable && a.volume == b.volume && a.index == b.index;
}

// Marks the file as this run's, without waiting: false, with holder set, when another program
// holds it by any of the system's kinds of lock. True where the system has no such mark, or no
// mark can be set on that file system.
bool os_hold(os_file& file, os_holder& holder);

// Empties the file, if it is one that has a length (a device or a FIFO has none). False with
// errno set on failure.
bool os_empty(os_file& file);

// Writes all n bytes at the end of the file and advances file.end. False with errno set on
// failure; the file may then hold part of them, up to a length os_cut can cut back.
bool os_write(os_file& file, const char* bytes, std::size_t n);

// Cuts the file back to length bytes, as far as it can be cut, and sets file.end to it.
void os_cut(os_file& file, std::uint64_t length);

// What became of the file opened as name: removed (no name leads to it any more), renamed
// (name no longer leads to it: moved away, perhaps replaced by another file), changed (its
// length is not the one this run wrote: cut, or written by another program), or intact.
// Devices and FIFOs, which have no length, are intact.
os_file_fate os_fate(const os_file& file, const char* name);

// Closes the file, which is then no longer open. False with errno set when the system reports a
// failure at the close.
bool os_close(os_file& file);

// Sets bytes to the free space this user may fill on the file system that holds the regular
// file, and volume to that file system's identity. False for a device or a FIFO, which need no
// room, and where the system cannot tell.
bool os_room(const os_file& file, std::uint64_t& bytes, std::uint64_t& volume);

// Sets bytes to the largest file this process may write. False where there is no such limit.
bool os_file_size_limit(std::uint64_t& bytes);

// The standard streams as the program may name them: 0, 1 and 2.
inline constexpr int os_standard_streams = 3;

// ---- The seam for faults

// The system calls that write, cut and close the output files. The program never changes them;
// a test puts in its own, to make a write come short or fail with any error, or an emptying or
// a close fail, and then puts os_system_calls() back. A write goes through here once a block
// of rows, so the indirection costs nothing that can be measured.
struct os_file_calls {
  // Writes up to n bytes at the file's end: how many, or -1 with errno set.
  long (*write)(os_file& file, const char* bytes, std::size_t n);
  // Sets the file's length: 0, or -1 with errno set.
  int (*truncate)(os_file& file, std::uint64_t length);
  // Closes the file: 0, or -1 with errno set.
  int (*close)(os_file& file);
};

// The calls in use.
os_file_calls& os_calls();

// The system's own calls.
const os_file_calls& os_system_calls();

// ---- Signals that end the program

// From now on a signal that ends the program (one another program, a user at the terminal or a
// resource limit sends, a fault signal among them when another program sends it) is noted
// instead, and a write to a pipe with no reader fails with EPIPE instead of ending the program.
// A fault of the program's own still ends it at once. A signal the program was started to
// ignore (nohup) stays ignored.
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
