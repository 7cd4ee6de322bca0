// The program on a pseudo-terminal of the test's own, as a person at a console runs it: the
// key wait, signals at the wait and during the sweep, and job control (Ctrl-Z and fg, a run
// waiting in the background ended by kill).
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>

#include "os/posix/posix.hpp"
#include "program_fixture.hpp"

namespace program_test {
namespace {

// The program on a pseudo-terminal of the test's own, as a person at a console runs it.
class TerminalTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    ProgramTest::TearDown();
  }

  // Makes a new pseudo-terminal and notes its settings, to see later that they are restored.
  // The test keeps the terminal's own end open too, to read them.
  void open_terminal() {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }

  // In a child: a new session, with the pseudo-terminal as its controlling terminal.
  void lead_a_session_on_the_terminal() const {
    close(master_);
    setsid();
    as_a_shell_starts_it();
    if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(125);
  }

  // Starts the program with the terminal as its controlling terminal and its three streams.
  void start() {
    open_terminal();
    pid_ = fork();
    if (pid_ == 0) {
      lead_a_session_on_the_terminal();
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      exec_program();
    }
  }

  // The key wait alone, in a child of the test's leading a session on the terminal, its
  // terminal settings set through call: the child ends with 0 when it finds the settings it
  // began with restored.
  void wait_through(os_posix::set_terminal_call call) {
    open_terminal();
    pid_ = fork();
    if (pid_ == 0) {
      lead_a_session_on_the_terminal();
      os_posix::terminal_calls() = call;
      os_wait_for_key();
      termios now{};
      const bool restored =
          tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) != 0 && (now.c_lflag & ECHO) != 0;
      _exit(restored ? 0 : 1);
    }
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the program shows until it has shown text, for at most the limit.
  bool shown(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return screen_.find(text) != std::string::npos; }, limit,
                      [this] { read_screen(10); });
  }

  void read_screen(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // True once the program has switched the terminal for the key wait.
  bool waiting_for_key() {
    return eventually(
        [this] {
          termios now;
          return tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0;
        },
        20s, [this] { read_screen(5); });
  }

  void expect_settings_restored() {
    termios now;
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, original_.c_lflag);
    EXPECT_EQ(now.c_iflag, original_.c_iflag);
    EXPECT_EQ(now.c_cc[VMIN], original_.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], original_.c_cc[VTIME]);
  }

  int finish(std::chrono::milliseconds limit = 10s) {
    const int status = wait_bounded(pid_, limit);
    pid_ = -1;
    read_screen(10);
    return status;
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  termios original_{};
  std::string screen_;
};

// The line end of the last answer and text typed ahead do not end the wait; one new key,
// not echoed, does, and the terminal is as it was.
TEST_F(TerminalTest, KeyWaitTakesOneNewKey) {
  start();
  type("10 20 1 1 2\nxyz\n");
  ASSERT_TRUE(shown("Press any key to exit."));
  ASSERT_TRUE(waiting_for_key());
  // Asleep reading the terminal: the typed-ahead text, had it been kept, would have ended the
  // read at once.
  EXPECT_TRUE(reading(pid_)) << "the typed-ahead text ended the wait";
  const std::size_t before_key = screen_.size();
  type("\x1b[A");  // an arrow key: three bytes for one key
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(screen_.find("[A", before_key), std::string::npos) << "the key was echoed";
  // The terminal, not the transcript, gets the last prompt's line end.
  EXPECT_EQ(screen_.substr(before_key), "\r\n") << "the shell's prompt would follow the text";
  expect_settings_restored();
  int pending = -1;
  ASSERT_EQ(ioctl(slave_, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0) << "the rest of the key was left for the shell";
  EXPECT_EQ(file("d.out"), expect_for({10, 20, 1, 1, 2}).d);
}

// --help and --version at a terminal end at once: there is no key to wait for.
TEST_F(TerminalTest, HelpWaitsForNoKey) {
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    open_terminal();
    pid_ = fork();
    if (pid_ == 0) {
      lead_a_session_on_the_terminal();
      for (int fd = 0; fd < 3; ++fd) dup2(slave_, fd);
      if (slave_ > 2) close(slave_);
      exec_program(TAVREL_PATH, {word});
    }
    const int status = finish(5s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_NE(screen_.find("tavrel"), std::string::npos) << screen_;
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
    screen_.clear();
  }
}

class SignalAtKeyWait : public TerminalTest, public testing::WithParamInterface<named_signal> {
 protected:
  // Brings the run to its key wait, with every row written.
  void wait_at_the_key() {
    start();
    type("10\n20\n1\n1\n1\n");
    ASSERT_TRUE(shown("Press any key to exit."));
    ASSERT_TRUE(waiting_for_key());
  }

  // The run ended of sig, the terminal as it was, and every row on disk.
  void expect_ended_of(int sig) {
    const int status = finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    expect_settings_restored();
    expect_files({10, 20, 1, 1, 1});
  }
};

// A signal sent at the wait puts the terminal back and ends the program as that signal does.
TEST_P(SignalAtKeyWait, RestoresTheTerminalAndKeepsEveryRow) {
  wait_at_the_key();
  ASSERT_EQ(kill(pid_, GetParam().sig), 0);
  expect_ended_of(GetParam().sig);
}

INSTANTIATE_TEST_SUITE_P(Program, SignalAtKeyWait, testing::ValuesIn(ending_signals()),
                         [](const auto& p) { return std::string(p.param.name); });

// The same for the keys that raise a signal at the terminal.
TEST_F(SignalAtKeyWait, TypedCtrlCAndCtrlBackslash) {
  for (const auto& [key, sig] : {std::pair{"\x03", SIGINT}, std::pair{"\x1c", SIGQUIT}}) {
    SCOPED_TRACE(sig);
    wait_at_the_key();
    type(key);
    expect_ended_of(sig);
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
  }
}

// Ctrl-C in the middle of a long sweep ends the program at once and leaves the terminal as
// it was: only the key wait touches its settings.
TEST_F(TerminalTest, CtrlCDuringALongSweep) {
  start();
  type("20 20000 1 1000 1\n");  // 320 million samples: minutes of work
  ASSERT_TRUE(shown("sweep rate = "));
  ASSERT_TRUE(grows_past(path("f.out"), 1 << 20)) << "the sweep is not under way";
  type("\x03");
  // Ended at once: a fraction of a second, with room for the sanitizers, against minutes.
  const int status = finish(20s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  expect_settings_restored();
  EXPECT_EQ(screen_.find("cycles="), std::string::npos);
}

// After an error the key wait still comes, so a console window stays open to be read; the
// complaint stands after the lines it follows, and before the wait's prompt.
TEST_F(TerminalTest, ErrorThenKeyWait) {
  start();
  type("10 20 1 -1 2\n");
  ASSERT_TRUE(shown("Press any key to exit."));
  ASSERT_TRUE(waiting_for_key());
  const std::size_t plan = screen_.find(" dt = 0.003125 sec");
  const std::size_t complaint = screen_.find("tavrel: the request gives no usable sample count");
  const std::size_t wait = screen_.find("Press any key to exit.");
  ASSERT_NE(plan, std::string::npos) << screen_;
  ASSERT_NE(complaint, std::string::npos) << screen_;
  EXPECT_LT(plan, complaint) << screen_;
  EXPECT_LT(complaint, wait) << screen_;
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the program ended without the wait";
  type(" ");
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  expect_settings_restored();
}

// Stopped at a question, the run leaves the three files made and empty.
TEST_F(TerminalTest, CtrlCAtAQuestionLeavesEmptyFiles) {
  earlier_rows();
  start();
  ASSERT_TRUE(shown("enter starting frequency (Hz)  "));
  type("\x03");
  const int status = finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    EXPECT_TRUE(exists(path(name))) << name;
    EXPECT_EQ(file(name), "") << name;
  }
}

// The terminal's seam for the test below: the call that puts the settings back at the end of
// the wait is first cut short by a signal, then made, and a SIGCONT arrives the moment it is
// made, as fg would send it.
int restore_then_continue(int fd, int when, const termios* settings) {
  static int restores = 0;
  if ((settings->c_lflag & ICANON) == 0) return tcsetattr(fd, when, settings);
  if (++restores == 1) {
    errno = EINTR;
    return -1;
  }
  const int set = tcsetattr(fd, when, settings);
  raise(SIGCONT);
  return set;
}

// The wait's end driven through that seam, in a child of the test's on the terminal: no signal
// can take the terminal again once its settings are put back, and a restore cut short is made
// again. The settings are then as they were found.
TEST_F(TerminalTest, ContinuedAsTheWaitEnds) {
  wait_through(restore_then_continue);
  ASSERT_TRUE(waiting_for_key());
  type("k");
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  expect_settings_restored();
}

// The terminal's seam for the test below: the switch into one-key mode fails, as on a terminal
// that went away; putting the settings back works.
int switch_fails(int fd, int when, const termios* settings) {
  if ((settings->c_lflag & ICANON) != 0) return tcsetattr(fd, when, settings);
  errno = EIO;
  return -1;
}

// A terminal that cannot be switched for the wait ends it at once, with its settings as found:
// no key is read in line mode, where it would wait for a line end.
TEST_F(TerminalTest, SwitchThatFailsEndsTheWait) {
  wait_through(switch_fails);
  const int status = finish(5s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  expect_settings_restored();
}

// Job control as a shell does it: the program in a process group of its own, in the
// foreground of the terminal or in the background, under a small shell process in the
// terminal's session (so that the group can be stopped: an orphaned one cannot).
class JobTest : public TerminalTest {
 protected:
  void TearDown() override {
    // The job is the shell's child: a job left stopped or waiting is ended here, the shell by
    // the terminal test's own tear-down.
    if (job_ > 0 && pid_ > 0) kill(job_, SIGKILL);
    TerminalTest::TearDown();
  }

  // Starts the job. In the foreground it has the terminal for all three streams; in the
  // background its answers come from a file and its transcript goes to one. pid_ is the
  // shell, which ends with the job's exit status, or 128 + the signal that ended it.
  void start_job(bool foreground, const std::string& answers = "") {
    open_terminal();
    const std::string answers_name = dir_ + "/answers", out_name = dir_ + "/job.stdout";
    std::ofstream(answers_name) << answers;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      lead_a_session_on_the_terminal();
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        if (foreground) {
          give_terminal(slave_, getpid());
          dup2(slave_, 0);
          dup2(slave_, 1);
        } else {
          dup2(open(answers_name.c_str(), O_RDONLY), 0);
          dup2(open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        }
        dup2(slave_, 2);
        exec_program();
      }
      setpgid(job, job);
      // SIGUSR1: the shell takes the terminal back, as it does when a job stops.
      struct sigaction take {};
      take.sa_handler = shell_takes_the_terminal;
      sigaction(SIGUSR1, &take, nullptr);
      shell_terminal = slave_;
      if (write(report[1], &job, sizeof job) != sizeof job) _exit(124);
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(report[1]);
    ASSERT_EQ(read(report[0], &job_, sizeof job_), static_cast<ssize_t>(sizeof job_));
    close(report[0]);
  }

  // True once the job is stopped, within 20 s.
  bool stopped() {
    return reaches_state(job_, 'T', [this] { read_screen(5); });
  }

  // Starts a job in the foreground that sweeps 10 20 1 1 2, and stops it with Ctrl-Z at its key
  // wait.
  void stop_at_the_wait() {
    start_job(true);
    type("10 20 1 1 2\n");
    ASSERT_TRUE(shown("Press any key to exit."));
    ASSERT_TRUE(waiting_for_key());
    type("\x1a");
    ASSERT_TRUE(stopped()) << "Ctrl-Z did not stop the job";
  }

  // The shell takes the terminal back into its own process group, within 20 s.
  bool shell_has_the_terminal() {
    if (kill(pid_, SIGUSR1) != 0) return false;
    return eventually([this] { return tcgetpgrp(master_) == pid_; });
  }

  // Makes group the foreground of the terminal tty, as a shell does, from the background too:
  // SIGTTOU held off for the call. Async-signal-safe.
  static void give_terminal(int tty, pid_t group) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetpgrp(tty, group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }

  // In the shell: its terminal, and the handler that puts it in the shell's foreground.
  static inline volatile sig_atomic_t shell_terminal = -1;
  static void shell_takes_the_terminal(int) { give_terminal(shell_terminal, getpgrp()); }

  pid_t job_ = -1;
};

// Ctrl-Z at the wait gives the shell its terminal back as it was; fg (SIGCONT) takes it
// again, and the wait once more ends on one key, not echoed.
TEST_F(JobTest, CtrlZAtTheWaitThenFg) {
  ASSERT_NO_FATAL_FAILURE(stop_at_the_wait());
  expect_settings_restored();
  ASSERT_EQ(kill(job_, SIGCONT), 0);
  ASSERT_TRUE(waiting_for_key()) << "after fg the terminal is in line mode";
  ASSERT_TRUE(reading(job_)) << "after fg the run is not reading its key";
  const std::size_t before_key = screen_.size();
  type("k");
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(screen_.find('k', before_key), std::string::npos) << "the key was echoed";
  expect_settings_restored();
  EXPECT_EQ(file("d.out"), expect_for({10, 20, 1, 1, 2}).d);
}

// Ctrl-Z at the wait, then bg: the shell has taken its terminal back, and the job continued in
// the background leaves it as the shell has it; its read of the key stops it again (SIGTTIN)
// until it is brought back.
TEST_F(JobTest, CtrlZAtTheWaitThenBg) {
  ASSERT_NO_FATAL_FAILURE(stop_at_the_wait());
  ASSERT_TRUE(shell_has_the_terminal());
  ASSERT_EQ(kill(job_, SIGCONT), 0);
  ASSERT_TRUE(stopped()) << "the job in the background did not stop at its read";
  expect_settings_restored();
  ASSERT_EQ(kill(job_, SIGTERM), 0);
  ASSERT_EQ(kill(job_, SIGCONT), 0);
  const int status = finish(5s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
  expect_settings_restored();
}

// A run started in the background stops at the wait, as a job that needs the terminal should;
// kill (SIGTERM, then SIGCONT, as a shell's kill %1 sends them) ends it, and putting the
// terminal back does not stop it again.
TEST_F(JobTest, KillEndsARunWaitingInTheBackground) {
  start_job(false, "10 20 1 1 1\n");
  ASSERT_TRUE(stopped()) << "the background run did not stop at the wait";
  ASSERT_EQ(kill(job_, SIGTERM), 0);
  ASSERT_EQ(kill(job_, SIGCONT), 0);
  const int status = finish(5s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
  expect_settings_restored();
  expect_files({10, 20, 1, 1, 1});
}

}  // namespace
}  // namespace program_test
