// What the POSIX files of the OS layer share: the descriptor behind an os_file, and the
// handling of the signals that end a run, which the sweep's hold (signals.cpp) and the key wait
// (terminal.cpp) both set and put back. Internal to src/os/posix/.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>

#include "os/os.hpp"

// The descriptor behind an os_file.
struct os_file_access {
  static int fd(const os_file& file) { return static_cast<int>(file.handle_); }
  static void set(os_file& file, int fd) { file.handle_ = fd; }
  static int reader(const os_file& file) { return static_cast<int>(file.reader_); }
  static void set_reader(os_file& file, int fd) { file.reader_ = fd; }
  static int held(const os_file& file) { return static_cast<int>(file.held_); }
  static void set_held(os_file& file, int fd) { file.held_ = fd; }
  static long long stamp(const os_file& file) { return file.stamp_; }
  static void set_stamp(os_file& file, long long ns) { file.stamp_ = ns; }
  static bool touched(const os_file& file) { return file.touched_; }
  static void touch(os_file& file) { file.touched_ = true; }
};

namespace os_posix {

inline int fd_of(const os_file& file) {
  return os_file_access::fd(file);
}

// The pool a btrfs file system's id (its 16-byte fsid) names, as os_space.pool gives it: with
// the top bit set, which a device number (the pool of every other file system) never has.
std::uint64_t pool_of_fsid(const unsigned char (&fsid)[16]);

// Room for the actions of every ending signal the system has (the real-time ones included).
inline constexpr int ending_capacity = 96;

// The signals of a fault: the program's own (a bad address, a bad instruction, abort), or the
// same signals sent by another program (a watchdog sends SIGABRT).
inline constexpr int fault_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGSYS, SIGTRAP, SIGFPE, SIGILL};
inline constexpr int fault_count = sizeof fault_signals / sizeof fault_signals[0];

// The earlier actions of the ending signals, the fault signals and SIGPIPE, kept while the
// program has its own, to be put back.
struct previous_actions {
  struct sigaction ending[ending_capacity];
  struct sigaction fault[fault_count];
  struct sigaction pipe;
};

// When a signal's default action is taken: at once (sig is unblocked, and acts before raise
// returns: SIGTSTP halts the process inside raise until SIGCONT), or, from inside sig's own
// handler, where it stays blocked, as the handler returns (for a fault of the program's own,
// the state at the fault is then the one dumped).
enum class taken { now, as_the_handler_returns };

// Takes sig's default action (an end, a core dump for a fault, a stop). Async-signal-safe.
void act_by_default(int sig, taken when);

// The action that runs handler. With all_blocked, every other signal waits while it runs.
struct sigaction action_of(void (*handler)(int), bool all_blocked, int flags);

// The action that runs handler with what the system tells of the signal (its sender), and
// restarts a write it cuts short.
struct sigaction info_action_of(void (*handler)(int, siginfo_t*, void*));

// Sets the action sa for sig, keeping its earlier action in previous; a signal the program was
// started to ignore (nohup) stays ignored.
void catch_signal(int sig, const struct sigaction& sa, struct sigaction& previous);

// Sets the actions for the ending signals, the fault signals and SIGPIPE, keeping their
// earlier ones in previous; one ignored at start stays ignored.
void catch_ending_signals(const struct sigaction& ending, const struct sigaction& fault,
                          const struct sigaction& pipe, previous_actions& previous);

// Puts back the actions that catch_ending_signals kept.
void restore_ending_signals(const previous_actions& previous);

// From now on the program's own write to a pipe with no reader fails with EPIPE; SIGPIPE sent
// by another program still ends it, and one ignored at start stays ignored.
void catch_broken_pipes();

// ---- The seam of the terminal

// The call that sets the terminal's settings, for the switch into the key wait and for every
// restore, which a test replaces to make it fail or a signal arrive at a chosen moment of the
// wait: 0, or -1 with errno set, as tcsetattr.
using set_terminal_call = int (*)(int fd, int when, const struct termios* settings);
set_terminal_call& terminal_calls();

}  // namespace os_posix
