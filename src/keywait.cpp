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

// Shared with the signal handler, which may run at any point of the wait.
volatile sig_atomic_t tty_fd = -1;
struct termios saved;

// The signals that end the wait as they end the program, after the terminal is put back.
constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction previous[sizeof ending_signals / sizeof ending_signals[0]];

extern "C" void restore_and_reraise(int sig) {
  if (tty_fd >= 0) tcsetattr(tty_fd, TCSANOW, &saved);
  // Die of the same signal, so that the shell sees what ended the program. The signal is
  // blocked inside its own handler; it arrives, with its default action, as this returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_ending_signals() {
  struct sigaction sa {};
  sa.sa_handler = restore_and_reraise;
  sigemptyset(&sa.sa_mask);
  for (int sig : ending_signals) sigaddset(&sa.sa_mask, sig);  // one restore at a time
  for (std::size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i) {
    sigaction(ending_signals[i], nullptr, &previous[i]);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (previous[i].sa_handler != SIG_IGN) sigaction(ending_signals[i], &sa, nullptr);
  }
}

void release_ending_signals() {
  for (std::size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i) {
    sigaction(ending_signals[i], &previous[i], nullptr);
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
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // one key, no line end needed
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // the key is not shown
  // ISIG stays set: Ctrl-C and Ctrl-\ still raise their signals, caught below.
  raw.c_cc[VMIN] = 1;   // read returns after one byte...
  raw.c_cc[VTIME] = 0;  // ...and waits for it as long as it takes

  catch_ending_signals();
  tty_fd = fd;
  // TCSAFLUSH discards what was typed before the wait: the line end of the last answer and
  // any typed-ahead text, so only a new key ends it.
  if (tcsetattr(fd, TCSAFLUSH, &raw) == 0) {
    char key;
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
  }
  // TCSAFLUSH again: a key that sends several bytes (an arrow key, a function key) ends the
  // wait with its first, and the rest must not reach the shell after the program.
  tcsetattr(fd, TCSAFLUSH, &saved);
  tty_fd = -1;
  release_ending_signals();
  close(fd);
}

#endif
