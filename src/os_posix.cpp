// The operating system layer on Linux, the BSDs, macOS and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "os.hpp"

// A 32-bit build keeps 64-bit file offsets (CMakeLists.txt defines _FILE_OFFSET_BITS): without
// them a file stops at 2 GiB, which a long sweep at a large amplitude passes.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

// ---- The signals that end a run

// Every signal whose default action ends the process and that another program, a user at the
// terminal or a resource limit can send. Not SIGKILL and SIGSTOP, which cannot be caught; not
// the program's own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), after
// which nothing it holds can be trusted; not SIGPIPE, which a write to a pipe with no reader
// raises and which keeps its usual action; not SIGXFSZ, which settle_process ignores so that a
// write past the file size limit fails instead.
struct signal_list {
  int sigs[96];
  int count = 0;

  void add(int sig) {
    for (int k = 0; k < count; ++k) {
      if (sigs[k] == sig) return;  // SIGPOLL is SIGIO on Linux
    }
    if (count < static_cast<int>(sizeof sigs / sizeof sigs[0])) sigs[count++] = sig;
  }
};

signal_list make_ending_signals() {
  signal_list list;
  for (int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF}) {
    list.add(sig);
  }
#ifdef SIGIO
  list.add(SIGIO);
#endif
#ifdef SIGPOLL
  list.add(SIGPOLL);
#endif
#ifdef SIGPWR
  list.add(SIGPWR);
#endif
#ifdef SIGSTKFLT
  list.add(SIGSTKFLT);
#endif
#ifdef SIGLOST
  list.add(SIGLOST);
#endif
#ifdef SIGRTMIN
  // The real-time signals; the C library keeps the first few for itself and starts SIGRTMIN
  // after them, so the range is known only when the program runs.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) list.add(sig);
#endif
  return list;
}

// Made before any handler is set (the sweep's hold comes before the key wait), never changed.
const signal_list& ending_signals() {
  static const signal_list list = make_ending_signals();
  return list;
}

// ---- Holding the ending signals during the sweep

volatile std::sig_atomic_t noted = 0;
struct sigaction held_previous[sizeof(signal_list::sigs) / sizeof(int)];

extern "C" void note_stop(int sig) {
  noted = sig;
}

// ---- The key wait

// Shared with the signal handlers, which may run at any point of the wait.
volatile sig_atomic_t tty_fd = -1;
struct termios saved;  // the settings found, put back on every way out
struct termios raw;    // the settings of the wait

// The ending signals end the wait as they end the program, after the terminal is put back.
// Job control: Ctrl-Z (SIGTSTP) gives the terminal back as it was; fg (SIGCONT) takes it again.
struct sigaction wait_previous[sizeof(signal_list::sigs) / sizeof(int)];
struct sigaction tstp_previous, cont_previous;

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

// Sets handler for sig, keeping its earlier action in previous; a signal the program was
// started to ignore (nohup) stays ignored. With all_blocked, one handler runs at a time: a
// restore is never interleaved with taking the terminal again.
void catch_signal(int sig, void (*handler)(int), struct sigaction& previous, bool all_blocked,
                  int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  if (all_blocked) {
    sigfillset(&sa.sa_mask);
  } else {
    sigemptyset(&sa.sa_mask);
  }
  sa.sa_flags = flags;
  sigaction(sig, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
}

// The free space this user may fill on the file system fs describes.
std::uint64_t free_bytes(const struct statvfs& fs) {
  // The blocks kept back for the superuser are free to a program that runs as one.
  const std::uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * fs.f_frsize;
}

}  // namespace

// ---- The process

void os_settle_process() {
  // Descriptors are handed out lowest first, so each open lands on the one that is closed.
  for (int fd = 0; fd < os_standard_streams; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

// ---- Standard input

long os_read_input(char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = read(0, buf, cap);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{0, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    return -1;
  }
}

// ---- The output files

int os_open(const char* name, os_holder& holder) {
  holder = {};
  // O_APPEND: should another program cut the file, the rows go on at its new end instead of
  // leaving a hole of NUL bytes, and the length then tells (os_fate).
  return open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
}

os_identity os_identity_of(int fd) {
  struct stat st;
  os_identity id;
  if (fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.comparable = true;
  }
  return id;
}

// The advisory write lock marks the file as this run's. Readers that take no lock are not
// stopped. A file system without locks runs unguarded rather than not at all: only a lock held
// by someone else is a refusal. A lock released between the two calls is tried again.
bool os_hold(int fd, os_holder& holder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // l_start 0 and l_len 0: the whole file, however long it grows
    if (fcntl(fd, F_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return true;
    struct flock other {};
    other.l_type = F_WRLCK;
    other.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &other) != 0) break;
    if (other.l_type == F_UNLCK) continue;
    holder.kind = other.l_type == F_RDLCK ? os_holder::reader : os_holder::writer;
    holder.pid = other.l_pid > 0 ? static_cast<long>(other.l_pid) : 0;  // an OFD lock has none
    return false;
  }
  holder.kind = os_holder::writer;
  return false;
}

bool os_empty(int fd) {
  struct stat st;
  return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

bool os_write(os_file& file, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t k = write(file.fd, bytes, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    bytes += k;
    n -= static_cast<std::size_t>(k);
    file.end += static_cast<std::uint64_t>(k);
  }
  return true;
}

void os_cut(os_file& file, std::uint64_t length) {
  // A FIFO or a device has no length to cut; the failure is reported all the same.
  if (ftruncate(file.fd, static_cast<off_t>(length)) != 0) {
  }
  file.end = length;
}

os_file_fate os_fate(const os_file& file) {
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return os_file_fate::intact;
  if (st.st_nlink == 0) return os_file_fate::removed;
  return static_cast<std::uint64_t>(st.st_size) == file.end ? os_file_fate::intact
                                                            : os_file_fate::changed;
}

bool os_close(int fd) {
  // Linux closes the descriptor even when close reports EINTR: it is never retried.
  return close(fd) == 0 || errno == EINTR;
}

bool os_room(int fd, std::uint64_t& bytes, std::uint64_t& volume) {
  struct stat st;
  struct statvfs fs;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fstatvfs(fd, &fs) != 0) return false;
  bytes = free_bytes(fs);
  volume = static_cast<std::uint64_t>(st.st_dev);
  return true;
}

bool os_file_size_limit(std::uint64_t& bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return true;
}

// ---- Signals that end the program

void os_hold_stops() {
  noted = 0;
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) {
    // Writes to the files are restarted, not cut short: a signal only ends the sweep loop.
    catch_signal(list.sigs[k], note_stop, held_previous[k], false, SA_RESTART);
  }
}

int os_stop_noted() {
  return noted;
}

void os_release_stops() {
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) sigaction(list.sigs[k], &held_previous[k], nullptr);
  const int sig = noted;
  if (sig == 0) return;
  // End as the signal would have ended the program: with its default action, unblocked.
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);
}

// ---- The terminal

void os_wait_for_key() {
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
  // ISIG stays set: Ctrl-C, Ctrl-\ and Ctrl-Z still raise their signals, caught below.
  raw.c_cc[VMIN] = 1;   // read returns after one byte...
  raw.c_cc[VTIME] = 0;  // ...and waits for it as long as it takes

  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) {
    catch_signal(list.sigs[k], restore_and_reraise, wait_previous[k], true, 0);
  }
  catch_signal(SIGTSTP, restore_and_stop, tstp_previous, true, 0);
  catch_signal(SIGCONT, take_terminal_again, cont_previous, true, 0);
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
  for (int k = 0; k < list.count; ++k) sigaction(list.sigs[k], &wait_previous[k], nullptr);
  sigaction(SIGTSTP, &tstp_previous, nullptr);
  sigaction(SIGCONT, &cont_previous, nullptr);
  close(fd);
}
