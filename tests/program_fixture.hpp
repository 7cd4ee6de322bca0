// The built program, run end to end in a fresh folder with its answers piped in and no
// controlling terminal: the fixture, the expected transcript and files, and the checks that a
// run stopped midway left whole rows of the same samples.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reference.hpp"
#include "sweep/sweep.hpp"
#include "test_support.hpp"

namespace program_test {

using namespace std::chrono_literals;

// Every file system a test mounts lives in a mount namespace of the test process's own, so that
// it goes with the process however that ends: a failure, or a timeout that kills it. Where that
// cannot be had (not root), nothing is mounted anyway.
inline const bool private_mounts = [] {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

#ifdef TAVREL_SANITIZED
constexpr bool sanitized = true;  // sanitizers reserve terabytes of address space
#else
constexpr bool sanitized = false;
#endif

inline bool exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

inline const std::string title =
    "\n\n  tavrel, ver 1.0 \n"
    "\n by tavrel developers "
    "\n    https://tavrel.example.org "
    "\n This program generates a sine sweep time history."
    "\n";
inline const std::string prompts =
    "\n\n enter starting frequency (Hz)  "
    "\n enter ending   frequency (Hz)  "
    "\n\n enter amplitude  "
    "\n enter duration (sec)  "
    "\n enter sweep type:  1=log 2=linear  ";
inline const std::string summary_tail =
    "\n Output files: \n"
    "\n    d.out - time(sec)  amplitude "
    "\n    f.out - time(sec)  spectral freq (Hz)  sine argument freq (Hz) \n"
    "\n Please call the output files into your own plotting program. \n"
    "\n Press any key to exit.";
// What a run refused before its first question shows.
inline const std::string refused_at_once = title + "\n Press any key to exit.";

// The transcript and files a request must give, built with the C library's printf from the
// generator's numbers: the program itself formats with its own code.
struct expectation {
  std::string transcript, d, f;
};

inline expectation expect_for(const sweep_request& req) {
  const sweep_plan plan = make_plan(req);
  expectation e;
  e.transcript = title + prompts + "\n\n number of octaves = " + lf(plan.octaves) + " \n" +
                 "\n dt = " + lf(plan.dt) + " sec" + "\n ntimes = " + std::to_string(plan.ntimes) +
                 " ";
  if (req.type == 1) e.transcript += "\n\n sweep rate = " + lf(plan.rate) + " octaves/sec \n";
  reference_rows rows = rows_with_printf(req);
  e.d = std::move(rows.d);
  e.f = std::move(rows.f);
  e.transcript += "\n\n cycles= " + lf(rows.cycles) + " \n" + summary_tail;
  return e;
}

// What a stopped run must leave: both files whole rows, the same samples in each (row k of
// one and row k of the other describe sample k), each the request's first rows.
inline void expect_whole_rows_of_the_same_samples(const sweep_request& req, const std::string& d,
                                                  const std::string& f) {
  EXPECT_TRUE(d.empty() || d.back() == '\n') << "d.out ends in a torn row";
  EXPECT_TRUE(f.empty() || f.back() == '\n') << "f.out ends in a torn row";
  ASSERT_EQ(rows_in(d), rows_in(f)) << "the files end at different samples";
  const reference_rows want = rows_with_printf(req, rows_in(d));
  EXPECT_TRUE(d == want.d) << "d.out is not the sweep's first rows";
  EXPECT_TRUE(f == want.f) << "f.out is not the sweep's first rows";
}

// A signal, with its name for the name of a test case.
struct named_signal {
  const char* name;
  int sig;
};

inline void PrintTo(const named_signal& s, std::ostream* os) {
  *os << "SIG" << s.name;
}

// Every signal whose default action ends the program and that another program, a user or a
// resource limit sends, the fault signals that a watchdog sends among them; the real-time ones
// by their two ends. The run holds each of them while it writes its rows, and puts the terminal
// back for each at the key wait.
inline std::vector<named_signal> ending_signals() {
  return {{"INT", SIGINT},       {"TERM", SIGTERM},   {"HUP", SIGHUP},     {"QUIT", SIGQUIT},
          {"ALRM", SIGALRM},     {"USR1", SIGUSR1},   {"USR2", SIGUSR2},   {"XCPU", SIGXCPU},
          {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF},   {"IO", SIGIO},       {"PWR", SIGPWR},
          {"STKFLT", SIGSTKFLT}, {"RTMIN", SIGRTMIN}, {"RTMAX", SIGRTMAX}, {"PIPE", SIGPIPE},
          {"ABRT", SIGABRT},     {"SEGV", SIGSEGV},   {"BUS", SIGBUS},     {"SYS", SIGSYS},
          {"TRAP", SIGTRAP},     {"FPE", SIGFPE},     {"ILL", SIGILL}};
}

// In a child about to become the program: started as a shell starts a program in the
// foreground, every signal at its default action (a test run in the background of a shell
// would hand on SIGINT and SIGQUIT ignored), and no core file for a fault signal the test sends.
inline void as_a_shell_starts_it() {
  for (const named_signal& s : ending_signals()) signal(s.sig, SIG_DFL);
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// How the program is started, beyond its answers.
struct launch {
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS
  rlim_t file_size = RLIM_INFINITY;      // RLIMIT_FSIZE
  rlim_t stack = RLIM_INFINITY;          // RLIMIT_STACK
  bool soft_stack_only = false;          // lowers the stack's soft limit alone (ulimit -Ss)
  std::vector<int> closed;               // standard descriptors closed before it starts
  std::vector<int> ignored;              // signals it is started to ignore (as nohup does)
  uid_t user = 0;                        // runs as this user, if not 0 (the test runs as root)
  int out_fd = -1;                       // standard output's descriptor, if not a file
  int err_fd = -1;                       // standard error's descriptor, if not a file
  bool nonblocking_input = false;        // standard input is a non-blocking pipe
  bool input_is_a_folder = false;        // standard input is a directory: every read fails
  std::string in;                        // standard input's file, instead of the answers' pipe
  std::string out;                       // standard output's file, if not the fixture's own
  std::string err;                       // standard error's file, if not the fixture's own
  std::string tag = "run";               // names its transcript files, for runs side by side
  bool traced = false;                   // stops at its exec for the test to trace it (ptrace)
  std::vector<std::string> args;         // its command-line arguments
};

// A fresh folder for each test, removed afterwards; the program runs in dir/run.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder("program");
    ASSERT_NE(dir_, "");
    run_dir_ = dir_ + "/run";
    ASSERT_EQ(mkdir(run_dir_.c_str(), 0755), 0);
    // The program may end before it has read everything (it reads five answers at most):
    // the rest then meets a closed pipe, which is no fault.
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { ASSERT_TRUE(remove_folder(dir_)); }

  std::string path(const char* name) const { return run_dir_ + "/" + name; }
  std::string file(const char* name) const { return slurp(path(name)); }

  struct outcome {
    std::string out, err;
    int status = -1;  // as waitpid gives it
  };

  // A program started and not yet collected.
  struct running {
    pid_t pid = -1;
    int in = -1;  // the write end of its standard input
    std::string out_name, err_name;
  };

  // Room the program gets when a test bounds its memory: about twice what a run needs
  // (8 MB of address space, most of it the C++ runtime's libraries), far below what keeping
  // a sweep's rows or a long answer's text would take.
  static constexpr rlim_t bounded = rlim_t{16} << 20;

  // Starts the program in a new session (no controlling terminal) in the run folder.
  running start(const launch& how = {}) {
    if (how.user != 0) {
      EXPECT_TRUE(copy_for_others());
    }
    running r;
    r.out_name = how.out.empty() ? dir_ + "/" + how.tag + ".stdout" : how.out;
    r.err_name = how.err.empty() ? dir_ + "/" + how.tag + ".stderr" : how.err;
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    if (how.nonblocking_input) fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    r.pid = fork();
    if (r.pid == 0) {
      setsid();
      as_a_shell_starts_it();
      for (const auto& [resource, value] :
           {std::pair{RLIMIT_AS, how.address_space}, std::pair{RLIMIT_FSIZE, how.file_size},
            std::pair{RLIMIT_STACK, how.stack}}) {
        if (value == RLIM_INFINITY) continue;
        rlimit limit{value, value};
        if (resource == RLIMIT_STACK && how.soft_stack_only) {
          getrlimit(resource, &limit);
          limit.rlim_cur = value;
        }
        setrlimit(resource, &limit);
      }
      for (int sig : how.ignored) signal(sig, SIG_IGN);
      if (how.input_is_a_folder) {
        dup2(open(run_dir_.c_str(), O_RDONLY | O_DIRECTORY), 0);
      } else if (!how.in.empty()) {
        dup2(open(how.in.c_str(), O_RDONLY), 0);
      } else {
        dup2(in[0], 0);
      }
      close(in[0]);
      close(in[1]);
      const int out = how.out_fd >= 0
                          ? how.out_fd
                          : open(r.out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = how.err_fd >= 0
                          ? how.err_fd
                          : open(r.err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (out > 2) close(out);
      if (err > 2) close(err);
      for (int fd : how.closed) close(fd);
      if (how.user != 0 && (setgid(how.user) != 0 || setuid(how.user) != 0)) _exit(125);
      if (how.traced) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      exec_program(how.user != 0 ? program_for_others_ : TAVREL_PATH, how.args);
    }
    close(in[0]);
    r.in = in[1];
    return r;
  }

  // In a child: becomes the program, in the run folder.
  [[noreturn]] void exec_program(const std::string& program = TAVREL_PATH,
                                 const std::vector<std::string>& args = {}) const {
    if (chdir(run_dir_.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  // A copy of the program that another user can run: the build may lie in a folder that only
  // its owner can enter (a root checkout in /root). The test's folder is opened to others too.
  bool copy_for_others() {
    if (!program_for_others_.empty()) return true;
    const std::string copy = dir_ + "/tavrel";
    std::error_code failed;
    std::filesystem::copy_file(TAVREL_PATH, copy, failed);
    if (failed || chmod(copy.c_str(), 0755) != 0 || chmod(dir_.c_str(), 0755) != 0) return false;
    program_for_others_ = copy;
    return true;
  }

  // Hands the program its answers and closes its input.
  static void answer(running& r, const std::string& answers) {
    for (std::size_t at = 0; at < answers.size();) {
      const ssize_t n = write(r.in, answers.data() + at, answers.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(r.in);
    r.in = -1;
  }

  static outcome collect(running& r, std::chrono::milliseconds limit = 60s) {
    if (r.in >= 0) close(r.in);
    outcome o;
    o.status = wait_bounded(r.pid, limit);
    struct stat st {};
    // A device (a full one, say) is no transcript to read back.
    if (stat(r.out_name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) o.out = slurp(r.out_name);
    o.err = slurp(r.err_name);
    return o;
  }

  outcome run(const std::string& answers, const launch& how = {}) {
    running r = start(how);
    answer(r, answers);
    return collect(r);
  }

  // Waits for the child; kills it and fails the test past the limit.
  static int wait_bounded(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (eventually([&] { return waitpid(pid, &status, WNOHANG) != 0; }, limit)) return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end in time";
    return -1;
  }

  // Checks done until it holds, for at most the limit; between checks, meanwhile, or else a
  // short sleep. True when it held in time.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s,
                         const std::function<void()>& meanwhile = {}) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (meanwhile) {
        meanwhile();
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    return true;
  }

  // Waits until the file holds text, for at most the limit.
  static bool shows(const std::string& name, const std::string& text,
                    std::chrono::milliseconds limit = 20s) {
    return eventually([&] { return slurp(name).find(text) != std::string::npos; }, limit);
  }

  // Waits until the process is in state ('S': asleep in a system call, 'T': stopped), as
  // /proc/PID/stat shows it, for at most 20 s; calls meanwhile between looks.
  static bool reaches_state(pid_t pid, char state, const std::function<void()>& meanwhile = {}) {
    const std::string name = "/proc/" + std::to_string(pid) + "/stat";
    return eventually(
        [&] {
          const std::string stat = slurp(name);
          const std::size_t close_paren = stat.rfind(')');
          return close_paren != std::string::npos && stat.size() > close_paren + 2 &&
                 stat[close_paren + 2] == state;
        },
        20s, meanwhile);
  }

  // What the pipe or FIFO fd gives until its writer closes it, for at most the limit (the test
  // fails past it).
  static std::string read_until_closed(int fd, std::chrono::milliseconds limit = 20s) {
    std::string got;
    char buf[65536];
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0) return got;  // the writer closed it
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "the pipe was not closed";
    return got;
  }

  // True while the process has a handler of its own for sig (/proc/PID/status, SigCgt).
  static bool catches(pid_t pid, int sig) {
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("SigCgt:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return ((mask >> (sig - 1)) & 1u) != 0;
  }

  // Waits until the process is asleep in the system call nr (/proc/PID/syscall), for at most
  // 20 s; false if it ends first.
  static bool asleep_in(pid_t pid, long nr) {
    const std::string name = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string call = std::to_string(nr) + " ";
    return eventually([&] { return slurp(name).rfind(call, 0) == 0; });
  }
  static bool reading(pid_t pid) { return asleep_in(pid, SYS_read); }

  // Waits until the file has grown past size bytes, for at most 20 s.
  static bool grows_past(const std::string& name, off_t size) {
    return eventually([&] {
      struct stat st {};
      return stat(name.c_str(), &st) == 0 && st.st_size >= size;
    });
  }

  static bool exited_with(const outcome& o, int code) {
    return WIFEXITED(o.status) && WEXITSTATUS(o.status) == code;
  }

  // What a run of req stopped midway by a failed write must show: why, on standard error; no
  // summary; status 1; and both files whole rows of the same samples, with no NUL bytes.
  // Returns the rows d.out holds.
  std::size_t expect_stopped_midway(const outcome& o, const std::string& why,
                                    const sweep_request& req) {
    EXPECT_NE(o.err.find(why), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    const std::string d = file("d.out"), f = file("f.out");
    expect_whole_rows_of_the_same_samples(req, d, f);
    EXPECT_EQ(d.find('\0'), std::string::npos) << "d.out holds NUL bytes";
    return rows_in(d);
  }

  void expect_files(const sweep_request& req) {
    const expectation e = expect_for(req);
    EXPECT_TRUE(file("d.out") == e.d) << "d.out differs";
    EXPECT_TRUE(file("f.out") == e.f) << "f.out differs";
    EXPECT_TRUE(exists(path("a.out")));
    EXPECT_EQ(file("a.out"), "");
  }

  void expect_success(const outcome& o, const sweep_request& req) {
    EXPECT_EQ(o.out, expect_for(req).transcript);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(exited_with(o, 0)) << "status " << o.status;
    expect_files(req);
  }

  // Starts a run that holds the files at its first question, then a second, which must be
  // refused at once naming the first as the holder of d.out; gives the first, still waiting.
  running first_holds_second_refused() {
    launch first_how;
    first_how.tag = "first";
    running first = start(first_how);
    EXPECT_TRUE(shows(first.out_name, "enter starting frequency"));
    launch second_how;
    second_how.tag = "second";
    running second = start(second_how);
    answer(second, "10 20 1 1 2\n");
    const outcome refused = collect(second, 5s);
    EXPECT_NE(refused.err.find("d.out is locked by another program (process " +
                               std::to_string(first.pid) + ", tavrel)"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(exited_with(refused, 1)) << "status " << refused.status;
    return first;
  }

  // Fills the three files with rows of an earlier run, to see that a refusal keeps them.
  void earlier_rows() {
    for (const char* name : {"d.out", "a.out", "f.out"}) {
      std::ofstream(path(name)) << "rows of an earlier run\n";
    }
  }
  void expect_earlier_rows_kept() {
    for (const char* name : {"d.out", "a.out", "f.out"}) {
      EXPECT_EQ(file(name), "rows of an earlier run\n") << name;
    }
  }

  std::string dir_, run_dir_;
  std::string program_for_others_;  // made by copy_for_others
};

}  // namespace program_test
