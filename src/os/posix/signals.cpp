// The signals that end a run, on POSIX systems: which they are, the hold that notes them while
// the sweep writes its rows, and the helpers that set and put back their actions, which the key
// wait (terminal.cpp) uses too.
#include <unistd.h>

#include <csignal>
#include <initializer_list>

#include "posix.hpp"

namespace os_posix {
namespace {

// Every signal whose default action ends the process and that another program, a user at the
// terminal or a resource limit can send. Not SIGKILL and SIGSTOP, which cannot be caught; not
// the fault signals, which the program's own faults raise too; not SIGPIPE, which a write to a
// pipe with no reader raises (the sweep ignores it, so that the write fails instead); not
// SIGXFSZ, which os_settle_process ignores so that a write past the file size limit fails
// instead.
struct signal_list {
  int sigs[ending_capacity];
  int count = 0;

  void add(int sig) {
    for (int k = 0; k < count; ++k) {
      if (sigs[k] == sig) return;  // SIGPOLL is SIGIO on Linux
    }
    if (count < ending_capacity) sigs[count++] = sig;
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

// ---- The hold during the sweep

volatile std::sig_atomic_t noted = 0;
pid_t own_pid = 0;
previous_actions held_previous;

// The first ending signal is noted; it also puts the ending signals' earlier actions back, so
// that a second one acts at once, as it would have without the hold. That ends a run whose
// rows cannot go out (an output that stopped draining), even from inside a write the system
// lets nothing but an ending signal cut short.
void note(int sig) {
  if (noted != 0) return;
  noted = sig;
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) sigaction(list.sigs[k], &held_previous.ending[k], nullptr);
}

extern "C" void note_ending_signal(int sig) {
  note(sig);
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
  if (sent_by_another(info)) note(sig);
}

// A fault signal during the sweep: held like the ending signals when another program sent it; a
// fault of the program's own ends it at once, as nothing it holds can be trusted.
extern "C" void note_sent_fault(int sig, siginfo_t* info, void*) {
  if (sent_by_another(info)) {
    note(sig);
  } else {
    act_by_default(sig, taken::as_the_handler_returns);
  }
}

// SIGPIPE outside the sweep: the program's own write to a pipe with no reader (the transcript's)
// fails with EPIPE instead, and is reported as any failed transcript is, while the files are
// written in full; sent by another program, it ends the program as it would have.
extern "C" void end_if_sent_pipe(int sig, siginfo_t* info, void*) {
  if (sent_by_another(info)) act_by_default(sig, taken::as_the_handler_returns);
}

}  // namespace

void catch_broken_pipes() {
  own_pid = getpid();
  struct sigaction previous;
  catch_signal(SIGPIPE, info_action_of(end_if_sent_pipe), previous);
}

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

struct sigaction info_action_of(void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  return sa;
}

void catch_signal(int sig, const struct sigaction& sa, struct sigaction& previous) {
  sigaction(sig, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
}

void catch_ending_signals(const struct sigaction& ending, const struct sigaction& fault,
                          const struct sigaction& pipe, previous_actions& previous) {
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) catch_signal(list.sigs[k], ending, previous.ending[k]);
  for (int k = 0; k < fault_count; ++k) catch_signal(fault_signals[k], fault, previous.fault[k]);
  catch_signal(SIGPIPE, pipe, previous.pipe);
}

void restore_ending_signals(const previous_actions& previous) {
  const signal_list& list = ending_signals();
  for (int k = 0; k < list.count; ++k) sigaction(list.sigs[k], &previous.ending[k], nullptr);
  for (int k = 0; k < fault_count; ++k) sigaction(fault_signals[k], &previous.fault[k], nullptr);
  sigaction(SIGPIPE, &previous.pipe, nullptr);
}

}  // namespace os_posix

using namespace os_posix;

void os_hold_ending_signals() {
  noted = 0;
  own_pid = getpid();
  ending_signals();  // the list made now, not inside a handler
  // Writes to regular files are restarted, not cut short: a signal only ends the sweep loop, at
  // a sample boundary. Every other signal waits while one is noted, so that a second one finds
  // the earlier actions back in place. A FIFO's writes wait in poll, which a signal always cuts
  // short (files.cpp). A data file that is a pipe whose reader went away: the write fails with
  // EPIPE, and both files are cut back to the same sample, instead of the program dying between its
  // two files.
  // Every signal waits while the actions are set: one noted meanwhile would put back earlier
  // actions not yet kept.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  catch_ending_signals(action_of(note_ending_signal, true, SA_RESTART),
                       info_action_of(note_sent_fault), info_action_of(note_sent_pipe),
                       held_previous);
  sigprocmask(SIG_SETMASK, &before, nullptr);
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
