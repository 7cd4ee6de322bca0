// The key wait at the terminal, on POSIX systems: the terminal's settings for one key, not
// echoed, and the handlers that put them back for every signal that ends or stops the wait.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "posix.hpp"

namespace os_posix {

set_terminal_call& terminal_calls() {
  static set_terminal_call set = tcsetattr;
  return set;
}

}  // namespace os_posix

using namespace os_posix;

namespace {

// Shared with the signal handlers, which may run at any point of the wait.
volatile sig_atomic_t tty_fd = -1;
struct termios saved;  // the settings found, put back on every way out
struct termios raw;    // the settings of the wait

// The ending signals end the wait as they end the program, after the terminal is put back.
// Job control: Ctrl-Z (SIGTSTP) gives the terminal back as it was; fg (SIGCONT) takes it again.
previous_actions wait_previous;
struct sigaction tstp_previous, cont_previous;

// Sets the terminal's settings without ever being stopped for it: a process in the background
// that changes them gets SIGTTOU, which would stop it again inside its own handler, so that
// kill could never end a run waiting in the background. With SIGTTOU blocked the change is made.
// A call cut short by a signal is made again. Async-signal-safe.
void set_terminal(int fd, const struct termios& settings, int when) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  while (terminal_calls()(fd, when, &settings) != 0 && errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Every call here is async-signal-safe: it runs for a fault of the program's own too.
extern "C" void restore_and_reraise(int sig) {
  const int fd = tty_fd;
  if (fd >= 0) set_terminal(fd, saved, TCSANOW);
  // Die of the same signal, so that the shell sees what ended the program.
  act_by_default(sig, taken::as_the_handler_returns);
}

// Sets the terminal for the wait again, in the foreground only: a job continued in the
// background (bg) leaves the terminal to the foreground, and its read stops it again (SIGTTIN)
// until it is brought back.
void take_terminal() {
  const int fd = tty_fd;
  if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) set_terminal(fd, raw, TCSANOW);
}

extern "C" void restore_and_stop(int) {
  const int err = errno;
  const int fd = tty_fd;
  if (fd >= 0) set_terminal(fd, saved, TCSANOW);
  act_by_default(SIGTSTP, taken::now);
  const struct sigaction again = action_of(restore_and_stop, true, 0);
  sigaction(SIGTSTP, &again, nullptr);
  // Continued, or never stopped (a process group without a shell to continue it is not
  // stopped by the terminal's signals): the wait goes on with the terminal set for it.
  take_terminal();
  errno = err;
}

extern "C" void take_terminal_again(int) {
  const int err = errno;
  take_terminal();
  errno = err;
}

// The terminal, opened for the wait: its descriptor, or -1 where there is none to wait at. Not
// standard input: that may be a pipe of answers, and the wait is for a person.
int open_terminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The settings of the wait: one key, not echoed, no line end needed.
struct termios settings_for_one_key(const struct termios& found) {
  struct termios one = found;
  one.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // one key, no line end needed
  one.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // the key is not shown
  // ISIG stays set: Ctrl-C, Ctrl-\ and Ctrl-Z still raise their signals, caught below.
  one.c_cc[VMIN] = 1;   // read returns after one byte...
  one.c_cc[VTIME] = 0;  // ...and waits for it as long as it takes
  return one;
}

// The handlers of the wait, set before the terminal is touched. A fault signal, sent or the
// program's own, puts the terminal back before it ends the run; so does SIGPIPE, which only
// another program can send here.
void catch_wait_signals(int fd) {
  const struct sigaction reraise = action_of(restore_and_reraise, true, 0);
  catch_ending_signals(reraise, reraise, reraise, wait_previous);
  catch_signal(SIGTSTP, action_of(restore_and_stop, true, 0), tstp_previous);
  catch_signal(SIGCONT, action_of(take_terminal_again, true, 0), cont_previous);
  tty_fd = fd;
}

// Reads one key. TCSAFLUSH discards what was typed before the wait: the line end of the last
// answer and any typed-ahead text, so only a new key ends it. A run in the background stops
// here (SIGTTOU), as a background job that needs the terminal should, until fg.
// True when a key was read.
bool read_one_key(int fd) {
  int set = 0;
  while ((set = terminal_calls()(fd, TCSAFLUSH, &raw)) != 0 && errno == EINTR) {
  }
  if (set != 0) return false;
  char key;
  ssize_t n = 0;
  while ((n = read(fd, &key, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

// Puts the terminal back for good: with every signal held off, the handlers are told there is
// no terminal any more before the settings are put back, so that none can take it again after
// (a SIGCONT arriving as the settings are restored), and the handlers are put back before the
// signals are let through. TCSAFLUSH again: a key that sends several bytes (an arrow key, a
// function key) ends the wait with its first, and the rest must not reach the shell after the
// program.
void give_terminal_back(int fd) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  tty_fd = -1;
  set_terminal(fd, saved, TCSAFLUSH);
  restore_ending_signals(wait_previous);
  sigaction(SIGTSTP, &tstp_previous, nullptr);
  sigaction(SIGCONT, &cont_previous, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void os_wait_for_key() {
  const int fd = open_terminal();
  if (fd < 0) return;
  raw = settings_for_one_key(saved);
  catch_wait_signals(fd);
  const bool key = read_one_key(fd);
  give_terminal_back(fd);
  // The last prompt has no line end of its own (the transcript is kept as it is): the
  // terminal gets one, so that the shell's prompt starts a line of its own.
  if (key) {
    while (write(fd, "\n", 1) < 0 && errno == EINTR) {
    }
  }
  close(fd);
}
