#include "keywait.hpp"

#ifdef _WIN32

#include <windows.h>

void wait_for_key() {
  // The console's own input, not standard input, which may be a pipe of answers. Events read
  // here are not echoed, and the console's modes are left alone, so nothing needs restoring.
  const HANDLE in =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (!GetConsoleMode(in, &mode)) {  // not a console: nobody to wait for
    CloseHandle(in);
    return;
  }
  // What was typed before the wait (the line end of the last answer, text typed ahead) does
  // not end it.
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD event;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &event, 1, &n) || n == 0) break;
    // A key going down that gives a character; shift, control or alt alone give none.
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
        event.Event.KeyEvent.uChar.UnicodeChar != 0) {
      break;
    }
  }
  // The key's own release and whatever came with it are not left for the next program.
  FlushConsoleInputBuffer(in);
  CloseHandle(in);
}

#else

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// Shared with the signal handlers, which may run at any point of the wait.
volatile sig_atomic_t tty_fd = -1;
struct termios saved;  // the settings found, put back on every way out
struct termios raw;    // the settings of the wait

// SIGINT, SIGQUIT, SIGTERM and SIGHUP end the wait as they end the program, after the
// terminal is put back. Job control: Ctrl-Z gives the terminal back as it was; fg (SIGCONT)
// takes it again.
constexpr int handled_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};
constexpr std::size_t handled_count = sizeof handled_signals / sizeof handled_signals[0];
struct sigaction previous[handled_count];

// Sets the terminal's settings without ever being stopped for it: a process in the background
// that changes them gets SIGTTOU, which would stop it again inside its own handler, so that
// kill could never end a run waiting in the background. With SIGTTOU blocked the change is made.
void set_terminal(const struct termios& settings, int when) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(tty_fd, when, &settings);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

extern "C" void restore_and_reraise(int sig) {
  if (tty_fd >= 0) set_terminal(saved, TCSANOW);
  // Die of the same signal, so that the shell sees what ended the program. The signal is
  // blocked inside its own handler; it arrives, with its default action, as this returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Sets the terminal for the wait again, in the foreground only: a job continued in the
// background (bg) leaves the terminal to the foreground, and its read stops it again (SIGTTIN)
// until it is brought back.
void take_terminal() {
  if (tty_fd >= 0 && tcgetpgrp(tty_fd) == getpgrp()) set_terminal(raw, TCSANOW);
}

extern "C" void restore_and_stop(int) {
  const int err = errno;
  if (tty_fd >= 0) set_terminal(saved, TCSANOW);
  // Stop as SIGTSTP's default action does; the process halts inside raise until SIGCONT.
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  struct sigaction sa {};
  sa.sa_handler = restore_and_stop;
  sigfillset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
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

void catch_signals() {
  for (std::size_t i = 0; i < handled_count; ++i) {
    const int sig = handled_signals[i];
    struct sigaction sa {};
    sa.sa_handler = sig == SIGTSTP   ? restore_and_stop
                    : sig == SIGCONT ? take_terminal_again
                                     : restore_and_reraise;
    // One handler at a time: a restore is never interleaved with taking the terminal again.
    sigfillset(&sa.sa_mask);
    sigaction(sig, nullptr, &previous[i]);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (previous[i].sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
}

void release_signals() {
  for (std::size_t i = 0; i < handled_count; ++i) {
    sigaction(handled_signals[i], &previous[i], nullptr);
  }
}

}  // namespace

void wait_for_key() {
  // Not standard input: that may be a pipe of answers, and the wait is for a person.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return;
  }
  raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // one key, no line end needed
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // the key is not shown
  // ISIG stays set: Ctrl-C, Ctrl-\ and Ctrl-Z still raise their signals, caught above.
  raw.c_cc[VMIN] = 1;   // read returns after one byte...
  raw.c_cc[VTIME] = 0;  // ...and waits for it as long as it takes

  catch_signals();
  tty_fd = fd;
  // TCSAFLUSH discards what was typed before the wait: the line end of the last answer and
  // any typed-ahead text, so only a new key ends it. A run in the background stops here
  // (SIGTTOU), as a background job that needs the terminal should, until fg.
  int set = 0;
  while ((set = tcsetattr(fd, TCSAFLUSH, &raw)) != 0 && errno == EINTR) {
  }
  if (set == 0) {
    char key;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
  }
  // TCSAFLUSH again: a key that sends several bytes (an arrow key, a function key) ends the
  // wait with its first, and the rest must not reach the shell after the program.
  set_terminal(saved, TCSAFLUSH);
  tty_fd = -1;
  release_signals();
  close(fd);
}

#endif
