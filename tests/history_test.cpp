// The history files, written in a fresh folder: the bytes of a whole sweep against the plain
// fprintf rows, and the faults of a file that cannot be made or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "history.hpp"
#include "reference.hpp"
#include "sweep.hpp"
#include "test_support.hpp"

namespace {

// Each test runs in a folder of its own, removed afterwards.
class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder("history");
    ASSERT_NE(dir_, "");
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_), 0);
    ASSERT_TRUE(remove_folder(dir_));
  }
  std::string dir_;
  char old_[4096];
};

// The tests of a full disk write to /dev/full, which Linux and some other systems have (macOS
// has none). Where it is missing they show as skipped, except under CI=true: CI runs them.
bool has_dev_full() {
  return access("/dev/full", W_OK) == 0;
}

#define NEED_DEV_FULL()                               \
  do {                                                \
    if (!has_dev_full()) {                            \
      if (in_ci()) FAIL() << "no /dev/full in CI";    \
      GTEST_SKIP() << "this system has no /dev/full"; \
    }                                                 \
  } while (0)

bool write_sweep(history_files& h, const sweep_request& req) {
  sweep_state state;
  return for_each_sample(req, make_plan(req), state,
                         [&h](const sweep_sample& s) { return write_sample(h, s); });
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
    ASSERT_TRUE(write_sweep(h, req));
    ASSERT_TRUE(close_history(h));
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
  ASSERT_TRUE(write_sample(h, {0.003125, 0.195391, 10.03125, 10.015625}));
  ASSERT_TRUE(write_sample(h, {1.0, -1e-9, NAN, -INFINITY}));
  // A time longer than 16 bytes, negative, past 2^64: it leads both rows.
  ASSERT_TRUE(write_sample(h, {-1e20, 0.5, 1234567.25, -0.0}));
  ASSERT_TRUE(close_history(h));
  EXPECT_EQ(slurp("d.out"),
            "0.003125 0.195391\n1.000000 -0.000000\n"
            "-100000000000000000000.000000 0.500000\n");
  EXPECT_EQ(slurp("f.out"),
            "0.003125 10.031250 10.015625 \n1.000000 nan -inf \n"
            "-100000000000000000000.000000 1234567.250000 -0.000000 \n");
}

// The blocks filled with the longest rows there are, among short ones so that the blocks fill
// at every offset: no row goes past a block's end (each block is exactly row_block bytes, so
// the sanitizer build catches one that does), each pair of blocks handed over holds the rows of
// the same samples, and together they are the rows printf makes.
TEST(HistoryBlocks, LongestRowsFillTheBlocksAndNoMore) {
  const double longest = -std::numeric_limits<double>::max();  // 317 characters
  std::vector<sweep_sample> samples;
  for (int k = 0; k < 3000; ++k) {
    samples.push_back({longest, k % 3 == 0 ? 0.5 : longest, k % 7 == 0 ? 2.0 : longest,
                       k % 5 == 0 ? 1.0 : longest});
  }
  std::string d_rows, f_rows;
  for (const sweep_sample& s : samples) append_rows_with_printf(s, d_rows, f_rows);

  std::vector<char> d(row_block), f(row_block);
  std::size_t d_used = 0, f_used = 0;
  std::string d_out, f_out;
  int blocks = 0;
  const auto hand_over = [&] {
    EXPECT_LE(d_used, row_block);
    EXPECT_LE(f_used, row_block);
    EXPECT_EQ(std::count(d.data(), d.data() + d_used, '\n'),
              std::count(f.data(), f.data() + f_used, '\n'))
        << "block pair " << blocks;
    d_out.append(d.data(), d_used);
    f_out.append(f.data(), f_used);
    d_used = f_used = 0;
    ++blocks;
    return true;
  };
  const auto pending = std::make_unique<pending_samples>();
  const auto rows = [&] {
    return rows_of_pending(*pending, fastest_fixed6_splitter(), d.data(), d_used, f.data(), f_used,
                           hand_over);
  };
  for (const sweep_sample& s : samples) {
    if (pending->add(s)) {
      ASSERT_TRUE(rows());
    }
  }
  ASSERT_TRUE(rows());
  hand_over();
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
  ASSERT_TRUE(close_history(h));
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
    EXPECT_FALSE(h.d.open());
    EXPECT_FALSE(h.f.open());
    ASSERT_EQ(rmdir(name), 0);
  }
}

// A full device behind a data file: the fault is seen at the first block written, named, and
// nothing more is written.
TEST_F(HistoryTest, FullDevice) {
  NEED_DEV_FULL();
  for (const char* name : {"d.out", "f.out"}) {
    SCOPED_TRACE(name);
    unlink(name);  // a real file left by the round before
    ASSERT_EQ(symlink("/dev/full", name), 0);
    history_files h;
    open_files(h);
    EXPECT_FALSE(write_sweep(h, {20, 20000, 1, 1, 1}));
    EXPECT_STREQ(h.fault.name, name);
    EXPECT_EQ(h.fault.kind, fault_kind::writing);
    EXPECT_EQ(h.fault.err, ENOSPC);
    EXPECT_FALSE(write_sample(h, {}));
    EXPECT_FALSE(close_history(h));
    // The other data file holds no sample that this one lacks.
    EXPECT_EQ(slurp(std::string(name) == "d.out" ? "f.out" : "d.out"), "");
    ASSERT_EQ(unlink(name), 0);
  }
}

// A sweep too short to fill a block fails no earlier than the close, which says so, and the
// other data file is cut back to the same (no) samples.
TEST_F(HistoryTest, FullDeviceSeenAtTheClose) {
  NEED_DEV_FULL();
  ASSERT_EQ(symlink("/dev/full", "f.out"), 0);
  history_files h;
  open_files(h);
  ASSERT_TRUE(write_sweep(h, {10, 20, 1, 1, 2}));
  EXPECT_FALSE(close_history(h));
  EXPECT_STREQ(h.fault.name, "f.out");
  EXPECT_EQ(h.fault.err, ENOSPC);
  EXPECT_EQ(slurp("d.out"), "");
}

}  // namespace
