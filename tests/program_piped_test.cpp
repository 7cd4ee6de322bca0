// The program run with its answers piped in and no terminal: transcripts and files, answers of
// every kind, refusals, and what a run leaves when its streams, limits, disk or neighbours fail
// it.
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>

#include "program_fixture.hpp"

namespace program_test {
namespace {

// The tests by concern, so that --gtest_filter selects a group: the dialogue and its
// transcript; refusals before any row; the limits a run is started with; the standard
// streams; other programs and runs at the files; writes that fail.
class DialogueTest : public ProgramTest {};
class RefusalTest : public ProgramTest {};
class LimitTest : public ProgramTest {};
class StreamTest : public ProgramTest {};
class NeighbourTest : public ProgramTest {};
class WriteFaultTest : public ProgramTest {};

// The transcripts of both laws spelled out in full, as the user sees them, with the first rows.
TEST_F(DialogueTest, TranscriptsInFull) {
  struct transcript_case {
    sweep_request req;
    const char* answers;
    const char* plan_and_cycles;  // between the prompts and the summary's tail
    const char* first_f_rows;
  };
  const transcript_case cases[] = {
      {{10, 20, 1, 1, 2},
       "10\n20\n1\n1\n2\n",
       "\n\n number of octaves = 1.000000 \n"
       "\n dt = 0.003125 sec"
       "\n ntimes = 320 "
       "\n\n cycles= 15.046875 \n",
       "0.000000 10.000000 10.000000 \n0.003125 10.031250 10.015625 \n"},
      {{10, 20, 1, 1, 1},
       "10\n20\n1\n1\n1\n",
       "\n\n number of octaves = 1.000000 \n"
       "\n dt = 0.003125 sec"
       "\n ntimes = 320 "
       "\n\n sweep rate = 1.000000 octaves/sec \n"
       "\n\n cycles= 14.473831 \n",
       "0.000000 10.000000 0.000000 \n0.003125 10.021684 10.010838 \n"},
  };
  for (const transcript_case& c : cases) {
    SCOPED_TRACE(c.answers);
    const outcome o = run(c.answers);
    EXPECT_EQ(o.out, title + prompts + c.plan_and_cycles + summary_tail);
    const std::string f = file("f.out");
    EXPECT_EQ(f.substr(0, std::strlen(c.first_f_rows)), c.first_f_rows);
    EXPECT_EQ(rows_in(f), 321u);
    expect_success(o, c.req);
  }
  EXPECT_EQ(file("d.out").substr(0, 36),
            "0.000000 0.000000\n0.003125 0.195299\n");  // the log law's
}

// The numbers of row k of a file's text, as written.
std::vector<double> row_numbers(const std::string& text, std::size_t k) {
  std::size_t at = 0;
  for (std::size_t j = 0; j < k && at != std::string::npos; ++j) at = text.find('\n', at) + 1;
  std::vector<double> numbers;
  std::istringstream row(text.substr(at, text.find('\n', at) - at));
  for (double v; row >> v;) numbers.push_back(v);
  return numbers;
}

// Rows of both laws against the independent long double expectation, not the generator's: at
// the start, in the middle and at the end of a sweep of 320,001 samples. Each written number is
// within half its sixth decimal of the expectation.
TEST_F(DialogueTest, RowsAgreeWithAnIndependentExpectation) {
  for (const char* answers : {"100 2000 3 10 1\n", "100 2000 3 10 2\n"}) {
    SCOPED_TRACE(answers);
    const sweep_request req = reference_request(answers);
    const outcome o = run(answers);
    ASSERT_TRUE(exited_with(o, 0)) << "status " << o.status << o.err;
    const std::string d = file("d.out"), f = file("f.out");
    ASSERT_EQ(rows_in(d), 320001u);
    for (const std::size_t k : {0u, 1u, 160000u, 320000u}) {
      SCOPED_TRACE("row " + std::to_string(k));
      const independent_sample want = independent(req, k);
      const std::vector<double> drow = row_numbers(d, k), frow = row_numbers(f, k);
      ASSERT_EQ(drow.size(), 2u);
      ASSERT_EQ(frow.size(), 3u);
      constexpr double half_a_digit = 5e-7 + 1e-9;
      EXPECT_NEAR(drow[0], static_cast<double>(want.t), half_a_digit);
      EXPECT_NEAR(drow[1], static_cast<double>(want.value), half_a_digit);
      EXPECT_NEAR(frow[0], static_cast<double>(want.t), half_a_digit);
      EXPECT_NEAR(frow[1], static_cast<double>(want.spectral_freq), half_a_digit);
      EXPECT_NEAR(frow[2], static_cast<double>(want.arg_freq), half_a_digit);
    }
  }
}

struct answers_case {
  const char* name;
  const char* answers;
  sweep_request req;  // what the answers must be read as
};

void PrintTo(const answers_case& c, std::ostream* os) {
  *os << c.name << ": " << testing::PrintToString(std::string(c.answers)) << " read as "
      << testing::PrintToString(c.req);
}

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
// Arguments are answered or refused before any file is opened: --help, the first thing a new
// user tries, must not cost the rows of the run before (or a compiled a.out) in its folder.
TEST_F(DialogueTest, ArgumentsTouchNoFile) {
  const std::string usage = "usage: tavrel\n       tavrel -h | --help | --version\n";
  const std::string unknown = "tavrel: unknown argument '";
  const std::string untouched = "'; no file was touched\n";
  struct argument_case {
    std::vector<std::string> args;
    int status;
    std::string out_begins, err;
  };
  const argument_case cases[] = {
      // Answered.
      {{"--help"}, 0, usage + "\n", ""},
      {{"-h"}, 0, usage + "\n", ""},
      {{"--version"}, 0, "tavrel 1.0\n", ""},
      // Refused, each named, with the usage lines.
      {{"-v"}, 2, "", unknown + "-v" + untouched + usage},
      {{"-h", "d.out"}, 2, "", unknown + "d.out" + untouched + usage},
      {{"10"}, 2, "", unknown + "10" + untouched + usage},
      {{"--help", "d.out"}, 2, "", unknown + "d.out" + untouched + usage},
      {{"--version", "--help"}, 2, "", unknown + "--help" + untouched + usage},
      {{"foo", "--help"}, 2, "", unknown + "foo" + untouched + usage},  // the first it knows not
      {{"foo", "bar"}, 2, "", unknown + "foo" + untouched + usage},
      {{""}, 2, "", unknown + untouched + usage},
      {{"\x1b]0;owned\a\n"}, 2, "", unknown + "\\033]0;owned\\007\\n" + untouched + usage},
  };
  for (const argument_case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // In an empty folder nothing is made; in a folder of an earlier run nothing is emptied.
    launch how;
    how.args = c.args;
    outcome o = run("10 20 1 1 1\n", how);
    EXPECT_TRUE(exited_with(o, c.status)) << "status " << o.status;
    EXPECT_EQ(o.out.substr(0, c.out_begins.size()), c.out_begins);
    if (c.status != 0) {
      EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(o.err, c.err);
    for (const char* name : {"d.out", "a.out", "f.out"}) EXPECT_FALSE(exists(path(name))) << name;
    earlier_rows();
    o = run("10 20 1 1 1\n", how);
    EXPECT_TRUE(exited_with(o, c.status)) << "status " << o.status;
    expect_earlier_rows_kept();
    for (const char* name : {"d.out", "a.out", "f.out"}) ASSERT_EQ(unlink(path(name).c_str()), 0);
  }
  // The help says what the run asks and writes, and where the manual is; -h says the same.
  launch how;
  how.args = {"--help"};
  const std::string help = run("", how).out;
  how.args = {"-h"};
  EXPECT_EQ(run("", how).out, help);
  for (const char* said : {"starting and ending frequencies", "amplitude", "duration",
                           "1 logarithmic, 2 linear", "d.out", "f.out", "man tavrel"}) {
    EXPECT_NE(help.find(said), std::string::npos) << said;
  }
}

// Help that cannot be shown is a failed run, as for any transcript.
TEST_F(DialogueTest, HelpOnAFullDevice) {
  launch how;
  how.args = {"--help"};
  how.out = "/dev/full";
  const outcome o = run("", how);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.err, "tavrel: standard output: No space left on device\n");
}

TEST_F(LimitTest, MemoryDoesNotGrowWithTheSweep) {
  if (sanitized) GTEST_SKIP() << "the sanitizers' reserved address space defeats any limit";
  launch how;
  how.address_space = bounded;
  const outcome o = run("20 20000 1 10 1\n", how);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_GT(file("d.out").size(), 50u << 20);
}

TEST_F(RefusalTest, RefusedRequestWritesNothing) {
  const outcome o = run("10 20 1 -1 2\n");
  EXPECT_EQ(o.out, title + prompts +
                       "\n\n number of octaves = 1.000000 \n"
                       "\n dt = 0.003125 sec"
                       "\n Press any key to exit.");
  EXPECT_NE(o.err.find("no usable sample count"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("-320"), std::string::npos) << o.err;
  // The files were emptied before the questions, as always: what the refusal spares is rows.
  EXPECT_NE(o.err.find("; no row was written"), std::string::npos) << o.err;
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0);
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    EXPECT_TRUE(exists(path(name))) << name;
    EXPECT_EQ(file(name), "") << name;
  }
}

// Marks the file append-only (chattr +a), or clears the mark; false where that cannot be done
// (not root, or a file system without the marks).
bool set_append_only(const std::string& name, bool on) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// A file the system will not let the run empty is named before any file is emptied: the
// others keep the rows of the run before.
TEST_F(RefusalTest, FileThatWillNotBeEmptied) {
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    SCOPED_TRACE(name);
    earlier_rows();
    if (!set_append_only(path(name), true)) {
      return cannot_run("cannot mark a file append-only here (chattr +a needs root)");
    }
    const outcome o = run("10 20 1 1 1\n");
    ASSERT_TRUE(set_append_only(path(name), false));
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    EXPECT_EQ(o.out, refused_at_once);
    EXPECT_NE(o.err.find(std::string("cannot empty ") + name + ": Operation not permitted"),
              std::string::npos)
        << o.err;
    expect_earlier_rows_kept();
  }
}

TEST_F(RefusalTest, FolderInTheWayOfAFile) {
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
    const outcome o = run("10 20 1 1 2\n");
    EXPECT_EQ(o.out, refused_at_once);  // no question asked
    EXPECT_NE(o.err.find(std::string("cannot open ") + name + " for writing: Is a directory"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    ASSERT_EQ(rmdir(path(name).c_str()), 0);
  }
}

// A data file on a full device: the run stops at the first block, names the file, and the
// other data file holds no sample that this one lacks.
TEST_F(WriteFaultTest, FullDeviceBehindADataFile) {
  for (const char* name : {"d.out", "f.out"}) {
    SCOPED_TRACE(name);
    unlink(path(name).c_str());  // a real file left by the run before
    ASSERT_EQ(symlink("/dev/full", path(name).c_str()), 0);
    const outcome o = run("20 20000 1 10 1\n");
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_NE(o.err.find(std::string("cannot write ") + name + ": No space left on device"),
              std::string::npos)
        << o.err;
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    EXPECT_EQ(file(std::strcmp(name, "d.out") == 0 ? "f.out" : "d.out"), "");
    ASSERT_EQ(unlink(path(name).c_str()), 0);
  }
}

// Answers no person types: huge numbers, binary bytes, NULs, endless blanks, lines split
// everywhere. The program reads them as the C library would, ends, and keeps its memory.
TEST_F(DialogueTest, AbusedDialogue) {
  std::mt19937_64 rng(seed());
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
  launch how;
  if (!sanitized) how.address_space = bounded;
  for (const auto& [name, answers] : cases) {
    SCOPED_TRACE(name);
    expect_success(run(answers, how), reference_request(answers));
  }
}

// Started with a standard stream closed (as some launchers and cron do), the program must not
// let a data file take the stream's descriptor: the transcript would land among the rows.
TEST_F(StreamTest, ClosedStandardStreams) {
  struct closed_case {
    int fd;
    sweep_request req;  // with standard input closed nothing is read: every answer is zero
    bool transcript;    // the transcript reaches its file
  };
  for (const closed_case& c :
       {closed_case{0, {0, 0, 0, 0, 0}, true}, closed_case{1, {10, 20, 1, 1, 1}, false},
        closed_case{2, {10, 20, 1, 1, 1}, true}}) {
    SCOPED_TRACE("descriptor " + std::to_string(c.fd));
    launch how;
    how.closed = {c.fd};
    const outcome o = run("10 20 1 1 1\n", how);
    EXPECT_TRUE(exited_with(o, 0)) << "status " << o.status << " " << o.err;
    expect_files(c.req);
    EXPECT_EQ(o.out, c.transcript ? expect_for(c.req).transcript : "");
  }
}

// A transcript that cannot be written is a failure, said on standard error as the standard
// tools say it; the sweep itself is still complete.
TEST_F(StreamTest, TranscriptOnAFullDevice) {
  launch how;
  how.out = "/dev/full";
  const outcome o = run("10 20 1 1 1\n", how);
  EXPECT_NE(o.err.find("tavrel: standard output: No space left on device"), std::string::npos)
      << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  expect_files({10, 20, 1, 1, 1});
}

// Standard input handed over non-blocking, the answers written only once the program has asked
// and found none: it waits for them instead of taking "not yet" for the end of the input.
TEST_F(StreamTest, NonBlockingInputIsWaitedFor) {
  launch how;
  how.nonblocking_input = true;
  running r = start(how);
  // Asked, and asleep: with a non-blocking descriptor only the wait for input sleeps, so the
  // answers come after a read has found none.
  ASSERT_TRUE(shows(r.out_name, "enter starting frequency"));
  ASSERT_TRUE(reaches_state(r.pid, 'S'));
  answer(r, "10 20 1 1 2\n");
  expect_success(collect(r), {10, 20, 1, 1, 2});
}

// A read that fails (here: standard input is a folder) ends the questions: the answers after it
// are not the user's. It is named, no row is written, and the run ends with status 1 and no
// summary.
TEST_F(StreamTest, FailingInputIsNamed) {
  launch how;
  how.input_is_a_folder = true;
  const outcome o = run("", how);
  EXPECT_EQ(o.err, "\ntavrel: standard input: Is a directory; no row was written\n");
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.out, title + "\n\n enter starting frequency (Hz)  \n Press any key to exit.");
  for (const char* name : {"d.out", "a.out", "f.out"}) EXPECT_EQ(file(name), "") << name;
}

// Standard output or standard error a pipe that another program made non-blocking, and full:
// the run waits for room, as it would on a blocking one, and nothing of what it says is lost.
TEST_F(StreamTest, NonBlockingFullStreamIsWaitedFor) {
  struct stream_case {
    int stream;
    const char* answers;
    int status;
  };
  for (const stream_case& c :
       {stream_case{1, "10 20 1 1 1\n", 0}, stream_case{2, "10 20 1 -1 1\n", 1}}) {
    SCOPED_TRACE("stream " + std::to_string(c.stream));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
    std::string filled;
    for (;;) {
      const char fill[512] = {'x'};
      const ssize_t n = write(p[1], fill, sizeof fill);
      if (n <= 0) break;
      filled.append(fill, static_cast<std::size_t>(n));
    }
    launch how;
    (c.stream == 1 ? how.out_fd : how.err_fd) = p[1];
    running r = start(how);
    close(p[1]);
    answer(r, c.answers);
    ASSERT_TRUE(reaches_state(r.pid, 'S'));  // waiting for room
    const std::string got = read_until_closed(p[0]);
    close(p[0]);
    const outcome o = collect(r);
    EXPECT_TRUE(exited_with(o, c.status)) << "status " << o.status << " " << o.err;
    ASSERT_EQ(got.substr(0, filled.size()), filled);
    const std::string said = got.substr(filled.size());
    if (c.stream == 1) {
      EXPECT_EQ(said, expect_for({10, 20, 1, 1, 1}).transcript);
    } else {
      EXPECT_NE(said.find("\ntavrel: the request gives no usable sample count"), std::string::npos)
          << said;
    }
  }
}

// A small stack (ulimit -s): enough, and the run is whole; too little, and it says so before
// touching a file, instead of dying of SIGSEGV.
TEST_F(LimitTest, SmallStack) {
  if (sanitized) GTEST_SKIP() << "the sanitizers' stack frames are many times the program's own";
  struct stack_case {
    rlim_t kib;
    bool soft_only;  // the hard limit left as it is (unlimited, as a shell starts with)
    bool enough;
  };
  // At 16 KiB not even an empty program starts reliably (the system ends one start in fifty
  // before its first instruction): the smallest limit tried is 20 KiB.
  for (const stack_case& c : {stack_case{32, false, true}, stack_case{31, false, false},
                              stack_case{20, false, false}, stack_case{20, true, false}}) {
    SCOPED_TRACE(std::to_string(c.kib) + " KiB of stack" + (c.soft_only ? ", soft limit" : ""));
    earlier_rows();
    launch how;
    how.stack = c.kib << 10;
    how.soft_stack_only = c.soft_only;
    // The answer that takes the most stack to read.
    const std::string answers = "1" + std::string(100000, '0') + " 20 1 1 2\n";
    const outcome o = run(answers, how);
    if (c.enough) {
      expect_success(o, reference_request(answers));
    } else {
      EXPECT_EQ(o.out, refused_at_once);
      EXPECT_NE(o.err.find("the stack size limit is " + std::to_string(c.kib << 10) +
                           " bytes, and the run needs 32768"),
                std::string::npos)
          << o.err;
      EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
      expect_earlier_rows_kept();
    }
  }
}

// Two names of one file (a link made by hand or by a script): rows of both kinds would mix in
// it. Refused before anything is emptied or written.
TEST_F(RefusalTest, TwoNamesOfOneFile) {
  struct link_case {
    const char* name;
    const char* target;
    bool symbolic;
    const char* message;
  };
  for (const link_case& c : {link_case{"f.out", "d.out", true, "d.out and f.out are the same"},
                             link_case{"f.out", "d.out", false, "d.out and f.out are the same"},
                             link_case{"a.out", "d.out", false, "d.out and a.out are the same"},
                             link_case{"f.out", "a.out", true, "a.out and f.out are the same"}}) {
    SCOPED_TRACE(std::string(c.name) + (c.symbolic ? " -> " : " = ") + c.target);
    for (const char* name : {"d.out", "a.out", "f.out"}) unlink(path(name).c_str());
    earlier_rows();
    unlink(path(c.name).c_str());
    ASSERT_EQ(c.symbolic ? symlink(c.target, path(c.name).c_str())
                         : link(path(c.target).c_str(), path(c.name).c_str()),
              0);
    const outcome o = run("10 20 1 1 1\n");
    EXPECT_EQ(o.out, refused_at_once);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    expect_earlier_rows_kept();
  }
}

// A standard stream that is one of the files (tavrel > d.out, tavrel 2> a.out, tavrel < f.out)
// would mix the transcript or the answers with the rows. Refused before anything is emptied:
// only the file the shell itself emptied for the redirection has lost its earlier rows.
TEST_F(RefusalTest, StandardStreamIsOneOfTheFiles) {
  struct stream_case {
    const char* file;
    const char* stream;
    std::string launch::*redirect;
  };
  for (const stream_case& c : {stream_case{"d.out", "standard output", &launch::out},
                               stream_case{"f.out", "standard output", &launch::out},
                               stream_case{"a.out", "standard error", &launch::err},
                               stream_case{"f.out", "standard input", &launch::in}}) {
    SCOPED_TRACE(std::string(c.stream) + " is " + c.file);
    earlier_rows();
    launch how;
    how.*c.redirect = path(c.file);
    if (c.redirect != &launch::in) {
      ASSERT_EQ(truncate(path(c.file).c_str(), 0), 0);  // as the shell's "> f" does
    }
    const outcome o = run("10 20 1 1 1\n", how);
    const std::string said = c.redirect == &launch::err ? file(c.file) : o.err;
    EXPECT_NE(said.find(std::string(c.stream) + " is " + c.file), std::string::npos) << said;
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    for (const char* name : {"d.out", "a.out", "f.out"}) {
      if (c.redirect != &launch::in && std::strcmp(name, c.file) == 0) continue;
      EXPECT_EQ(file(name), "rows of an earlier run\n") << name;
    }
  }
}

// A program that holds d.out under a lock of either of the system's kinds, to read it or to
// write it, keeps the run from writing it: the refusal names the holder's process and program
// (fcntl tells them; for flock, Linux lists them in /proc/locks).
TEST_F(NeighbourTest, FileLockedByAnotherProgram) {
  const std::string by_this_test = "d.out is locked by another program (process " +
                                   std::to_string(getpid()) + ", program_tests)";
  struct lock_case {
    const char* name;
    std::function<bool(int fd)> lock;
  };
  const auto fcntl_lock = [](short type) {
    return [type](int fd) {
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      return fcntl(fd, F_SETLK, &lock) == 0;
    };
  };
  const auto flock_lock = [](int how) { return [how](int fd) { return flock(fd, how) == 0; }; };
  const lock_case cases[] = {
      {"fcntl read lock", fcntl_lock(F_RDLCK)},
      {"fcntl write lock", fcntl_lock(F_WRLCK)},
      {"flock shared", flock_lock(LOCK_SH)},
      {"flock exclusive", flock_lock(LOCK_EX)},
  };
  for (const lock_case& c : cases) {
    SCOPED_TRACE(c.name);
    earlier_rows();
    const int holder = open(path("d.out").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(c.lock(holder));
    const outcome o = run("10 20 1 1 1\n");
    close(holder);
    EXPECT_EQ(o.out, refused_at_once);
    EXPECT_NE(o.err.find(by_this_test), std::string::npos) << o.err;
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    expect_earlier_rows_kept();
  }
}

// Another program cuts, writes or renames a data file while the run holds it, in mid-sweep or
// while the run waits at a question: the rows go on at the file's new end, with no hole of NUL
// bytes, and the run says what happened instead of its summary.
TEST_F(NeighbourTest, FileCutDuringTheSweep) {
  struct meddling_case {
    const char* what;
    const char* name;
    bool mid_sweep;  // else while the run waits at the first question
    std::function<void(const std::string& name)> act;
    const char* message;
  };
  const auto cut = [](const std::string& name) { ASSERT_EQ(truncate(name.c_str(), 0), 0); };
  const auto append = [](const std::string& name) {
    std::ofstream(name, std::ios::app) << "a line of another program\n";
  };
  const auto replace = [](const std::string& name) {
    ASSERT_EQ(rename(name.c_str(), (name + ".old").c_str()), 0);
    std::ofstream(name) << "x\n";
  };
  const auto move_away = [](const std::string& name) {
    ASSERT_EQ(rename(name.c_str(), (name + ".old").c_str()), 0);
  };
  const meddling_case cases[] = {
      {"cut", "d.out", true, cut, "d.out was cut or written by another program during the run"},
      {"cut", "f.out", true, cut, "f.out was cut or written by another program during the run"},
      {"append to", "d.out", false, append,
       "d.out was cut or written by another program during the run"},
      {"append to", "f.out", false, append,
       "f.out was cut or written by another program during the run"},
      {"rename and replace", "d.out", false, replace,
       "d.out was renamed or replaced during the run"},
      {"rename away", "f.out", false, move_away, "f.out was renamed or replaced during the run"},
  };
  for (const meddling_case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.name);
    // Nothing of the case before: the files' lengths and the transcript are waited on.
    for (const char* name : {"d.out", "f.out", "d.out.old", "f.out.old"})
      unlink(path(name).c_str());
    launch how;
    how.tag = std::string(c.what) + " " + c.name;
    running r = start(how);
    if (c.mid_sweep) {
      // Stopped around the cut, so that a short sweep is still in its midst when the file is
      // cut, however fast it runs.
      answer(r, "20 20000 1 4 1\n");
      ASSERT_TRUE(grows_past(path("f.out"), 1 << 20));
      ASSERT_EQ(kill(r.pid, SIGSTOP), 0);
      ASSERT_TRUE(reaches_state(r.pid, 'T'));
      c.act(path(c.name));
      ASSERT_EQ(kill(r.pid, SIGCONT), 0);
    } else {
      ASSERT_TRUE(shows(r.out_name, "enter starting frequency"));
      c.act(path(c.name));
      answer(r, "10 20 1 1 1\n");
    }
    const outcome o = collect(r);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    EXPECT_EQ(file("d.out").find('\0'), std::string::npos) << "d.out holds NUL bytes";
  }
}

// The working folder removed while the run waits at a question: the rows go into files that no
// name leads to any more, and the run says so instead of its summary.
TEST_F(NeighbourTest, FolderRemovedAtAQuestion) {
  running r = start();
  ASSERT_TRUE(shows(r.out_name, "enter starting frequency"));
  std::error_code gone;
  ASSERT_GT(std::filesystem::remove_all(run_dir_, gone), 0u) << gone.message();
  answer(r, "10 20 1 1 1\n");
  const outcome o = collect(r);
  EXPECT_NE(o.err.find("d.out was removed during the run"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  ASSERT_EQ(mkdir(run_dir_.c_str(), 0755), 0);  // for the tear-down
}

// While a run holds its files, a second run in the same folder leaves them alone and says
// why, at once; the first run is not disturbed, nor by a program that only reads the files.
TEST_F(NeighbourTest, SecondRunInTheSameFolder) {
  launch first_how;
  first_how.tag = "first";
  running first = start(first_how);
  ASSERT_TRUE(shows(first.out_name, "enter starting frequency"));
  // Rows the first run might have written by now, which the second must not empty.
  for (const char* name : {"d.out", "f.out"}) {
    std::ofstream(path(name), std::ios::app) << "rows so far\n";
  }
  const int reader = open(path("d.out").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  launch second_how;
  second_how.tag = "second";
  running second = start(second_how);
  answer(second, "10 20 1 1 2\n");
  const outcome refused = collect(second, 5s);
  EXPECT_EQ(refused.out, refused_at_once);
  EXPECT_NE(refused.err.find("d.out is locked by another program (process " +
                             std::to_string(first.pid) + ", tavrel)"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(exited_with(refused, 1)) << "status " << refused.status;
  EXPECT_EQ(file("d.out"), "rows so far\n");
  EXPECT_EQ(file("f.out"), "rows so far\n");
  // Put back as the first run holds them: it checks at its end that nobody else wrote them.
  for (const char* name : {"d.out", "f.out"}) ASSERT_EQ(truncate(path(name).c_str(), 0), 0);

  answer(first, "10 20 1 1 1\n");
  expect_success(collect(first), {10, 20, 1, 1, 1});
  close(reader);
}

// A FIFO as d.out is held like a file: two runs writing into it would interleave their rows for
// its one reader, so a second run while the first holds it is refused.
TEST_F(NeighbourTest, SecondRunOnOneFifo) {
  ASSERT_EQ(mkfifo(path("d.out").c_str(), 0644), 0);
  const int reader = open(path("d.out").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  running first = first_holds_second_refused();
  answer(first, "10 20 1 1 2\n");
  EXPECT_EQ(read_until_closed(reader), expect_for({10, 20, 1, 1, 2}).d);
  close(reader);
  EXPECT_TRUE(exited_with(collect(first), 0));
}

// With d.out a FIFO, a change to f.out is still another program's doing: the FIFO, which has no
// length and cannot be flushed, is not taken for a failed write.
TEST_F(NeighbourTest, ChangeBesideAFifoIsNamed) {
  ASSERT_EQ(mkfifo(path("d.out").c_str(), 0644), 0);
  const int reader = open(path("d.out").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  running r = start();
  ASSERT_TRUE(shows(r.out_name, "enter starting frequency"));
  std::ofstream(path("f.out"), std::ios::app) << "a line of another program\n";
  answer(r, "10 20 1 1 2\n");
  EXPECT_EQ(read_until_closed(reader), expect_for({10, 20, 1, 1, 2}).d);
  close(reader);
  const outcome o = collect(r);
  EXPECT_NE(o.err.find("f.out was cut or written by another program during the run"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
}

// d.out thrown away into /dev/null in two folders, to keep only the frequency history: a device
// has no rows to keep apart, so a run that holds its files at a question does not keep a
// second run in the other folder from its device, and both complete.
TEST_F(NeighbourTest, RunsSharingADeviceBothComplete) {
  const std::string first_dir = run_dir_, second_dir = dir_ + "/second";
  ASSERT_EQ(mkdir(second_dir.c_str(), 0755), 0);
  for (const std::string& folder : {first_dir, second_dir}) {
    ASSERT_EQ(symlink("/dev/null", (folder + "/d.out").c_str()), 0);
  }
  launch first_how;
  first_how.tag = "first";
  running first = start(first_how);
  ASSERT_TRUE(shows(first.out_name, "enter starting frequency"));

  run_dir_ = second_dir;
  launch second_how;
  second_how.tag = "second";
  const outcome second = run("10 20 1 1 1\n", second_how);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(exited_with(second, 0)) << "status " << second.status;
  EXPECT_TRUE(file("f.out") == expect_for({10, 20, 1, 1, 1}).f) << "the second run's f.out";

  run_dir_ = first_dir;
  answer(first, "10 20 1 1 2\n");
  const outcome o = collect(first);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(exited_with(o, 0)) << "status " << o.status;
  EXPECT_TRUE(file("f.out") == expect_for({10, 20, 1, 1, 2}).f) << "the first run's f.out";
}

// A file size limit (ulimit -f): a sweep whose shortest rows cannot fit under it is refused
// before a row is written; one that passes and still meets it stops there with the file
// named, whole rows of the same samples in both files, and no summary.
TEST_F(LimitTest, FileSizeLimit) {
  // 321 rows of f.out take at least 4173 bytes: a byte less cannot fit and is refused; the
  // limit itself passes, and the rows, longer than the least, then meet it.
  for (const rlim_t limit : {rlim_t{4172}, rlim_t{4173}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    launch how;
    how.file_size = limit;
    const outcome o = run("10 20 1 1 2\n", how);
    if (limit < 4173) {
      EXPECT_NE(o.err.find("file size limit is 4172 bytes"), std::string::npos) << o.err;
      EXPECT_EQ(file("d.out"), "");
      EXPECT_EQ(file("f.out"), "");
    } else {
      EXPECT_NE(o.err.find(": File too large"), std::string::npos) << o.err;
      expect_whole_rows_of_the_same_samples({10, 20, 1, 1, 2}, file("d.out"), file("f.out"));
    }
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  }
  {
    SCOPED_TRACE("meets the limit midway");
    launch how;
    // f.out's 128,001 rows take about 4 MB, at least 1.7 MB: the limit passes a block or so.
    how.file_size = 2 << 20;
    const sweep_request req{20, 20000, 1, 0.4, 1};
    const outcome o = run("20 20000 1 0.4 1\n", how);
    EXPECT_FALSE(WIFSIGNALED(o.status)) << "killed by signal " << WTERMSIG(o.status);
    const std::size_t rows = expect_stopped_midway(o, "cannot write f.out: File too large", req);
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 128001u);
  }
}

// The run with d.out a FIFO that the test reads: the program writes d.out's block of rows before
// f.out's, so the test can hold it blocked in that write, with f.out's rows of the same samples
// not yet written, for as long as it likes.
class FifoSweepTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (fifo_ >= 0) close(fifo_);
    ProgramTest::TearDown();
  }

  // Starts the sweep and returns once the program is blocked writing d.out: the FIFO full, the
  // program asleep.
  running start_blocked(const launch& how = {}) {
    EXPECT_EQ(mkfifo(path("d.out").c_str(), 0644), 0);
    fifo_ = open(path("d.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fifo_, 0);
    running r = start(how);
    answer(r, answers);
    const int capacity = fcntl(fifo_, F_GETPIPE_SZ);
    EXPECT_TRUE(eventually([&] {
      int pending = 0;
      return ioctl(fifo_, FIONREAD, &pending) == 0 && pending >= capacity;
    }));
    EXPECT_TRUE(reaches_state(r.pid, 'S'));
    return r;
  }

  // What the program writes into the FIFO until it closes it.
  std::string drain() { return read_until_closed(fifo_); }

  static constexpr const char* answers = "20 20000 1 1 1\n";
  static constexpr sweep_request req{20, 20000, 1, 1, 1};  // 320,001 rows, 6 MB of d.out
  int fifo_ = -1;
};

class StopDuringTheSweep : public FifoSweepTest,
                           public testing::WithParamInterface<named_signal> {};

// A signal that ends the program (a fault signal another program sends among them) sent while
// the run writes d.out: held until both files end at the same sample boundary, and then it ends
// the program, as the shell expects. What was said before the sweep is all out.
TEST_P(StopDuringTheSweep, LeavesWholeRowsOfTheSameSamples) {
  const int sig = GetParam().sig;
  running r = start_blocked();
  ASSERT_EQ(kill(r.pid, sig), 0);
  const std::string d = drain();
  const outcome o = collect(r, 20s);
  EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == sig) << "status " << o.status;
  const std::string whole = expect_for(req).transcript;
  EXPECT_EQ(o.out, whole.substr(0, whole.find("\n\n cycles=")));
  EXPECT_GT(rows_in(d), 0u);
  expect_whole_rows_of_the_same_samples(req, d, file("f.out"));
  // Both files were closed whole: there is nothing to complain of.
  EXPECT_EQ(o.err, "");
}

INSTANTIATE_TEST_SUITE_P(Program, StopDuringTheSweep, testing::ValuesIn(ending_signals()),
                         [](const auto& p) { return std::string(p.param.name); });

// Ctrl-C or SIGTERM during a long sweep into regular files (no FIFO to block on) ends it
// within a batch of its sending: the files keep the sweep's first rows, whole and paired, a
// few blocks past where they stood, not its 32 million rows.
TEST_F(ProgramTest, EndingSignalStopsALongSweepIntoFilesAtOnce) {
  constexpr sweep_request req{20, 20000, 1, 100, 1};  // 32,000,001 rows
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    launch how;
    how.tag = std::to_string(sig);
    running r = start(how);
    answer(r, "20 20000 1 100 1\n");
    ASSERT_TRUE(grows_past(path("d.out"), off_t{1} << 20));
    struct stat at_signal {};
    ASSERT_EQ(stat(path("f.out").c_str(), &at_signal), 0);
    ASSERT_EQ(kill(r.pid, sig), 0);
    const outcome o = collect(r, 60s);
    EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == sig) << "status " << o.status;
    const std::string d = file("d.out"), f = file("f.out");
    // A batch of rows is well under 1 MiB of f.out; blocks handed over since add a few MiB.
    EXPECT_LT(f.size(), static_cast<std::size_t>(at_signal.st_size) + (std::size_t{16} << 20))
        << rows_in(f) << " rows of " << req.end_freq * 16 * req.duration + 1;
    expect_whole_rows_of_the_same_samples(req, d, f);
    unlink(path("d.out").c_str());
    unlink(path("f.out").c_str());
  }
}

// A signal the run was started to ignore (nohup) stays ignored: the sweep goes on to its end.
TEST_F(FifoSweepTest, SignalIgnoredAtStartStaysIgnored) {
  launch how;
  how.ignored = {SIGHUP};
  running r = start_blocked(how);
  ASSERT_EQ(kill(r.pid, SIGHUP), 0);
  const std::string d = drain();
  const outcome o = collect(r, 20s);
  const expectation e = expect_for(req);
  EXPECT_TRUE(exited_with(o, 0)) << "status " << o.status;
  EXPECT_EQ(o.out, e.transcript);
  EXPECT_TRUE(d == e.d) << "d.out differs";
  EXPECT_TRUE(file("f.out") == e.f) << "f.out differs";
}

// f.out a FIFO whose reader goes away after 100,000 bytes (head -c): the write fails, the run
// says so, and d.out holds whole rows of samples that f.out's reader got too.
TEST_F(WriteFaultTest, FifoReaderGoesAway) {
  ASSERT_EQ(mkfifo(path("f.out").c_str(), 0644), 0);
  const int fifo = open(path("f.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  running r = start();
  answer(r, "20 20000 1 10 1\n");
  std::string got;
  ASSERT_TRUE(eventually([&] {
    char buf[4096];
    const ssize_t n = read(fifo, buf, std::min(sizeof buf, 100000 - got.size()));
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    return got.size() == 100000;
  }));
  close(fifo);
  const outcome o = collect(r);
  EXPECT_FALSE(WIFSIGNALED(o.status)) << "killed by signal " << WTERMSIG(o.status);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_NE(o.err.find("cannot write f.out: Broken pipe"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  const sweep_request req{20, 20000, 1, 10, 1};
  const std::string d = file("d.out");
  EXPECT_TRUE(d.empty() || d.back() == '\n') << "d.out ends in a torn row";
  EXPECT_LE(rows_in(d), rows_in(got));
  const reference_rows want = rows_with_printf(req, rows_in(got) + 1);
  EXPECT_TRUE(d == want.d.substr(0, d.size())) << "d.out is not the sweep's first rows";
  EXPECT_TRUE(got == want.f.substr(0, got.size())) << "f.out's reader got other rows";
}

// f.out a FIFO whose reader stopped reading: the run sleeps waiting for it, and an ending signal
// still ends it. One signal: the reader is given a while more, then its rows are given up; d.out
// is cut back to the rows f.out's reader was handed whole, and the message says how many more
// it was handed. A second signal acts at once, as without the hold.
TEST_F(WriteFaultTest, StalledReaderCannotKeepARunFromStopping) {
  for (const int signals : {1, 2}) {
    SCOPED_TRACE(std::to_string(signals) + " signals");
    unlink(path("f.out").c_str());
    unlink(path("d.out").c_str());
    ASSERT_EQ(mkfifo(path("f.out").c_str(), 0644), 0);
    const int fifo = open(path("f.out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    launch how;
    how.tag = std::to_string(signals);
    running r = start(how);
    answer(r, "20 20000 1 10 1\n");
    const int capacity = fcntl(fifo, F_GETPIPE_SZ);
    ASSERT_TRUE(eventually([&] {
      int pending = 0;
      return ioctl(fifo, FIONREAD, &pending) == 0 && pending >= capacity;
    }));
    ASSERT_TRUE(reaches_state(r.pid, 'S'));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(r.pid, SIGTERM), 0);
    if (signals == 2) {
      // Noted: the hold has put the signal's default action back (/proc/PID/status, SigCgt).
      ASSERT_TRUE(eventually([&] { return !catches(r.pid, SIGTERM); }));
      ASSERT_EQ(kill(r.pid, SIGTERM), 0);
    }
    const outcome o = collect(r, 20s);
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGTERM) << "status " << o.status;
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    const std::string got = read_until_closed(fifo);
    close(fifo);
    const sweep_request req{20, 20000, 1, 10, 1};
    const std::string d = file("d.out");
    if (signals == 2) {
      EXPECT_LT(took, 1500ms) << "the second signal did not act at once";
      continue;
    }
    EXPECT_GE(took, 1500ms) << "the reader was not given a while more";
    EXPECT_NE(o.err.find("f.out took no rows for 2 s after the run was told to stop; f.out's "
                         "reader was handed "),
              std::string::npos)
        << o.err;
    // d.out is whole rows, and the reader got those and more, the same samples.
    EXPECT_TRUE(d.empty() || d.back() == '\n') << "d.out ends in a torn row";
    EXPECT_LT(rows_in(d), rows_in(got));
    const reference_rows want = rows_with_printf(req, rows_in(got) + 1);
    EXPECT_TRUE(d == want.d.substr(0, d.size())) << "d.out is not the sweep's first rows";
    EXPECT_TRUE(got == want.f.substr(0, got.size())) << "f.out's reader got other rows";
    const std::string more = std::to_string(rows_in(got) - rows_in(d)) + " rows more than d.out";
    EXPECT_NE(o.err.find(more), std::string::npos) << o.err << " (" << more << ")";
  }
}

// Another program's name, which anyone may set to anything (prctl), is shown with every byte
// that is not printable escaped: a name of terminal controls cannot clear the screen or retitle
// the terminal of whoever runs the program.
TEST_F(NeighbourTest, HoldersNameIsShownEscaped) {
  struct name_case {
    const char* name;   // the holder's, as the system keeps it (15 bytes at most)
    const char* shown;  // as the refusal shows it
  };
  const name_case cases[] = {
      // Terminal controls: a title change, a bell, a line end, a screen cleared.
      {"\033]0;owned\a\n\033[2J", "\\033]0;owned\\007\\n\\033[2J"},
      // Bytes beyond ASCII (UTF-8), each as three octal digits.
      {"caf\xc3\xa9", "caf\\303\\251"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.shown);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      close(ready[0]);
      prctl(PR_SET_NAME, c.name);
      const int fd = open(path("d.out").c_str(), O_RDWR | O_CREAT, 0644);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    const outcome o = run("10 20 1 1 1\n");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_NE(o.err.find("(process " + std::to_string(holder) + ", " + c.shown + ")"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find_first_of("\033\a\xc3"), std::string::npos)
        << "a raw byte of the name reached the terminal";
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  }
}

// Standard output a pipe whose reader has gone: the transcript fails as it fails on a full
// device, and the sweep is still written in full; the run ends with status 1, naming it.
TEST_F(StreamTest, TranscriptToAPipeWithNoReader) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  launch how;
  how.out_fd = out[1];
  const outcome o = run("10 20 1 1 1\n", how);
  close(out[1]);
  EXPECT_FALSE(WIFSIGNALED(o.status)) << "killed by signal " << WTERMSIG(o.status);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.err, "tavrel: standard output: Broken pipe\n");
  expect_files({10, 20, 1, 1, 1});
}

// Memory runs out (ulimit -v): at every limit from too small to start up to enough, the run
// either succeeds, or is refused with a message before any file is touched, or cannot start;
// it never aborts, and never empties the files without writing them.
TEST_F(LimitTest, OutOfMemory) {
  if (sanitized) GTEST_SKIP() << "the sanitizers' reserved address space defeats any limit";
  bool refused_for_memory = false;
  for (rlim_t kib = 4096; kib <= 9216; kib += 64) {
    SCOPED_TRACE(std::to_string(kib) + " KiB of address space");
    earlier_rows();
    launch how;
    how.address_space = kib << 10;
    const outcome o = run("10 20 1 1 2\n", how);
    if (exited_with(o, 0)) {
      expect_files({10, 20, 1, 1, 2});
    } else if (exited_with(o, 1)) {
      EXPECT_NE(o.err.find("not enough memory"), std::string::npos) << o.err;
      expect_earlier_rows_kept();
      refused_for_memory = true;
    } else {
      // The loader could not map the libraries: nothing of the program ran.
      EXPECT_TRUE(exited_with(o, 127)) << "status " << o.status << " " << o.err;
      expect_earlier_rows_kept();
    }
  }
  EXPECT_TRUE(refused_for_memory) << "no limit reached the program's own allocation";
}

}  // namespace
}  // namespace program_test
