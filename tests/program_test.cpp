// The built program, end to end: run in a fresh folder with its answers piped in and no
// controlling terminal (or inside a pseudo-terminal the test owns, for the key wait).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reference.hpp"
#include "sweep.hpp"

namespace {

using namespace std::chrono_literals;

#ifdef TAVREL_SANITIZED
constexpr bool sanitized = true;  // sanitizers reserve terabytes of address space
#else
constexpr bool sanitized = false;
#endif

std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

std::string lf(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%lf", v);
  return buf;
}

const std::string title =
    "\n\n  tavrel, ver 1.0 \n"
    "\n by tavrel developers "
    "\n    https://tavrel.example.org "
    "\n This program generates a sine sweep time history."
    "\n";
const std::string prompts =
    "\n\n enter starting frequency (Hz)  "
    "\n enter ending   frequency (Hz)  "
    "\n\n enter amplitude  "
    "\n enter duration (sec)  "
    "\n enter sweep type:  1=log 2=linear  ";
const std::string summary_tail =
    "\n Output files: \n"
    "\n    d.out - time(sec)  amplitude "
    "\n    f.out - time(sec)  spectral freq (Hz)  sine argument freq (Hz) \n"
    "\n Please call the output files into your own plotting program. \n"
    "\n Press any key to exit.";

// The transcript and files a request must give, built with the C library's printf from the
// generator's numbers: the program itself formats with its own code.
struct expectation {
  std::string transcript, d, f;
};

expectation expect_for(const sweep_request& req) {
  const sweep_plan plan = make_plan(req);
  expectation e;
  e.transcript = title + prompts + "\n\n number of octaves = " + lf(plan.octaves) + " \n" +
                 "\n dt = " + lf(plan.dt) + " sec" + "\n ntimes = " + std::to_string(plan.ntimes) +
                 " ";
  if (req.type == 1) e.transcript += "\n\n sweep rate = " + lf(plan.rate) + " octaves/sec \n";
  sweep_state state;
  for (std::uint64_t i = 0; i <= plan.ntimes; ++i) {
    const sweep_sample s = make_sample(req, plan, state, static_cast<std::uint32_t>(i));
    e.d += lf(s.t) + " " + lf(s.value) + "\n";
    e.f += lf(s.t) + " " + lf(s.spectral_freq) + " " + lf(s.arg_freq) + " \n";
  }
  e.transcript += "\n\n cycles= " + lf(state.cycles) + " \n" + summary_tail;
  return e;
}

// A fresh folder for each test, removed afterwards; the program runs in dir/run.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrel-program-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    run_dir_ = dir_ + "/run";
    ASSERT_EQ(mkdir(run_dir_.c_str(), 0755), 0);
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0); }

  std::string file(const char* name) const { return slurp(run_dir_ + "/" + name); }

  struct outcome {
    std::string out, err;
    int status = -1;  // as waitpid gives it
  };

  // Room the program gets when a test bounds its memory: about twice what a run needs
  // (8 MB of address space, most of it the C++ runtime's libraries), far below what keeping
  // a sweep's rows or a long answer's text would take.
  static constexpr rlim_t bounded = rlim_t{16} << 20;

  // Runs the program in a new session (no controlling terminal), answers on standard input,
  // with at most address_space bytes of memory where that is given.
  outcome run(const std::string& answers, rlim_t address_space = RLIM_INFINITY) {
    const std::string out_name = dir_ + "/stdout", err_name = dir_ + "/stderr";
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      // Sanitizers reserve terabytes of address space up front: no limit can hold them.
      if (address_space != RLIM_INFINITY && !sanitized) {
        const rlimit limit{address_space, address_space};
        setrlimit(RLIMIT_AS, &limit);
      }
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (chdir(run_dir_.c_str()) != 0) _exit(126);
      execl(TAVREL_PATH, TAVREL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    // The program may end before it has read everything (it reads five answers at most):
    // the rest then meets a closed pipe, which is no fault.
    signal(SIGPIPE, SIG_IGN);
    for (std::size_t at = 0; at < answers.size();) {
      const ssize_t n = write(in[1], answers.data() + at, answers.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(in[1]);
    outcome o;
    o.status = wait_bounded(pid, 60s);
    o.out = slurp(out_name);
    o.err = slurp(err_name);
    return o;
  }

  // Waits for the child; kills it and fails the test past the limit.
  static int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end in time";
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    return status;
  }

  void expect_success(const outcome& o, const sweep_request& req) {
    const expectation e = expect_for(req);
    EXPECT_EQ(o.out, e.transcript);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "status " << o.status;
    EXPECT_TRUE(file("d.out") == e.d) << "d.out differs";
    EXPECT_TRUE(file("f.out") == e.f) << "f.out differs";
    EXPECT_TRUE(exists(run_dir_ + "/a.out"));
    EXPECT_EQ(file("a.out"), "");
  }

  std::string dir_, run_dir_;
};

// One transcript spelled out in full, as the user sees it.
TEST_F(ProgramTest, LinearTranscriptInFull) {
  const outcome o = run("10\n20\n1\n1\n2\n");
  EXPECT_EQ(o.out, title + prompts +
                       "\n\n number of octaves = 1.000000 \n"
                       "\n dt = 0.003125 sec"
                       "\n ntimes = 320 "
                       "\n\n cycles= 15.046875 \n" +
                       summary_tail);
  EXPECT_EQ(o.status, 0);
  const std::string d = file("d.out");
  EXPECT_EQ(d.substr(0, 36), "0.000000 0.000000\n0.003125 0.195391\n");
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 321);
  EXPECT_EQ(file("f.out").substr(0, 60),
            "0.000000 10.000000 10.000000 \n0.003125 10.031250 10.015625 \n");
  expect_success(o, {10, 20, 1, 1, 2});
}

TEST_F(ProgramTest, LogTranscriptInFull) {
  const outcome o = run("10\n20\n1\n1\n1\n");
  EXPECT_EQ(o.out, title + prompts +
                       "\n\n number of octaves = 1.000000 \n"
                       "\n dt = 0.003125 sec"
                       "\n ntimes = 320 "
                       "\n\n sweep rate = 1.000000 octaves/sec \n"
                       "\n\n cycles= 14.473831 \n" +
                       summary_tail);
  EXPECT_EQ(file("f.out").substr(0, 29), "0.000000 10.000000 0.000000 \n");
  expect_success(o, {10, 20, 1, 1, 1});
}

struct answers_case {
  const char* name;
  const char* answers;
  sweep_request req;  // what the answers must be read as
};

class Answers : public ProgramTest, public testing::WithParamInterface<answers_case> {};

TEST_P(Answers, ReadAsTheConversionsSay) {
  expect_success(run(GetParam().answers), GetParam().req);
}

INSTANTIATE_TEST_SUITE_P(
    Program, Answers,
    testing::Values(answers_case{"typed_ahead", "10 20 1 1 2\n", {10, 20, 1, 1, 2}},
                    answers_case{"large_log", "100 2000 1 10 1", {100, 2000, 1, 10, 1}},
                    answers_case{"downward", "20\r\n10\r\n0.5\r\n1\r\n1\r\n", {20, 10, 0.5, 1, 1}},
                    // Nothing forms a number: every field stays zero, one sample of 0/0 is made.
                    answers_case{"not_a_number", "abc\n20\n1\n1\n1\n", {0, 0, 0, 0, 0}},
                    // "1e" is the number 1; the "e" stays and stops every later question.
                    answers_case{"exponent_without_digits", "1e 20 1 1 2\n", {1, 0, 0, 0, 0}},
                    answers_case{"hexadecimal", "0x14 0x1.4p5 0x1 1 2\n", {20, 40, 1, 1, 2}},
                    answers_case{"infinite_start", "inf 20 1 1 1\n", {INFINITY, 20, 1, 1, 1}},
                    answers_case{"dwell_log", "50 50 1 0.1 1\n", {50, 50, 1, 0.1, 1}},
                    answers_case{
                        "type_never_wraps", "10 20 1 1 4294967297\n", {10, 20, 1, 1, 2147483647}},
                    answers_case{"type_fraction", "10 20 1 1 1.9\n", {10, 20, 1, 1, 1}},
                    answers_case{"input_ends_early", "10 20", {10, 20, 0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

// Nothing is kept per sample: a sweep of 3.2 million samples (154 MB of rows) runs in the
// bounded memory.
TEST_F(ProgramTest, MemoryDoesNotGrowWithTheSweep) {
  const outcome o = run("20 20000 1 10 1\n", bounded);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_GT(file("d.out").size(), 50u << 20);
}

TEST_F(ProgramTest, RefusedRequestWritesNothing) {
  const outcome o = run("10 20 1 -1 2\n");
  EXPECT_EQ(o.out, title + prompts +
                       "\n\n number of octaves = 1.000000 \n"
                       "\n dt = 0.003125 sec"
                       "\n Press any key to exit.");
  EXPECT_NE(o.err.find("no usable sample count"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("-320"), std::string::npos) << o.err;
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0);
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    EXPECT_TRUE(exists(run_dir_ + "/" + name)) << name;
    EXPECT_EQ(file(name), "") << name;
  }
}

TEST_F(ProgramTest, FolderInTheWayOfAFile) {
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mkdir((run_dir_ + "/" + name).c_str(), 0755), 0);
    const outcome o = run("10 20 1 1 2\n");
    EXPECT_EQ(o.out, title + "\n Press any key to exit.");  // no question asked
    EXPECT_NE(o.err.find(std::string("cannot create ") + name + ": Is a directory"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0);
    ASSERT_EQ(rmdir((run_dir_ + "/" + name).c_str()), 0);
  }
}

TEST_F(ProgramTest, FullDeviceBehindADataFile) {
  for (const char* name : {"d.out", "f.out"}) {
    SCOPED_TRACE(name);
    unlink((run_dir_ + "/" + name).c_str());  // a real file left by the run before
    ASSERT_EQ(symlink("/dev/full", (run_dir_ + "/" + name).c_str()), 0);
    const outcome o = run("20 20000 1 10 1\n");
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_NE(o.err.find(std::string("cannot write ") + name + ": No space left on device"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0);
    ASSERT_EQ(unlink((run_dir_ + "/" + name).c_str()), 0);
  }
}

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

  // Starts the program with the terminal as its controlling terminal and its three streams.
  // The test keeps the terminal's own end open too, to read its settings.
  void start() {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      setsid();
      if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(125);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      if (chdir(run_dir_.c_str()) != 0) _exit(126);
      execl(TAVREL_PATH, TAVREL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the program shows until it has shown text, for at most the limit.
  bool shown(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      read_screen(10);
    }
    return true;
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
  bool waiting_for_key(std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      termios now;
      if (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
      read_screen(5);
    }
    return false;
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
  std::this_thread::sleep_for(300ms);
  read_screen(10);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the typed-ahead text ended the wait";
  const std::size_t before_key = screen_.size();
  type("\x1b[A");  // an arrow key: three bytes for one key
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(screen_.find("[A", before_key), std::string::npos) << "the key was echoed";
  expect_settings_restored();
  int pending = -1;
  ASSERT_EQ(ioctl(slave_, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 0) << "the rest of the key was left for the shell";
  EXPECT_EQ(file("d.out"), expect_for({10, 20, 1, 1, 2}).d);
}

struct ending_signal {
  const char* name;
  int sig;
  const char* key;  // typed at the terminal, or null to send the signal with kill
};

class SignalAtKeyWait : public TerminalTest, public testing::WithParamInterface<ending_signal> {};

// A signal at the wait puts the terminal back and ends the program as that signal does, with
// every row already on disk.
TEST_P(SignalAtKeyWait, RestoresTheTerminalAndKeepsEveryRow) {
  start();
  type("10\n20\n1\n1\n1\n");
  ASSERT_TRUE(shown("Press any key to exit."));
  ASSERT_TRUE(waiting_for_key());
  if (GetParam().key != nullptr) {
    type(GetParam().key);
  } else {
    kill(pid_, GetParam().sig);
  }
  const int status = finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().sig) << "status " << status;
  expect_settings_restored();
  const expectation e = expect_for({10, 20, 1, 1, 1});
  EXPECT_TRUE(file("d.out") == e.d) << "d.out is not complete";
  EXPECT_TRUE(file("f.out") == e.f) << "f.out is not complete";
}

INSTANTIATE_TEST_SUITE_P(Program, SignalAtKeyWait,
                         testing::Values(ending_signal{"ctrl_c", SIGINT, "\x03"},
                                         ending_signal{"sigterm", SIGTERM, nullptr},
                                         ending_signal{"sighup", SIGHUP, nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

// Ctrl-C in the middle of a long sweep ends the program at once and leaves the terminal as
// it was: only the key wait touches its settings.
TEST_F(TerminalTest, CtrlCDuringALongSweep) {
  start();
  type("20 20000 1 1000 1\n");  // 320 million samples: minutes of work
  ASSERT_TRUE(shown("sweep rate = "));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the sweep ended early";
  type("\x03");
  const int status = finish(3s);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  expect_settings_restored();
  EXPECT_EQ(screen_.find("cycles="), std::string::npos);
}

// After an error the key wait still comes, so a console window stays open to be read.
TEST_F(TerminalTest, ErrorThenKeyWait) {
  start();
  type("10 20 1 -1 2\n");
  ASSERT_TRUE(shown("Press any key to exit."));
  ASSERT_TRUE(waiting_for_key());
  EXPECT_NE(screen_.find("no usable sample count"), std::string::npos) << screen_;
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the program ended without the wait";
  type(" ");
  const int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  expect_settings_restored();
}

// Stopped at a question, the run leaves the three files made and empty.
TEST_F(TerminalTest, CtrlCAtAQuestionLeavesEmptyFiles) {
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    std::ofstream(run_dir_ + "/" + name) << "rows of an earlier run\n";
  }
  start();
  ASSERT_TRUE(shown("enter starting frequency (Hz)  "));
  type("\x03");
  const int status = finish();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    EXPECT_TRUE(exists(run_dir_ + "/" + name)) << name;
    EXPECT_EQ(file(name), "") << name;
  }
}

// Answers no person types: huge numbers, binary bytes, NULs, endless blanks, lines split
// everywhere. The program reads them as the C library would, ends, and keeps its memory.
TEST_F(ProgramTest, AbusedDialogue) {
  std::mt19937_64 rng(99);
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(rng());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"million_digit_start", "1" + std::string(1000000, '0') + " 20 1 1 2\n"},
      {"million_digit_fraction", "0." + std::string(1000000, '0') + "1 20 1 1 2\n"},
      {"million_digit_type", "10 20 1 1 " + std::string(1000000, '9') + "\n"},
      {"long_nan_payload", "nan(" + std::string(1000000, 'x') + ") 20 1 1 2\n"},
      {"megabytes_of_blanks", std::string(8 << 20, ' ') + "10 20 1 1 2"},
      {"one_long_line", "10 20 1 1 2 " + std::string(4 << 20, 'z')},
      {"binary", binary},
      {"nul_after_first", std::string("10\0 20 1 1 2\n", 13)},
      {"split_over_lines", "\n\n10\n\n\n20\r\n\t1\n\n1\n\n\n\n2\n"},
      {"ends_mid_number", "10 20 1 1e"},
      {"ends_mid_exponent", "10 20 1 1 2e+"},
  };
  for (const auto& [name, answers] : cases) {
    SCOPED_TRACE(name);
    expect_success(run(answers, bounded), reference_request(answers));
  }
}

// A file system of 1 MiB as the working folder, where the test may mount one (as root).
class SmallDiskTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (mount("tavrel-test", run_dir_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(run_dir_.c_str(), MNT_DETACH);
    ProgramTest::TearDown();
  }
  bool mounted_ = false;
};

// 320,001 rows take at least 21 bytes each: more than the disk holds, refused before a row.
TEST_F(SmallDiskTest, RefusesASweepThatCannotFit) {
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_NE(o.err.find("not enough free space"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("320001 rows"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("6720021 bytes"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0) << "status " << o.status;
  for (const char* name : {"d.out", "a.out", "f.out"}) EXPECT_EQ(file(name), "") << name;
}

// 32,001 rows pass the estimate but need about 1.5 MB: the disk fills mid-sweep. The run
// stops there, says which file and why, and leaves only whole rows behind.
TEST_F(SmallDiskTest, StopsWhenTheDiskFillsMidSweep) {
  const outcome o = run("20 20000 1 0.1 1\n");
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_TRUE(o.err.find("cannot write d.out") != std::string::npos ||
              o.err.find("cannot write f.out") != std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0) << "status " << o.status;
  const expectation e = expect_for({20, 20000, 1, 0.1, 1});
  const std::string d = file("d.out"), f = file("f.out");
  EXPECT_LT(d.size() + f.size(), e.d.size() + e.f.size());
  EXPECT_EQ(e.d.compare(0, d.size(), d), 0) << "d.out is not a run of whole rows";
  EXPECT_EQ(e.f.compare(0, f.size(), f), 0) << "f.out is not a run of whole rows";
  EXPECT_TRUE(d.empty() || d.back() == '\n');
  EXPECT_TRUE(f.empty() || f.back() == '\n');
}

}  // namespace
