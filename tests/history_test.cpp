// The history files, written in a fresh folder: the bytes of a whole sweep against the plain
// fprintf rows, and the faults of a file that cannot be made or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogue/fault_text.hpp"
#include "history/history.hpp"
#include "os/posix/posix.hpp"
#include "reference.hpp"
#include "sweep/sweep.hpp"
#include "test_support.hpp"

namespace {

// Each test runs in a folder of its own, removed afterwards.
class HistoryTest : public FolderTest {
 protected:
  HistoryTest() : FolderTest("history") {}
};

// The tests of a full disk write to /dev/full, which Linux and some other systems have (macOS
// has none).
bool has_dev_full() {
  return access("/dev/full", W_OK) == 0;
}

// The files, opened as the program opens them.
void open_files(history_files& h) {
  ASSERT_TRUE(reserve_history(h));
  ASSERT_TRUE(open_history(h));
}

// Whole sweeps, byte for byte: the log law over many blocks, a downward linear one with
// negative zeros, and the not-a-number rows of a zero duration.
TEST_F(HistoryTest, SameBytesAsFprintf) {
  const sweep_request requests[] = {
      {20, 20000, 1, 10, 1}, {20, 10, 3, 1, 2}, {10, 20, 1, 0, 2}, {10, 20, 1, 0, 1}};
  for (const sweep_request& req : requests) {
    SCOPED_TRACE("from " + std::to_string(req.start_freq) + " to " + std::to_string(req.end_freq) +
                 " type " + std::to_string(req.type));
    history_files h;
    open_files(h);
    ASSERT_TRUE(write_every_sample(h, req));
    ASSERT_TRUE(end_history(h));
    write_rows_with_fprintf(req, "d.ref", "f.ref");
    const std::string d = slurp("d.out");
    EXPECT_TRUE(d == slurp("d.ref")) << "d.out differs; its size " << d.size();
    const std::string f = slurp("f.out");
    EXPECT_TRUE(f == slurp("f.ref")) << "f.out differs; its size " << f.size();
    EXPECT_EQ(slurp("a.out"), "");
  }
}

TEST_F(HistoryTest, RowFormats) {
  history_files h;
  open_files(h);
  // A time longer than 16 bytes, negative, past 2^64 (the last): it leads both rows.
  const sweep_sample samples[] = {{0.003125, 0.195391, 10.03125, 10.015625},
                                  {1.0, -1e-9, NAN, -INFINITY},
                                  {-1e20, 0.5, 1234567.25, -0.0}};
  ASSERT_TRUE(write_samples(h, samples));
  ASSERT_TRUE(end_history(h));
  EXPECT_EQ(slurp("d.out"),
            "0.003125 0.195391\n1.000000 -0.000000\n"
            "-100000000000000000000.000000 0.500000\n");
  EXPECT_EQ(slurp("f.out"),
            "0.003125 10.031250 10.015625 \n1.000000 nan -inf \n"
            "-100000000000000000000.000000 1234567.250000 -0.000000 \n");
}

// The blocks filled with the longest rows there are, among short ones so that the blocks fill
// at every offset: each pair of blocks handed over holds the rows of the same samples, every
// pair but the last goes out only once one of its blocks is full, and together they are the
// rows printf makes. The blocks are taken as the program hands them to the system, through the
// OS files' seam. A row written past a block's end is the sanitizer build's to catch: each
// block is exactly row_block bytes of its own allocation, and what was handed over cannot show
// bytes that went past it.
TEST(HistoryBlocks, LongestRowsFillTheBlocksAndNoMore) {
  const double longest = -std::numeric_limits<double>::max();  // 317 characters
  std::vector<sweep_sample> samples;
  for (int k = 0; k < 12000 * static_cast<int>(row_block >> 20); ++k) {
    samples.push_back({longest, k % 3 == 0 ? 0.5 : longest, k % 7 == 0 ? 2.0 : longest,
                       k % 5 == 0 ? 1.0 : longest});
  }
  std::string d_rows, f_rows;
  for (const sweep_sample& s : samples) append_rows_with_printf(s, d_rows, f_rows);

  const auto h = std::make_unique<history_files>();
  ASSERT_TRUE(reserve_history(*h));
  std::string d_out, f_out;
  int blocks = 0;
  {
    handed_over_rows kept(*h, true);
    ASSERT_TRUE(write_samples(*h, samples));
    ASSERT_TRUE(hand_over_rows(*h));
    for (const handed_over_rows::pair& p : kept.pairs) {
      if (&p != &kept.pairs.back()) {
        EXPECT_GT(std::max(p.d.size(), p.f.size()) + row_max, row_block)
            << "block pair " << blocks << " went out with room for another row";
      }
      EXPECT_EQ(rows_in(p.d), rows_in(p.f)) << "block pair " << blocks;
      d_out += p.d;
      f_out += p.f;
      ++blocks;
    }
  }
  EXPECT_GT(blocks, 5);
  EXPECT_TRUE(d_out == d_rows) << "d rows differ; " << d_out.size() << " bytes against "
                               << d_rows.size();
  EXPECT_TRUE(f_out == f_rows) << "f rows differ; " << f_out.size() << " bytes against "
                               << f_rows.size();
}

TEST_F(HistoryTest, ExistingFilesAreEmptied) {
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    std::ofstream(name) << "old rows\n";
  }
  history_files h;
  open_files(h);
  ASSERT_TRUE(end_history(h));
  for (const char* name : {"d.out", "a.out", "f.out"}) EXPECT_EQ(slurp(name), "") << name;
}

TEST_F(HistoryTest, FolderInTheWay) {
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(mkdir(name, 0755), 0);
    history_files h;
    ASSERT_TRUE(reserve_history(h));
    EXPECT_FALSE(open_history(h));
    EXPECT_STREQ(h.fault.name, name);
    EXPECT_EQ(h.fault.kind, fault_kind::opening);
    EXPECT_EQ(h.fault.err, EISDIR);
    EXPECT_FALSE(h.d.is_open());
    EXPECT_FALSE(h.f.is_open());
    ASSERT_EQ(rmdir(name), 0);
  }
}

// A full device behind a data file: the fault is seen at the first block written, named, and
// nothing more is written.
TEST_F(HistoryTest, FullDevice) {
  if (!has_dev_full()) return cannot_run("this system has no /dev/full");
  for (const char* name : {"d.out", "f.out"}) {
    SCOPED_TRACE(name);
    unlink(name);  // a real file left by the round before
    ASSERT_EQ(symlink("/dev/full", name), 0);
    history_files h;
    open_files(h);
    EXPECT_FALSE(write_every_sample(h, {20, 20000, 1, 1, 1}));
    EXPECT_STREQ(h.fault.name, name);
    EXPECT_EQ(h.fault.kind, fault_kind::writing);
    EXPECT_EQ(h.fault.err, ENOSPC);
    const sweep_sample one[1] = {};
    EXPECT_FALSE(write_samples(h, one));
    EXPECT_FALSE(end_history(h));
    // The other data file holds no sample that this one lacks.
    EXPECT_EQ(slurp(std::string(name) == "d.out" ? "f.out" : "d.out"), "");
    ASSERT_EQ(unlink(name), 0);
  }
}

// A sweep too short to fill a block fails no earlier than the close, which says so, and the
// other data file is cut back to the same (no) samples.
TEST_F(HistoryTest, FullDeviceSeenAtTheClose) {
  if (!has_dev_full()) return cannot_run("this system has no /dev/full");
  ASSERT_EQ(symlink("/dev/full", "f.out"), 0);
  history_files h;
  open_files(h);
  ASSERT_TRUE(write_every_sample(h, {10, 20, 1, 1, 2}));
  EXPECT_FALSE(end_history(h));
  EXPECT_STREQ(h.fault.name, "f.out");
  EXPECT_EQ(h.fault.err, ENOSPC);
  EXPECT_EQ(slurp("d.out"), "");
}

// ---- Faults put in through the OS files' seam

// A fault put in through the seam: the nth call of one kind (counted from 1 since the files were
// opened) comes short or fails, and perhaps a second one, the then_nth call of another kind.
// Writes alternate between d.out and f.out, a block of each at a time: write 1 is d.out's first
// block, 2 f.out's, 3 d.out's second. Emptying goes d.out, a.out, f.out; so does closing; the
// truncates after the three emptyings cut the files back.
struct seam_fault {
  enum call_kind { write, reserve, truncate, close } call;
  int nth;
  enum effect_kind { short_once, short_then_fail, fail } effect = fail;
  int err = EIO;
  call_kind then_call = close;
  int then_nth = 0;
  int then_err = EIO;
};

const seam_fault* seam_now = nullptr;
int seam_calls[4] = {0, 0, 0, 0};

// Whether the current call of this kind is the one the fault names (1), or the one after it (2),
// or the one its second fault names (3).
int seam_turn(seam_fault::call_kind call) {
  if (seam_now == nullptr) return 0;
  const int n = ++seam_calls[call];
  if (seam_now->call == call) return n == seam_now->nth ? 1 : n == seam_now->nth + 1 ? 2 : 0;
  return seam_now->then_call == call && n == seam_now->then_nth ? 3 : 0;
}

// The call fails as the turn says: true, with errno set, when it must.
bool seam_fails(int turn) {
  if (turn == 1 && seam_now->effect == seam_fault::fail) {
    errno = seam_now->err;
    return true;
  }
  if (turn == 2 && seam_now->effect == seam_fault::short_then_fail) {
    errno = seam_now->err;
    return true;
  }
  if (turn == 3) {
    errno = seam_now->then_err;
    return true;
  }
  return false;
}

long seam_write(os_file& file, const char* bytes, std::size_t n) {
  const int turn = seam_turn(seam_fault::write);
  if (seam_fails(turn)) return -1;
  if (turn == 1) return os_system_calls().write(file, bytes, n / 2);
  return os_system_calls().write(file, bytes, n);
}

int seam_reserve(os_file& file, std::size_t n) {
  if (seam_fails(seam_turn(seam_fault::reserve))) return -1;
  return os_system_calls().reserve(file, n);
}

int seam_truncate(os_file& file, std::uint64_t length) {
  if (seam_fails(seam_turn(seam_fault::truncate))) return -1;
  return os_system_calls().truncate(file, length);
}

int seam_close(os_file& file) {
  if (seam_fails(seam_turn(seam_fault::close))) {
    const int err = errno;
    os_system_calls().close(file);  // closed all the same, as the system does
    errno = err;
    return -1;
  }
  return os_system_calls().close(file);
}

// The request the seam tests sweep: dozens of block pairs (320,001 rows at 1 MiB blocks).
// As many block pairs whatever the block size: the cases count writes and pairs.
constexpr double block_mib = static_cast<double>(row_block >> 20);
constexpr sweep_request seam_request{20, 20000, 1, block_mib, 1};

// One table of cases per outcome: each row names its fault (Case::fault) and what must come of
// it; the fixture puts the fault in through the seam, in a folder whose files hold old rows.
template <class Case>
class SeamTest : public HistoryTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    seam_now = &this->GetParam().fault;
    for (int& n : seam_calls) n = 0;
    os_calls() = os_system_calls();
    os_calls().write = seam_write;
    os_calls().reserve = seam_reserve;
    os_calls().truncate = seam_truncate;
    os_calls().close = seam_close;
    for (const char* name : {"d.out", "a.out", "f.out"}) std::ofstream(name) << "old rows\n";
    ASSERT_TRUE(reserve_history(h_));
  }
  void TearDown() override {
    os_calls() = os_system_calls();
    seam_now = nullptr;
    HistoryTest::TearDown();
  }

  // Opens the files, writes the sweep and ends the files: whether the end reported success.
  bool sweep() {
    EXPECT_TRUE(open_history(h_));
    write_every_sample(h_, seam_request);
    const bool ended = end_history(h_);
    EXPECT_FALSE(h_.d.is_open() || h_.a.is_open() || h_.f.is_open());
    return ended;
  }

  // The fault the files name.
  void expect_fault(const char* name, int err, fault_kind kind = fault_kind::writing) {
    EXPECT_STREQ(h_.fault.name, name);
    EXPECT_EQ(h_.fault.kind, kind);
    EXPECT_EQ(h_.fault.err, err);
  }

  history_files h_;
};

template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& p) {
  return p.param.name;
}

// ---- Faults the sweep survives: written whole all the same

struct survived_case {
  const char* name;
  seam_fault fault;
};

void PrintTo(const survived_case& c, std::ostream* os) {
  *os << c.name;
}

using FaultSurvived = SeamTest<survived_case>;

TEST_P(FaultSurvived, SweepWrittenWhole) {
  EXPECT_TRUE(sweep());
  EXPECT_EQ(h_.fault.name, nullptr);
  const reference_rows want = rows_with_printf(seam_request);
  EXPECT_TRUE(slurp("d.out") == want.d) << "d.out differs";
  EXPECT_TRUE(slurp("f.out") == want.f) << "f.out differs";
}

INSTANTIATE_TEST_SUITE_P(
    Seam, FaultSurvived,
    testing::Values(
        survived_case{
            .name = "short_write",
            .fault = {.call = seam_fault::write, .nth = 1, .effect = seam_fault::short_once}},
        survived_case{.name = "interrupted_write",
                      .fault = {.call = seam_fault::write, .nth = 2, .err = EINTR}},
        // A file system without reservations is written unreserved.
        survived_case{.name = "no_reservations",
                      .fault = {.call = seam_fault::reserve, .nth = 1, .err = EOPNOTSUPP}},
        survived_case{.name = "closing_interrupted",
                      .fault = {.call = seam_fault::close, .nth = 1, .err = EINTR}}),
    case_name<survived_case>);

// ---- A write or a reservation fails: both files end at the same sample

struct even_case {
  const char* name;
  seam_fault fault;
  const char* fault_on;  // the file the fault names
  std::size_t pairs;     // block pairs the files keep
};

void PrintTo(const even_case& c, std::ostream* os) {
  *os << c.name;
}

using WriteFails = SeamTest<even_case>;

TEST_P(WriteFails, BothFilesEndAtTheSameSample) {
  const even_case& c = GetParam();
  EXPECT_FALSE(sweep());
  expect_fault(c.fault_on, c.fault.err);
  EXPECT_EQ(h_.fault.uneven.name, nullptr);
  const std::string d = slurp("d.out"), f = slurp("f.out");
  const auto rows = rows_in(d);
  ASSERT_EQ(rows, rows_in(f)) << "the files end at different samples";
  const reference_rows want = rows_with_printf(seam_request, rows);
  EXPECT_TRUE(d == want.d) << "d.out is not the sweep's first rows";
  EXPECT_TRUE(f == want.f) << "f.out is not the sweep's first rows";
  // A pair of blocks is handed over when f.out's, the fuller at this amplitude, is nearly full.
  EXPECT_GE(f.size(), c.pairs * (row_block - row_max)) << rows << " rows";
  EXPECT_LE(f.size(), c.pairs * row_block) << rows << " rows";
  // No room reserved is left behind past a file's end (where the file system reserves at all).
  for (const char* name : {"d.out", "f.out"}) {
    struct stat st {};
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_LE(st.st_blocks * 512, st.st_size + 65536) << name << " keeps room past its end";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seam, WriteFails,
    testing::Values(even_case{.name = "full_at_first_d",
                              .fault = {.call = seam_fault::write, .nth = 1, .err = ENOSPC},
                              .fault_on = "d.out",
                              .pairs = 0},
                    even_case{.name = "io_error_at_first_f",
                              .fault = {.call = seam_fault::write, .nth = 2, .err = EIO},
                              .fault_on = "f.out",
                              .pairs = 0},
                    even_case{.name = "full_at_second_d",
                              .fault = {.call = seam_fault::write, .nth = 3, .err = ENOSPC},
                              .fault_on = "d.out",
                              .pairs = 1},
                    even_case{.name = "short_then_full_d",
                              .fault = {.call = seam_fault::write,
                                        .nth = 3,
                                        .effect = seam_fault::short_then_fail,
                                        .err = ENOSPC},
                              .fault_on = "d.out",
                              .pairs = 1},
                    even_case{.name = "short_then_io_error_f",
                              .fault = {.call = seam_fault::write,
                                        .nth = 6,
                                        .effect = seam_fault::short_then_fail,
                                        .err = EIO},
                              .fault_on = "f.out",
                              .pairs = 2},
                    even_case{.name = "would_block_f",
                              .fault = {.call = seam_fault::write, .nth = 4, .err = EAGAIN},
                              .fault_on = "f.out",
                              .pairs = 1},
                    even_case{.name = "broken_pipe_f",
                              .fault = {.call = seam_fault::write, .nth = 8, .err = EPIPE},
                              .fault_on = "f.out",
                              .pairs = 3},
                    // Room reserved for both blocks before either is written: a full disk or a
                    // quota met there leaves both files even, with nothing to cut.
                    even_case{.name = "full_reserving_first_d",
                              .fault = {.call = seam_fault::reserve, .nth = 1, .err = ENOSPC},
                              .fault_on = "d.out",
                              .pairs = 0},
                    even_case{.name = "quota_reserving_second_f",
                              .fault = {.call = seam_fault::reserve, .nth = 4, .err = EDQUOT},
                              .fault_on = "f.out",
                              .pairs = 1},
                    // Two faults in one run: the first is the one named.
                    even_case{.name = "full_d_then_closing_f_fails",
                              .fault = {.call = seam_fault::write,
                                        .nth = 3,
                                        .err = ENOSPC,
                                        .then_call = seam_fault::close,
                                        .then_nth = 3},
                              .fault_on = "d.out",
                              .pairs = 1}),
    case_name<even_case>);

// ---- A write fails and the other file cannot be cut back

struct uneven_case {
  const char* name;
  seam_fault fault;
  const char* fault_on;  // the file the fault names
  const char* ahead;     // the file left ahead, as it could not be cut back
};

void PrintTo(const uneven_case& c, std::ostream* os) {
  *os << c.name;
}

using CutBackFails = SeamTest<uneven_case>;

// The file that could not be cut back (a quota, a disk turned read-only) holds its whole rows
// of the block that went out, and the fault says how many and whether a torn row follows them;
// the other is even.
TEST_P(CutBackFails, FaultSaysHowFarAhead) {
  const uneven_case& c = GetParam();
  EXPECT_FALSE(sweep());
  expect_fault(c.fault_on, c.fault.err);
  const std::string d = slurp("d.out"), f = slurp("f.out");
  const uneven_files& u = h_.fault.uneven;
  ASSERT_STREQ(u.name, c.ahead);
  const std::string& longer = std::string(c.ahead) == "d.out" ? d : f;
  const std::string& shorter = std::string(c.ahead) == "d.out" ? f : d;
  const auto even = rows_in(shorter);
  EXPECT_EQ(u.rows, even);
  EXPECT_EQ(u.err, c.fault.then_err);
  EXPECT_FALSE(u.reader);
  EXPECT_EQ(u.rows + u.more, rows_in(longer));
  EXPECT_GT(u.more, 0u);
  EXPECT_EQ(u.torn, longer.back() != '\n');
  const reference_rows want = rows_with_printf(seam_request, even + u.more);
  const std::string& want_longer = std::string(c.ahead) == "d.out" ? want.d : want.f;
  EXPECT_TRUE(longer.compare(0, want_longer.size(), want_longer) == 0) << c.ahead << "'s rows";
}

INSTANTIATE_TEST_SUITE_P(Seam, CutBackFails,
                         testing::Values(uneven_case{.name = "io_error_f_then_cut_of_d_fails",
                                                     .fault = {.call = seam_fault::write,
                                                               .nth = 4,
                                                               .err = EIO,
                                                               .then_call = seam_fault::truncate,
                                                               .then_nth = 4,
                                                               .then_err = EROFS},
                                                     .fault_on = "f.out",
                                                     .ahead = "d.out"},
                                         uneven_case{
                                             .name = "short_then_full_d_cut_fails",
                                             .fault = {.call = seam_fault::write,
                                                       .nth = 3,
                                                       .effect = seam_fault::short_then_fail,
                                                       .err = ENOSPC,
                                                       .then_call = seam_fault::truncate,
                                                       .then_nth = 4,
                                                       .then_err = EDQUOT},
                                             .fault_on = "d.out",
                                             .ahead = "d.out"}),
                         case_name<uneven_case>);

// ---- A file fails at its close: every row was written, and the close is named

struct closing_case {
  const char* name;
  seam_fault fault;
  const char* fault_on;
};

void PrintTo(const closing_case& c, std::ostream* os) {
  *os << c.name;
}

using CloseFails = SeamTest<closing_case>;

TEST_P(CloseFails, EveryRowWrittenAndTheCloseNamed) {
  const closing_case& c = GetParam();
  EXPECT_FALSE(sweep());
  expect_fault(c.fault_on, c.fault.err);
  // A data file that failed at its close can no longer be asked what it holds.
  EXPECT_STREQ(h_.fault.held.unknown, c.fault_on);
  const reference_rows want = rows_with_printf(seam_request);
  EXPECT_TRUE(slurp("d.out") == want.d && slurp("f.out") == want.f) << "the files are not complete";
}

INSTANTIATE_TEST_SUITE_P(
    Seam, CloseFails,
    testing::Values(closing_case{.name = "closing_f_fails",
                                 .fault = {.call = seam_fault::close, .nth = 3, .err = EIO},
                                 .fault_on = "f.out"},
                    closing_case{.name = "closing_d_fails",
                                 .fault = {.call = seam_fault::close, .nth = 1, .err = EIO},
                                 .fault_on = "d.out"}),
    case_name<closing_case>);

// ---- Emptying fails: the files emptied before it stay empty, the rest keep their rows

struct emptying_case {
  const char* name;
  seam_fault fault;
  const char* fault_on;
};

void PrintTo(const emptying_case& c, std::ostream* os) {
  *os << c.name;
}

using EmptyingFails = SeamTest<emptying_case>;

TEST_P(EmptyingFails, EarlierFilesEmptiedTheRestKept) {
  const emptying_case& c = GetParam();
  EXPECT_FALSE(open_history(h_));
  expect_fault(c.fault_on, c.fault.err, fault_kind::emptying);
  bool before = true;
  for (const char* name : {"d.out", "a.out", "f.out"}) {
    if (std::string(name) == c.fault_on) before = false;
    EXPECT_EQ(slurp(name), before ? "" : "old rows\n") << name;
  }
  EXPECT_FALSE(h_.d.is_open() || h_.a.is_open() || h_.f.is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Seam, EmptyingFails,
    testing::Values(emptying_case{.name = "emptying_d_fails",
                                  .fault = {.call = seam_fault::truncate, .nth = 1, .err = EIO},
                                  .fault_on = "d.out"},
                    emptying_case{.name = "emptying_a_fails",
                                  .fault = {.call = seam_fault::truncate, .nth = 2, .err = EACCES},
                                  .fault_on = "a.out"}),
    case_name<emptying_case>);

// ---- The pools of btrfs file systems

// A btrfs pool's id is told from a device number (every other file system's pool) by its top
// bit, whatever the two halves of its fsid are.
TEST(BtrfsPool, NeverADeviceNumber) {
  struct pool_case {
    std::uint64_t low, high, pool;
  };
  const pool_case cases[] = {
      // The halves' XOR with its top bit clear, as half of all fsids have it: makedev(8, 3).
      {.low = 0x1234567890abcdefu, .high = 0x1234567890abc5ecu, .pool = 0x8000000000000803u},
      {.low = 0, .high = 0, .pool = 0x8000000000000000u},
      // With its top bit set already, it stays.
      {.low = 0x8000000000000001u, .high = 0, .pool = 0x8000000000000001u},
      {.low = 0xffffffffffffffffu, .high = 0x7fffffffffffffffu, .pool = 0x8000000000000000u},
  };
  for (const pool_case& c : cases) {
    unsigned char fsid[16];
    std::memcpy(fsid, &c.low, 8);
    std::memcpy(fsid + 8, &c.high, 8);
    EXPECT_EQ(os_posix::pool_of_fsid(fsid), c.pool) << std::hex << c.low << " " << c.high;
  }
}

// Two file systems are one room only where they draw on one pool, or their figures agree to the
// byte: the same size alone (two disks of one model) is two rooms, and summing them would
// refuse sweeps that fit.
TEST(Room, SameOnlyForOnePoolOrTheSameFigures) {
  struct room_case {
    os_space a, b;
    bool same;
  };
  const room_case cases[] = {
      {.a = {.free = 5, .total = 100, .pool = 1},
       .b = {.free = 5, .total = 100, .pool = 1},
       .same = true},
      {.a = {.free = 5, .total = 100, .pool = 1},
       .b = {.free = 70, .total = 900, .pool = 1},
       .same = true},
      {.a = {.free = 5, .total = 100, .pool = 1},
       .b = {.free = 5, .total = 100, .pool = 2},
       .same = true},
      {.a = {.free = 5, .total = 100, .pool = 1},
       .b = {.free = 6, .total = 100, .pool = 2},
       .same = false},
      {.a = {.free = 5, .total = 100, .pool = 1},
       .b = {.free = 5, .total = 101, .pool = 2},
       .same = false},
  };
  for (const room_case& c : cases) {
    EXPECT_EQ(os_same_room(c.a, c.b), c.same)
        << c.a.free << "/" << c.a.total << " in " << c.a.pool << ", " << c.b.free << "/"
        << c.b.total << " in " << c.b.pool;
  }
}

// ---- A system that keeps less than it took

// A network file system acknowledges a write before its server has stored it, and tells of the
// failure later. Here the nth write of the sweep is taken whole but only its first half is
// kept; what becomes of the file's later writes is the case's, and the run must end with both
// files cut to the rows both hold as written, never lengthened, and say so.
struct lost_case {
  const char* name;
  int lossy;  // the write taken whole, half of it kept (1 is d.out's first block, 2 f.out's)
  int fails;  // the write that then fails with EIO, or 0: none (the loss is told when the
              // files are flushed at the end)
  enum after_kind {
    lost,      // the file's later writes are taken and lost too: it holds a prefix
    appended,  // they land after the half kept (an append on the server): rows of later
               // samples where the lost ones belong
    in_place,  // they land where the run counts them, after a hole of NUL bytes
    altered,   // the write is kept whole, but one digit of its first row's last number is
               // another: the row's time and fields are right, its bytes are not the run's
  } after;
  // What the run must say the system kept against what it took.
  held_rows::found_kind found = held_rows::found_kind::fewer;
  int read_err = 0;                // a read back fails with it: ENOTCONN, the file system no longer
                                   // answers; EACCES, a file the run may write but not read
  bool stores_part = false;        // the write that fails stores the first half of its bytes first
  bool length_as_written = false;  // the system gives each file's length as the run wrote it
  bool hole_unseen = false;        // a hole no read could find stays within the rows cut to
  int fail_err = EIO;              // what the failing write says
  bool silent = false;             // no flush tells of the loss: the system never says a word
  int cut_err = 0;                 // every cut of f.out in the sweep fails with it
  const char* says = nullptr;      // what the message must say, where the case says more
  // What the run must make of it: the files read back and cut to the rows both hold as made,
  // their contents not known, or cut back to the rows handed over whole, unchecked.
  enum outcome_kind { recounted, unknown, unchecked } outcome = recounted;
};

const lost_case* lost_now = nullptr;
const os_file* lossy_file = nullptr;
int lost_writes = 0;
bool loss_told = false;
const os_file* f_written = nullptr;  // f.out, once written

// Only a regular file's writes are counted: a FIFO's come in as many parts as its reader takes.
long lossy_write(os_file& file, const char* bytes, std::size_t n) {
  if (file.kind != os_file_kind::regular) return os_system_calls().write(file, bytes, n);
  const int k = ++lost_writes;
  if (k == 2) f_written = &file;
  if (k == lost_now->fails) {
    if (lost_now->stores_part) os_system_calls().write(file, bytes, n / 2);
    errno = lost_now->fail_err;
    return -1;
  }
  if (k == lost_now->lossy && lost_now->after == lost_case::altered) {
    lossy_file = &file;
    std::string altered(bytes, n);
    std::size_t at = altered.find('\n');
    while (altered[at] < '0' || altered[at] > '9') --at;  // the last number's last digit
    altered[at] = altered[at] == '9' ? '8' : '9';
    return os_system_calls().write(file, altered.data(), n);
  }
  if (k == lost_now->lossy) {
    lossy_file = &file;
    if (os_system_calls().write(file, bytes, n / 2) < 0) return -1;
    if (lost_now->after == lost_case::in_place) os_system_calls().truncate(file, file.end + n);
    return static_cast<long>(n);
  }
  if (&file == lossy_file && lost_now->after == lost_case::lost) return static_cast<long>(n);
  return os_system_calls().write(file, bytes, n);
}

long unanswered_read(os_file&, std::uint64_t, char*, std::size_t) {
  errno = lost_now->read_err;
  return -1;
}

// The length as the run wrote it, whatever the file holds: as a client's attribute cache says.
int length_as_written(os_file& file, std::uint64_t& bytes) {
  bytes = file.end;
  return 0;
}

// The loss is told once, at the first flush after it, as a network file system tells it.
int telling_flush(os_file& file) {
  if (lossy_file != nullptr && !loss_told && !lost_now->silent) {
    loss_told = true;
    errno = EIO;
    return -1;
  }
  return os_system_calls().flush(file);
}

// Every cut of f.out (the file of the second write) is refused once the sweep has begun: a disk
// turned read-only, or a file marked append-only meanwhile.
int refused_cut(os_file& file, std::uint64_t length) {
  if (&file == f_written) {
    errno = lost_now->cut_err;
    return -1;
  }
  return os_system_calls().truncate(file, length);
}

void PrintTo(const lost_case& c, std::ostream* os) {
  *os << c.name;
}

// The case's losses put in through the seam while it lives, the system's calls put back after.
struct losses_put_in {
  explicit losses_put_in(const lost_case& c) {
    lost_now = &c;
    lossy_file = nullptr;
    lost_writes = 0;
    loss_told = false;
    f_written = nullptr;
    os_calls() = os_system_calls();
    os_calls().write = lossy_write;
    os_calls().flush = telling_flush;
    if (c.read_err != 0) os_calls().read_back = unanswered_read;
    if (c.length_as_written) os_calls().stored_length = length_as_written;
    if (c.cut_err != 0) os_calls().truncate = refused_cut;
  }
  ~losses_put_in() {
    os_calls() = os_system_calls();
    lost_now = nullptr;
  }
  losses_put_in(const losses_put_in&) = delete;
  losses_put_in& operator=(const losses_put_in&) = delete;
};

class LostWritesTest : public HistoryTest, public testing::WithParamInterface<lost_case> {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    losses_.emplace(GetParam());
  }
  void TearDown() override {
    losses_.reset();
    HistoryTest::TearDown();
  }

 private:
  std::optional<losses_put_in> losses_;
};

TEST_P(LostWritesTest, FilesCutToTheRowsBothHoldAsWritten) {
  const lost_case& c = GetParam();
  const sweep_request req = seam_request;  // 320,001 rows at 1 MiB blocks: dozens of pairs
  history_files h;
  open_files(h);
  write_every_sample(h, req);
  EXPECT_FALSE(end_history(h));
  EXPECT_EQ(h.fault.kind, c.silent ? fault_kind::kept_other : fault_kind::writing)
      << "the loss taken for another program's doing";
  EXPECT_EQ(h.fault.err, c.fails != 0 ? c.fail_err : EIO);
  EXPECT_EQ(h.fault.touched.name, nullptr) << "another program blamed";
  const std::string said = file_fault(h.fault);
  if (c.says != nullptr) {
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  const std::string d = slurp("d.out"), f = slurp("f.out");
  if (!c.hole_unseen) {
    EXPECT_EQ(d.find('\0'), std::string::npos) << "d.out holds NUL bytes";
    EXPECT_EQ(f.find('\0'), std::string::npos) << "f.out holds NUL bytes";
  }
  if (c.outcome == lost_case::unknown) {
    EXPECT_NE(h.fault.held.unknown, nullptr) << "counts given of files that cannot be read";
    EXPECT_EQ(h.fault.held.unknown_err, c.read_err);
    return;
  }
  EXPECT_EQ(h.fault.held.unknown, nullptr);
  EXPECT_EQ(static_cast<int>(h.fault.held.found), static_cast<int>(c.found))
      << "fewer 1, more 2, other 3";
  if (c.outcome == lost_case::unchecked) {
    // What needs no read is done: both cut back to the rows handed over whole, and said so.
    EXPECT_STREQ(h.fault.held.unchecked, "d.out");
    EXPECT_EQ(h.fault.held.unchecked_err, c.read_err);
    EXPECT_FALSE(h.fault.held.recounted);
  } else {
    EXPECT_EQ(h.fault.held.unchecked, nullptr);
    ASSERT_TRUE(h.fault.held.recounted);
  }
  EXPECT_GT(h.fault.held.rows, 0u);
  const reference_rows want = rows_with_printf(req, h.fault.held.rows);
  if (c.cut_err != 0) {
    // The file that could not be cut holds the rows both hold and more: said, and not said cut.
    EXPECT_EQ(said.find("were read back and cut"), std::string::npos) << said;
    EXPECT_STREQ(h.fault.uneven.name, "f.out");
    EXPECT_EQ(h.fault.uneven.err, c.cut_err);
    EXPECT_NE(said.find(std::string(" rows: ") + std::strerror(c.cut_err) + ", and holds "),
              std::string::npos)
        << said;
    EXPECT_TRUE(d == want.d) << "d.out is not the sweep's first rows";
    EXPECT_TRUE(f.compare(0, want.f.size(), want.f) == 0) << "f.out does not begin with them";
    return;
  }
  if (c.hole_unseen) {
    // Cut to the bytes of the rows both were handed whole; the hole within is what no read
    // could check, as the message says.
    EXPECT_EQ(d.size(), want.d.size()) << "d.out is not cut to the rows handed over whole";
    EXPECT_NE(d.find('\0'), std::string::npos) << "the case put in no hole";
    EXPECT_TRUE(f == want.f) << "f.out is not the sweep's first rows";
    return;
  }
  EXPECT_EQ(rows_in(d), h.fault.held.rows);
  EXPECT_EQ(rows_in(f), h.fault.held.rows);
  EXPECT_TRUE(d == want.d) << "d.out is not the sweep's first rows";
  EXPECT_TRUE(f == want.f) << "f.out is not the sweep's first rows";
}

// Write 1 is d.out's first block, 2 f.out's, 3 d.out's second.
INSTANTIATE_TEST_SUITE_P(
    Lost, LostWritesTest,
    testing::Values(
        lost_case{.name = "d_keeps_a_prefix_then_f_fails",
                  .lossy = 5,
                  .fails = 8,
                  .after = lost_case::lost},
        lost_case{.name = "f_keeps_a_prefix_then_d_fails",
                  .lossy = 4,
                  .fails = 7,
                  .after = lost_case::lost},
        lost_case{
            .name = "d_later_rows_appended", .lossy = 3, .fails = 8, .after = lost_case::appended},
        lost_case{
            .name = "f_later_rows_appended", .lossy = 4, .fails = 9, .after = lost_case::appended},
        lost_case{.name = "d_hole_then_f_fails",
                  .lossy = 5,
                  .fails = 10,
                  .after = lost_case::in_place,
                  .found = held_rows::found_kind::other},
        // Nothing lost; the failed write stored part of its block all the same.
        lost_case{.name = "f_stores_part_of_the_failed_write",
                  .lossy = 0,
                  .fails = 8,
                  .after = lost_case::lost,
                  .found = held_rows::found_kind::more,
                  .stores_part = true},
        lost_case{
            .name = "f_prefix_told_at_the_end", .lossy = 10, .fails = 0, .after = lost_case::lost},
        // No write, flush or close reports the loss: found at the end all the same, and not
        // blamed on another program.
        lost_case{.name = "f_prefix_never_told",
                  .lossy = 10,
                  .fails = 0,
                  .after = lost_case::lost,
                  .silent = true,
                  .says = "f.out was found other than the run wrote it, though its file system "
                          "reported no error; the file system kept fewer bytes than it took, and "
                          "d.out and f.out were read back and cut to the "},
        // The failed write is not EIO: the loss is still read back, not cut back past what d.out
        // holds.
        lost_case{.name = "d_prefix_then_f_full",
                  .lossy = 5,
                  .fails = 8,
                  .after = lost_case::lost,
                  .fail_err = ENOSPC,
                  .says = "cannot write f.out: No space left on device; the file system kept "
                          "fewer bytes than it took, and d.out and f.out were read back and cut "
                          "to the "},
        // The recount's cut of f.out is refused: not said to be cut, but how far it runs ahead.
        lost_case{.name = "d_prefix_then_f_cut_refused",
                  .lossy = 5,
                  .fails = 8,
                  .after = lost_case::lost,
                  .cut_err = EROFS,
                  .says = "; the file system kept fewer bytes than it took; f.out could not be "
                          "cut back to d.out's "},
        // The failed write stored part of its block, and f.out's cut is refused: f.out holds
        // what it held, told with the cut's own reason.
        lost_case{.name = "f_part_stored_then_cut_refused",
                  .lossy = 0,
                  .fails = 8,
                  .after = lost_case::lost,
                  .found = held_rows::found_kind::more,
                  .stores_part = true,
                  .cut_err = EPERM,
                  .says = "; the file system kept more bytes than it took; f.out could not be cut "
                          "back to d.out's "},
        lost_case{.name = "d_prefix_and_no_answer",
                  .lossy = 5,
                  .fails = 8,
                  .after = lost_case::lost,
                  .read_err = ENOTCONN,
                  .outcome = lost_case::unknown},
        // A row whose time and fields are right and whose value is not is no row of the run.
        lost_case{.name = "d_row_altered_then_f_fails",
                  .lossy = 5,
                  .fails = 10,
                  .after = lost_case::altered,
                  .found = held_rows::found_kind::other},
        lost_case{.name = "f_row_altered_then_d_fails",
                  .lossy = 4,
                  .fails = 9,
                  .after = lost_case::altered,
                  .found = held_rows::found_kind::other},
        // Lost writes under a length told as the run wrote it: the read back meets the file's
        // end early, and the files are cut to what they hold.
        lost_case{.name = "d_prefix_under_a_cached_length",
                  .lossy = 5,
                  .fails = 8,
                  .after = lost_case::lost,
                  .length_as_written = true},
        // Files the run may write but not read: the cut back that needs no read is still made.
        lost_case{.name = "f_part_stored_and_no_reader",
                  .lossy = 0,
                  .fails = 8,
                  .after = lost_case::lost,
                  .found = held_rows::found_kind::more,
                  .read_err = EACCES,
                  .stores_part = true,
                  .outcome = lost_case::unchecked},
        // Write-only files (a server that gives no reader) where one holds a hole: the cut that
        // needs no read is still made, to the rows both were handed whole, and said unchecked.
        lost_case{.name = "d_hole_and_no_reader",
                  .lossy = 5,
                  .fails = 10,
                  .after = lost_case::in_place,
                  .found = held_rows::found_kind::as_taken,
                  .read_err = EACCES,
                  .hole_unseen = true,
                  .outcome = lost_case::unchecked},
        // Where a file holds less than the rows handed over whole, a cut needing no read would
        // lengthen it: not known.
        lost_case{.name = "d_prefix_and_no_reader",
                  .lossy = 5,
                  .fails = 8,
                  .after = lost_case::lost,
                  .read_err = EACCES,
                  .outcome = lost_case::unknown}),
    [](const auto& p) { return std::string(p.param.name); });

// The read back sends this process an ending signal at its first read, as a user stopping a
// slow read back does, and reads on.
long signalled_read(os_file& file, std::uint64_t offset, char* bytes, std::size_t n) {
  static bool sent = false;
  if (!sent) {
    sent = true;
    raise(SIGTERM);
  }
  return os_system_calls().read_back(file, offset, bytes, n);
}

// An ending signal during the read back stops it at its next block: what needs no read is
// done (both files cut back to the rows handed over whole), and the fault says they were not
// checked, so that the run can end of the signal at once. In a child process, which the signal
// then ends when its hold is released.
TEST_F(HistoryTest, SignalStopsTheReadBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const lost_case c{.name = "f_part_stored_then_a_signal",
                    .lossy = 0,
                    .fails = 8,
                    .after = lost_case::lost,
                    .stores_part = true};
  const sweep_request req = seam_request;
  EXPECT_EXIT(
      {
        const losses_put_in losses(c);
        os_calls().read_back = signalled_read;
        os_hold_ending_signals();
        history_files h;
        bool ok = reserve_history(h) && open_history(h);
        write_every_sample(h, req);
        ok = ok && !end_history(h) && h.fault.held.unchecked != nullptr && h.fault.held.stopped;
        const reference_rows want = rows_with_printf(req, h.rows_kept);
        ok = ok && h.rows_kept > 0 && slurp("d.out") == want.d && slurp("f.out") == want.f;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ...and where d.out holds fewer bytes than it was handed whole, nothing can be cut without a
// read: what they hold is not known, and the message says the run was told to stop, not that
// a call was interrupted, with a remedy that needs no waiting for a file system.
TEST_F(HistoryTest, SignalStopsTheReadBackOfAShortFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const lost_case c{
      .name = "d_prefix_then_a_signal", .lossy = 5, .fails = 8, .after = lost_case::lost};
  const sweep_request req = seam_request;
  EXPECT_EXIT(
      {
        const losses_put_in losses(c);
        os_calls().read_back = signalled_read;
        os_hold_ending_signals();
        history_files h;
        bool ok = reserve_history(h) && open_history(h);
        write_every_sample(h, req);
        ok = ok && !end_history(h) && h.fault.held.unknown != nullptr && h.fault.held.stopped;
        const std::string said = file_fault(h.fault);
        std::fprintf(stderr, "%s\n", said.c_str());
        ok = ok && said.find("(d.out: the run was told to stop)") != std::string::npos &&
             said.find("Interrupted") == std::string::npos &&
             said.find("once the file system answers") == std::string::npos &&
             said.find("(wc -l d.out f.out)") != std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- A regular file beside a FIFO or a device, which cannot be read back

// d.out a device (ln -s /dev/null d.out, to keep only the frequency history) or a FIFO that a
// reader empties, beside an f.out whose file system loses or alters bytes and then fails: f.out
// is read back alone and cut to the rows it holds as made, no more than d.out was handed, and
// every remedy named can be followed on such files.
struct beside_case {
  const char* name;
  bool fifo;  // else /dev/null
  lost_case lost;
  const char* says;
};

void PrintTo(const beside_case& c, std::ostream* os) {
  *os << c.name;
}

class BesideTest : public HistoryTest, public testing::WithParamInterface<beside_case> {};

TEST_P(BesideTest, RegularFileReadBackAlone) {
  const beside_case& c = GetParam();
  std::string read;  // what the FIFO's reader was handed
  std::thread reader;
  if (c.fifo) {
    ASSERT_EQ(mkfifo("d.out", 0644), 0);
    const int fd = open("d.out", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    reader = std::thread([fd, &read] {
      char buf[1 << 16];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) read.append(buf, static_cast<std::size_t>(n));
        if (n == 0 && !read.empty()) break;  // the writer has closed it
        if (n <= 0) usleep(1000);
      }
      close(fd);
    });
  } else {
    ASSERT_EQ(symlink("/dev/null", "d.out"), 0);
  }
  history_files h;
  {
    const losses_put_in losses(c.lost);
    open_files(h);
    write_every_sample(h, seam_request);
    EXPECT_FALSE(end_history(h));
  }
  if (reader.joinable()) reader.join();
  const std::string said = file_fault(h.fault);
  EXPECT_NE(said.find(c.says), std::string::npos) << said;
  EXPECT_EQ(said.find("wc -l"), std::string::npos) << "a remedy that cannot be followed: " << said;
  if (c.lost.outcome == lost_case::unknown) {
    EXPECT_STREQ(h.fault.held.unknown, "f.out");
    return;
  }
  ASSERT_TRUE(h.fault.held.recounted) << said;
  EXPECT_STREQ(h.fault.held.alone, "f.out");
  EXPECT_GT(h.fault.held.rows, 0u);
  const reference_rows want = rows_with_printf(seam_request, h.fault.held.rows);
  EXPECT_TRUE(slurp("f.out") == want.f) << "f.out is not the sweep's first rows";
  if (c.fifo) {
    EXPECT_EQ(rows_in(read), h.fault.held.beside_rows);
    EXPECT_GE(h.fault.held.beside_rows, h.fault.held.rows)
        << "f.out holds rows d.out was not handed";
    EXPECT_TRUE(read.compare(0, want.d.size(), want.d) == 0) << "the reader was not handed them";
  }
}

// Only f.out's writes are counted here: write 2 is its second block.
INSTANTIATE_TEST_SUITE_P(
    Beside, BesideTest,
    testing::Values(
        beside_case{"f_loses_beside_a_device",
                    false,
                    {.name = "", .lossy = 2, .fails = 5, .after = lost_case::lost},
                    "; the file system kept fewer bytes than it took, and f.out was read back and "
                    "cut to the "},
        // An acknowledged row stored with one digit another, then EIO: the row is found and cut.
        beside_case{"f_row_altered_beside_a_device",
                    false,
                    {.name = "", .lossy = 2, .fails = 5, .after = lost_case::altered},
                    "rows it holds as the run made them; d.out is a device, which keeps no rows"},
        beside_case{
            "f_stores_junk_beside_a_device",
            false,
            {.name = "", .lossy = 0, .fails = 4, .after = lost_case::lost, .stores_part = true},
            "; the file system kept more bytes than it took, and f.out was read back and "
            "cut to the "},
        beside_case{"f_loses_beside_a_fifo",
                    true,
                    {.name = "", .lossy = 2, .fails = 5, .after = lost_case::lost},
                    "rows it holds as the run made them; d.out's reader was handed "},
        beside_case{
            "f_stores_junk_beside_a_fifo",
            true,
            {.name = "", .lossy = 0, .fails = 4, .after = lost_case::lost, .stores_part = true},
            "rows it holds as the run made them; d.out's reader was handed "},
        // f.out cannot be read: the remedy is one that works on f.out alone.
        beside_case{"f_unanswered_beside_a_device",
                    false,
                    {.name = "",
                     .lossy = 2,
                     .fails = 5,
                     .after = lost_case::lost,
                     .read_err = ENOTCONN,
                     .outcome = lost_case::unknown},
                    "; what f.out holds cannot be known (f.out: Transport endpoint is not "
                    "connected), and d.out is a device, which keeps no rows: once the file system "
                    "answers, keep at most f.out's first "}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
