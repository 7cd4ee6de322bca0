// The operating system layer on Linux, the BSDs, macOS and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // major and minor; elsewhere sys/types.h has them
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "os.hpp"

// A 32-bit build keeps 64-bit file offsets (CMakeLists.txt defines _FILE_OFFSET_BITS): without
// them a file stops at 2 GiB, which a long sweep at a large amplitude passes.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

// ---- The signals that end a run

// Every signal whose default action ends the process and that another program, a user at the
// terminal or a resource limit can send. Not SIGKILL and SIGSTOP, which cannot be caught; not
// the fault signals (fault_signals below), which the program's own faults raise too; not
// SIGPIPE, which a write to a pipe with no reader raises (the sweep ignores it, so that the
// write fails instead); not SIGXFSZ, which settle_process ignores so that a write past the file
// size limit fails instead.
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

// The signals of a fault: the program's own (a bad address, a bad instruction, abort), or the
// same signals sent by another program (a watchdog sends SIGABRT).
constexpr int fault_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGSYS, SIGTRAP, SIGFPE, SIGILL};
constexpr int fault_count = sizeof fault_signals / sizeof fault_signals[0];

// The earlier actions of the ending signals, the fault signals and SIGPIPE, kept while the
// program has its own, to be put back.
struct previous_actions {
  struct sigaction ending[sizeof(signal_list::sigs) / sizeof(int)];
  struct sigaction fault[fault_count];
  struct sigaction pipe;
};

// When a signal's default action is taken: at once (sig is unblocked, and acts before raise
// returns: SIGTSTP halts the process inside raise until SIGCONT), or, from inside sig's own
// handler, where it stays blocked, as the handler returns (for a fault of the program's own,
// the state at the fault is then the one dumped).
enum class taken { now, as_the_handler_returns };

// Takes sig's default action (an end, a core dump for a fault, a stop). Async-signal-safe.
void act_by_default(int sig, taken when) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (when == taken::now) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
  }
  raise(sig);
}

// ---- Holding the ending signals during the sweep

volatile std::sig_atomic_t noted = 0;
pid_t own_pid = 0;
previous_actions held_previous;

extern "C" void note_ending_signal(int sig) {
  noted = sig;
}

// True when another process sent the signal (kill, sigqueue, tgkill), not the kernel for a fault
// and not the program itself (abort raises SIGABRT with tgkill).
bool sent_by_another(const siginfo_t* info) {
  bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE;
#ifdef SI_TKILL
  sent = sent || info->si_code == SI_TKILL;
#endif
  return sent && info->si_pid != own_pid;
}

// SIGPIPE during the sweep: a write to a data file that is a pipe with no reader raises it, and
// the write then fails with EPIPE, which stops the sweep at a sample boundary; sent by another
// program, it is held like the other ending signals.
extern "C" void note_sent_pipe(int sig, siginfo_t* info, void*) {
  if (sent_by_another(info)) noted = sig;
}

// A fault signal during the sweep: held like the ending signals when another program sent it; a
// fault of the program's own ends it at once, as nothing it holds can be trusted.
extern "C" void note_sent_fault(int sig, siginfo_t* info, void*) {
  if (sent_by_another(info)) {
    noted = sig;
  } else {
    act_by_default(sig, taken::as_the_handler_returns);
  }
}

// ---- The key wait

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
void set_terminal(const struct termios& settings, int when) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetattr(tty_fd, when, &settings);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Every call here is async-signal-safe: it runs for a fault of the program's own too.
extern "C" void restore_and_reraise(int sig) {
  if (tty_fd >= 0) set_terminal(saved, TCSANOW);
  // Die of the same signal, so that the shell sees what ended the program.
  act_by_default(sig, taken::as_the_handler_returns);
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
  act_by_default(SIGTSTP, taken::now);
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

// The action that runs handler. With all_blocked, one handler runs at a time: a restore is
// never interleaved with taking the terminal again.
struct sigaction action_of(void (*handler)(int), bool all_blocked, int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  if (all_blocked) {
    sigfillset(&sa.sa_mask);
  } else {
    sigemptyset(&sa.sa_mask);
  }
  sa.sa_flags = flags;
  return sa;
}

// Sets the action sa for sig, keeping its earlier action in previous; a signal the program was
// started to ignore (nohup) stays ignored.
void catch_signal(int sig, const struct sigaction& sa, struct sigaction& previous) {
  sigaction(sig, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
}

void catch_signal(int sig, void (*handler)(int), struct sigaction& previous, bool all_blocked,
                  int flags) {
  catch_signal(sig, action_of(handler, all_blocked, flags), previous);
}

// The action that runs handler with what the system tells of the signal (its sender), and
// restarts a write it cuts short.
struct sigaction info_action_of(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  return sa;
}

// Sets the actions for the ending signals, the fault signals and SIGPIPE, keeping their
// earlier ones in previous; one ignored at start stays ignored.
void catch_ending_signals(const struct sigaction& ending, const struct sigaction& fault,
                          const struct sigaction& pipe, previous_actions& previous) {
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) catch_signal(list.sigs[k], ending, previous.ending[k]);
  for (int k = 0; k < fault_count; ++k) catch_signal(fault_signals[k], fault, previous.fault[k]);
  catch_signal(SIGPIPE, pipe, previous.pipe);
}

// Puts back the actions that catch_ending_signals kept.
void restore_ending_signals(const previous_actions& previous) {
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) sigaction(list.sigs[k], &previous.ending[k], nullptr);
  for (int k = 0; k < fault_count; ++k) sigaction(fault_signals[k], &previous.fault[k], nullptr);
  sigaction(SIGPIPE, &previous.pipe, nullptr);
}

// The holder's name as the system tells it (Linux: /proc/N/comm), into holder.program.
void name_holder(os_holder& holder) {
  holder.program[0] = '\0';
  if (holder.pid <= 0) return;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", holder.pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = read(fd, holder.program, sizeof holder.program - 1);
  close(fd);
  std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  while (len > 0 && (holder.program[len - 1] == '\n' || holder.program[len - 1] == '\0')) --len;
  holder.program[len] = '\0';
}

// The process that holds a flock on the file behind fd, where the system lists the locks held
// (Linux: /proc/locks, "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"); 0 where it does not.
long flock_holder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long pid = 0;
  char line[256];
  // Each line: an id, the kind, ADVISORY or MANDATORY, READ or WRITE, the process, the file as
  // major:minor of its device in hexadecimal and its inode, then the range. A waiter's line has
  // "->" after the id, and does not match.
  while (pid == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    long holder = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %15s %*s %*s %ld %x:%x:%llu", kind, &holder, &dev_major, &dev_minor,
                    &inode) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && dev_major == major(st.st_dev) &&
        dev_minor == minor(st.st_dev) && holder > 0) {
      pid = holder;
    }
  }
  std::fclose(locks);
  return pid;
}

// The owner of the fcntl lock that keeps a write lock off fd: true, with holder set, when there
// is one; false when it went away meanwhile or the system cannot tell.
bool fcntl_holder(int fd, os_holder& holder) {
  struct flock other {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &other) != 0 || other.l_type == F_UNLCK) return false;
  holder.kind = os_holder::locked;
  holder.pid = other.l_pid > 0 ? static_cast<long>(other.l_pid) : 0;  // an OFD lock has none
  name_holder(holder);
  return true;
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

bool os_stack_limit(std::uint64_t& bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return true;
}

// ---- Standard output and standard error

bool os_write_stream(int stream, const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t k = write(stream, bytes, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Another program made the stream non-blocking: wait for room, as a blocking one would.
      pollfd p{stream, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    bytes += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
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

// The descriptor behind an os_file.
struct os_file_access {
  static int fd(const os_file& file) { return static_cast<int>(file.handle_); }
  static void set(os_file& file, int fd) { file.handle_ = fd; }
};

namespace {

int fd_of(const os_file& file) {
  return os_file_access::fd(file);
}

os_identity identity_of_fd(int fd) {
  struct stat st;
  os_identity id;
  if (fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.comparable = true;
  }
  return id;
}

long system_write(os_file& file, const char* bytes, std::size_t n) {
  return static_cast<long>(write(fd_of(file), bytes, n));
}

int system_truncate(os_file& file, std::uint64_t length) {
  return ftruncate(fd_of(file), static_cast<off_t>(length));
}

int system_close(os_file& file) {
  return close(fd_of(file));
}

constexpr os_file_calls system_calls{system_write, system_truncate, system_close};
os_file_calls calls = system_calls;

}  // namespace

os_file_calls& os_calls() {
  return calls;
}

const os_file_calls& os_system_calls() {
  return system_calls;
}

bool os_open(os_file& file, const char* name, os_holder& holder) {
  holder = {};
  file.end = 0;
  // O_APPEND: should another program cut the file, the rows go on at its new end instead of
  // leaving a hole of NUL bytes, and the length then tells (os_fate).
  const int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  os_file_access::set(file, fd);
  return fd >= 0;
}

os_identity os_identity_of(const os_file& file) {
  return identity_of_fd(fd_of(file));
}

os_identity os_identity_of_stream(int stream) {
  return identity_of_fd(stream);  // the standard streams are descriptors 0 to 2
}

// The advisory write lock marks the file as this run's, in both of the system's kinds: an fcntl
// lock (other runs, programs that lock records) and a flock (the flock command, many scripts),
// which do not see each other. Readers that take no lock are not stopped. A file system without
// locks runs unguarded rather than not at all: only a lock held by someone else is a refusal.
// A lock released between the two calls is tried again. A device is not marked: it has no rows
// to keep apart (any number of runs may throw their rows into /dev/null), and a lock on it would
// set unrelated runs against each other. A FIFO is: two writers would interleave their rows for
// its one reader.
bool os_hold(os_file& file, os_holder& holder) {
  const int fd = fd_of(file);
  holder = {};
  struct stat st;
  if (fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) return true;
  bool fcntl_taken = false;
  for (int attempt = 0; attempt < 3 && !fcntl_taken; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // l_start 0 and l_len 0: the whole file, however long it grows
    fcntl_taken = fcntl(fd, F_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES);
    if (!fcntl_taken && fcntl_holder(fd, holder)) return false;
  }
  if (!fcntl_taken) {
    holder.kind = os_holder::locked;
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    holder.kind = os_holder::locked;
    holder.pid = flock_holder(fd);
    name_holder(holder);
    return false;
  }
  return true;
}

bool os_empty(os_file& file) {
  struct stat st;
  return fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode) || calls.truncate(file, 0) == 0;
}

bool os_write(os_file& file, const char* bytes, std::size_t n) {
  while (n > 0) {
    const long k = calls.write(file, bytes, n);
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
  // A FIFO or a device has no length: the cut fails there, and what was handed over is the
  // reader's already. The fault that led here is the one reported.
  const int cut = calls.truncate(file, length);
  static_cast<void>(cut);
  file.end = length;
}

os_file_fate os_fate(const os_file& file, const char* name) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode)) return os_file_fate::intact;
  if (st.st_nlink == 0) return os_file_fate::removed;
  // stat, not lstat: a name that is a link to the file still leads to it.
  struct stat named;
  if (stat(name, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    return os_file_fate::renamed;
  }
  return static_cast<std::uint64_t>(st.st_size) == file.end ? os_file_fate::intact
                                                            : os_file_fate::changed;
}

bool os_close(os_file& file) {
  const int closed = calls.close(file);
  os_file_access::set(file, -1);
  // Linux closes the descriptor even when close reports EINTR: it is never retried.
  return closed == 0 || errno == EINTR;
}

bool os_room(const os_file& file, std::uint64_t& bytes, std::uint64_t& volume) {
  const int fd = fd_of(file);
  struct stat st;
  struct statvfs fs;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fstatvfs(fd, &fs) != 0) return false;
  // No total is no figure (ramfs, tmpfs without a size limit), not a full disk. f_bavail, not
  // f_bfree: the blocks kept back for root may belong to another user, and root in a user
  // namespace may not use them; filling them would fill the disk for every other program.
  if (fs.f_blocks == 0) return false;
  bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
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

void os_hold_ending_signals() {
  noted = 0;
  own_pid = getpid();
  // Writes to the files are restarted, not cut short: a signal only ends the sweep loop. A data
  // file that is a pipe whose reader went away: the write fails with EPIPE, and both files are
  // cut back to the same sample, instead of the program dying between its two files.
  catch_ending_signals(action_of(note_ending_signal, false, SA_RESTART),
                       info_action_of(note_sent_fault), info_action_of(note_sent_pipe),
                       held_previous);
}

int os_ending_signal_noted() {
  return noted;
}

void os_release_ending_signals() {
  restore_ending_signals(held_previous);
  const int sig = noted;
  if (sig == 0) return;
  // End as the signal would have ended the program.
  act_by_default(sig, taken::now);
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

  // A fault signal, sent or the program's own, puts the terminal back before it ends the run;
  // so does SIGPIPE, which only another program can send here.
  const struct sigaction reraise = action_of(restore_and_reraise, true, 0);
  catch_ending_signals(reraise, reraise, reraise, wait_previous);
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
  restore_ending_signals(wait_previous);
  sigaction(SIGTSTP, &tstp_previous, nullptr);
  sigaction(SIGCONT, &cont_previous, nullptr);
  close(fd);
}
