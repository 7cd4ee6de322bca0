// The program run with its answers piped in and no terminal: transcripts and files, answers of
// every kind, refusals, and what a run leaves when its streams, limits, disk or neighbours fail
// it.
#include <sys/mount.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>

#include "program_fixture.hpp"

namespace program_test {
namespace {

// The transcripts of both laws spelled out in full, as the user sees them, with the first rows.
TEST_F(ProgramTest, TranscriptsInFull) {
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
TEST_F(ProgramTest, MemoryDoesNotGrowWithTheSweep) {
  if (sanitized) GTEST_SKIP() << "the sanitizers' reserved address space defeats any limit";
  launch how;
  how.address_space = bounded;
  const outcome o = run("20 20000 1 10 1\n", how);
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
  // The files were emptied before the questions, as always: what the refusal spares is rows.
  EXPECT_NE(o.err.find("; no row was written"), std::string::npos) << o.err;
  EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) != 0);
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    EXPECT_TRUE(exists(path(name))) << name;
    EXPECT_EQ(file(name), "") << name;
  }
}

TEST_F(ProgramTest, FolderInTheWayOfAFile) {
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
TEST_F(ProgramTest, FullDeviceBehindADataFile) {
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
TEST_F(ProgramTest, AbusedDialogue) {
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
TEST_F(ProgramTest, ClosedStandardStreams) {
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
TEST_F(ProgramTest, TranscriptOnAFullDevice) {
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
TEST_F(ProgramTest, NonBlockingInputIsWaitedFor) {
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

// A read that fails (here: standard input is a folder) is named, and taken as the end of the
// input; the run goes on with zero answers and ends with status 1.
TEST_F(ProgramTest, FailingInputIsNamed) {
  launch how;
  how.input_is_a_folder = true;
  const outcome o = run("", how);
  EXPECT_NE(o.err.find("tavrel: standard input: Is a directory"), std::string::npos) << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.out, expect_for({}).transcript);
  expect_files({});
}

// Two names of one file (a link made by hand or by a script): rows of both kinds would mix in
// it. Refused before anything is emptied or written.
TEST_F(ProgramTest, TwoNamesOfOneFile) {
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
TEST_F(ProgramTest, StandardStreamIsOneOfTheFiles) {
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

// A program that reads d.out under a shared lock keeps the run from writing it: the refusal
// says what holds the file, and which process.
TEST_F(ProgramTest, FileLockedByAReader) {
  earlier_rows();
  const int reader = open(path("d.out").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(reader, F_SETLK, &lock), 0);
  const outcome o = run("10 20 1 1 1\n");
  close(reader);
  EXPECT_EQ(o.out, refused_at_once);
  EXPECT_NE(
      o.err.find("d.out is locked by another program (process " + std::to_string(getpid()) + ")"),
      std::string::npos)
      << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  expect_earlier_rows_kept();
}

// Another program cuts d.out in mid-sweep (truncate -s 0 d.out): the rows go on at its new end,
// with no hole of NUL bytes, and the run says what happened instead of its summary.
TEST_F(ProgramTest, FileCutDuringTheSweep) {
  running r = start();
  answer(r, "20 20000 1 30 1\n");
  ASSERT_TRUE(grows_past(path("f.out"), 16 << 20));
  ASSERT_EQ(truncate(path("d.out").c_str(), 0), 0);
  const outcome o = collect(r);
  EXPECT_NE(o.err.find("d.out was cut or written by another program during the run"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(file("d.out").find('\0'), std::string::npos) << "d.out holds NUL bytes";
}

// The working folder removed while the run waits at a question: the rows go into files that no
// name leads to any more, and the run says so instead of its summary.
TEST_F(ProgramTest, FolderRemovedAtAQuestion) {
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
TEST_F(ProgramTest, SecondRunInTheSameFolder) {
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
  EXPECT_NE(refused.err.find("d.out is being written by another run"), std::string::npos)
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

// A file size limit (ulimit -f): a sweep whose shortest rows cannot fit under it is refused
// before a row is written; one that passes and still meets it stops there with the file
// named, whole rows of the same samples in both files, and no summary.
TEST_F(ProgramTest, FileSizeLimit) {
  {
    SCOPED_TRACE("cannot fit");
    launch how;
    how.file_size = 4096;  // 321 rows of f.out take at least 4173 bytes
    const outcome o = run("10 20 1 1 2\n", how);
    EXPECT_NE(o.err.find("file size limit is 4096 bytes"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    EXPECT_EQ(file("d.out"), "");
    EXPECT_EQ(file("f.out"), "");
  }
  {
    SCOPED_TRACE("meets the limit midway");
    launch how;
    how.file_size = 512 << 10;  // f.out's 32,001 rows take about 1 MB, at least 416 KB
    const sweep_request req{20, 20000, 1, 0.1, 1};
    const outcome o = run("20 20000 1 0.1 1\n", how);
    EXPECT_FALSE(WIFSIGNALED(o.status)) << "killed by signal " << WTERMSIG(o.status);
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    EXPECT_NE(o.err.find("cannot write f.out: File too large"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    const std::string d = file("d.out"), f = file("f.out");
    expect_whole_rows_of_the_same_samples(req, d, f);
    EXPECT_GT(rows_in(d), 0u);
    EXPECT_LT(rows_in(d), 32001u);
  }
}

class StopDuringTheSweep : public ProgramTest, public testing::WithParamInterface<named_signal> {};

// A signal that ends the program while rows are written: it ends at a sample boundary, both
// files cut to whole rows of the same samples, and dies of that signal, as the shell expects.
TEST_P(StopDuringTheSweep, LeavesWholeRowsOfTheSameSamples) {
  const int sig = GetParam().sig;
  const sweep_request req{20, 20000, 1, 30, 1};  // 9.6 million samples, 460 MB: seconds
  running r = start();
  answer(r, "20 20000 1 30 1\n");
  ASSERT_TRUE(grows_past(path("f.out"), 16 << 20));
  ASSERT_EQ(kill(r.pid, sig), 0);
  const outcome o = collect(r, 20s);
  EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == sig) << "status " << o.status;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  const std::string d = file("d.out"), f = file("f.out");
  EXPECT_GT(rows_in(d), 100000u);
  expect_whole_rows_of_the_same_samples(req, d, f);
}

INSTANTIATE_TEST_SUITE_P(Program, StopDuringTheSweep, testing::ValuesIn(ending_signals()),
                         [](const auto& p) { return std::string(p.param.name); });

// Memory runs out (ulimit -v): at every limit from too small to start up to enough, the run
// either succeeds, or is refused with a message before any file is touched, or cannot start;
// it never aborts, and never empties the files without writing them.
TEST_F(ProgramTest, OutOfMemory) {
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

// A file system of 1 MiB, where the test may mount one (as root), at dir/small; the tests
// choose whether it is the working folder or the place a file is linked to.
class SmallDiskTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    small_ = dir_ + "/small";
    ASSERT_EQ(mkdir(small_.c_str(), 0755), 0);
    if (mount("tavrel-test", small_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      const std::string why =
          std::string("cannot mount a small file system here: ") + std::strerror(errno);
      if (in_ci()) FAIL() << why << "; CI runs as root and must check it";
      GTEST_SKIP() << why;
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(small_.c_str(), MNT_DETACH);
    ProgramTest::TearDown();
  }
  // The program runs on the small disk from now on.
  void work_on_the_small_disk() { run_dir_ = small_; }

  std::string small_;
  bool mounted_ = false;
};

// 320,001 rows take at least 21 bytes each: more than the disk holds, refused before a row.
TEST_F(SmallDiskTest, RefusesASweepThatCannotFit) {
  work_on_the_small_disk();
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_NE(o.err.find("not enough free space for d.out and f.out"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("320001 rows"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("6720021 bytes"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  for (const char* name : {"d.out", "a.out", "f.out"}) EXPECT_EQ(file(name), "") << name;
}

// The room that counts is where each file really lies: d.out thrown away into /dev/null and
// f.out linked onto a larger disk need none of the small working folder's.
TEST_F(SmallDiskTest, FilesLinkedElsewhereNeedNoRoomHere) {
  work_on_the_small_disk();
  ASSERT_EQ(symlink("/dev/null", path("d.out").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/f.out").c_str(), path("f.out").c_str()), 0);
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(exited_with(o, 0)) << "status " << o.status;
  EXPECT_TRUE(slurp(dir_ + "/f.out") == expect_for({20, 20000, 1, 1, 1}).f) << "f.out differs";
}

// ...and f.out linked onto the small disk from a large working folder is refused for its own
// file system's want of room, before a row, instead of filling that disk midway.
TEST_F(SmallDiskTest, FileLinkedOntoASmallDisk) {
  ASSERT_EQ(symlink((small_ + "/f.out").c_str(), path("f.out").c_str()), 0);
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_NE(o.err.find("not enough free space for f.out: the 320001 rows of the sweep need at "
                       "least 4160013 bytes"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(file("d.out"), "");
  EXPECT_EQ(file("f.out"), "");
}

// 32,001 rows pass the estimate but need about 1.5 MB: the disk fills mid-sweep. The run
// stops there, says which file and why, and leaves whole rows of the same samples behind.
TEST_F(SmallDiskTest, StopsWhenTheDiskFillsMidSweep) {
  work_on_the_small_disk();
  const outcome o = run("20 20000 1 0.1 1\n");
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_TRUE(o.err.find("cannot write d.out") != std::string::npos ||
              o.err.find("cannot write f.out") != std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  const std::string d = file("d.out"), f = file("f.out");
  expect_whole_rows_of_the_same_samples({20, 20000, 1, 0.1, 1}, d, f);
  EXPECT_GT(rows_in(d), 0u);
  EXPECT_LT(rows_in(d), 32001u);
}

}  // namespace
}  // namespace program_test
