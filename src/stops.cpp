#include "stops.hpp"

#include <csignal>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

#ifdef _WIN32
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
// Every signal whose default action ends the process and that a user, a shell or a resource
// limit sends: a CPU time limit (SIGXCPU), timers, the user signals.
constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
#endif
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];

volatile std::sig_atomic_t noted = 0;

extern "C" void note_stop(int sig) {
  noted = sig;
}

#ifdef _WIN32
using action = void (*)(int);
action previous[ending_count];
#else
struct sigaction previous[ending_count];
#endif

}  // namespace

void hold_stops() {
  noted = 0;
  for (int k = 0; k < ending_count; ++k) {
#ifdef _WIN32
    previous[k] = std::signal(ending_signals[k], note_stop);
    if (previous[k] == SIG_IGN) std::signal(ending_signals[k], SIG_IGN);
#else
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    // Writes to the files are restarted, not cut short: a signal only ends the sweep loop.
    sa.sa_flags = SA_RESTART;
    sigaction(ending_signals[k], nullptr, &previous[k]);
    if (previous[k].sa_handler != SIG_IGN) sigaction(ending_signals[k], &sa, nullptr);
#endif
  }
}

int stop_noted() {
  return noted;
}

void release_stops() {
  for (int k = 0; k < ending_count; ++k) {
#ifdef _WIN32
    std::signal(ending_signals[k], previous[k]);
#else
    sigaction(ending_signals[k], &previous[k], nullptr);
#endif
  }
  const int sig = noted;
  if (sig == 0) return;
  // End as the signal would have ended the program: with its default action, unblocked.
  std::signal(sig, SIG_DFL);
#ifndef _WIN32
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
#endif
  std::raise(sig);
}

void settle_process() {
#ifdef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) == -1) {
      int null_fd = -1;
      _sopen_s(&null_fd, "NUL", fd == 0 ? _O_RDONLY : _O_WRONLY, _SH_DENYNO, 0);
      if (null_fd >= 0 && null_fd != fd) {
        _dup2(null_fd, fd);
        _close(null_fd);
      }
    }
  }
#else
  // Descriptors are handed out lowest first, so each open lands on the one that is closed.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}
