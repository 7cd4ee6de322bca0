// Every refusal of a run, its cause put in through the OS seam, without root: another program's
// lock, a standard stream that is one of the files, two names of one file, a file that cannot
// be opened, too little free space, the stack and file size limits, and too little memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "dialogue/limits.hpp"
#include "history/history.hpp"
#include "os/os.hpp"
#include "test_support.hpp"

namespace {

// What the seam's calls answer in a case; each test sets what it needs.
struct answers {
  int refused_file = -1;  // the open or the lock of this file (0 d.out, 1 a.out, 2 f.out) fails
  int open_err = 0;       // with this errno, for an open; a lock names the holder below
  int streams_file = -1;  // the standard stream `stream` is this file
  int stream = -1;
  int same_as = -1;  // this file is another name of file 0, d.out
  os_space d_space{}, f_space{};
  bool space_known = true;
  bool has_limit = true;
  std::uint64_t limit = 0;   // the stack or file size limit
  int allocation_fails = 0;  // this allocation (counted from 1) finds no memory
};

answers now;
int opened = 0, identified = 0, locked = 0, measured = 0, allocated = 0;

bool open_file(os_file& file, const char* name, os_holder& holder) {
  if (opened++ == now.refused_file && now.open_err != 0) {
    errno = now.open_err;
    return false;
  }
  return os_system_probes().open(file, name, holder);
}

// The files are told apart by the order they are opened in, d.out, a.out, f.out.
os_identity identity_of(const os_file&) {
  const int k = identified++;
  return {.volume = 1,
          .index = static_cast<std::uint64_t>(k == now.same_as ? 0 : k) + 1,
          .comparable = true};
}

os_identity identity_of_stream(int stream) {
  if (stream == now.stream) {
    return {
        .volume = 1, .index = static_cast<std::uint64_t>(now.streams_file) + 1, .comparable = true};
  }
  return {.volume = 2, .index = static_cast<std::uint64_t>(stream), .comparable = true};
}

bool lock(os_file& file, os_holder& holder) {
  if (locked++ == now.refused_file && now.open_err == 0) {
    holder = {.kind = os_holder::locked, .pid = 4711, .program = "other"};
    return false;
  }
  return os_system_probes().lock(file, holder);
}

// d.out is measured first, then f.out, each time the room is measured.
bool free_space(const os_file&, os_space& space) {
  space = measured++ % 2 == 0 ? now.d_space : now.f_space;
  return now.space_known;
}

bool limit(std::uint64_t& bytes) {
  bytes = now.limit;
  return now.has_limit;
}

void* allocate(std::size_t n) {
  return ++allocated == now.allocation_fails ? nullptr : os_system_probes().allocate(n);
}

// Each test in a folder of its own holding an earlier run's files, with the seam's calls put
// in and the system's put back afterwards.
class RefusalThroughTheSeam : public FolderTest {
 protected:
  RefusalThroughTheSeam() : FolderTest("refusals") {}
  void SetUp() override {
    FolderTest::SetUp();
    for (const char* name : {"d.out", "a.out", "f.out"}) std::ofstream(name) << "earlier rows\n";
    now = {};
    opened = identified = locked = measured = allocated = 0;
    os_probes() = os_system_probes();
    os_probes().open = open_file;
    os_probes().identity_of = identity_of;
    os_probes().identity_of_stream = identity_of_stream;
    os_probes().lock = lock;
    os_probes().free_space = free_space;
    os_probes().stack_limit = limit;
    os_probes().file_size_limit = limit;
    os_probes().allocate = allocate;
  }
  void TearDown() override {
    os_probes() = os_system_probes();
    FolderTest::TearDown();
  }

  // Opens the files as the run does: false, with the fault in h, when the run is refused.
  bool open(history_files& h) {
    EXPECT_TRUE(reserve_history(h));
    return open_history(h);
  }

  // The fault that refuses a run whose calls answer as a says, the files checked to be as they
  // were.
  history_fault refusal_for(const answers& a) {
    now = a;
    opened = identified = locked = 0;
    history_files h;
    EXPECT_FALSE(open(h));
    for (const char* name : {"d.out", "a.out", "f.out"}) {
      EXPECT_EQ(slurp(name), "earlier rows\n") << name << " was touched";
    }
    return h.fault;
  }
};

const char* const names[] = {"d.out", "a.out", "f.out"};

TEST_F(RefusalThroughTheSeam, FileLockedByAnotherProgram) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    const history_fault fault = refusal_for({.refused_file = k});
    EXPECT_STREQ(fault.name, names[k]);
    EXPECT_EQ(fault.kind, fault_kind::held);
    EXPECT_EQ(fault.holder.pid, 4711);
    EXPECT_STREQ(fault.holder.program, "other");
  }
}

TEST_F(RefusalThroughTheSeam, FileThatCannotBeOpened) {
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    const history_fault fault = refusal_for({.refused_file = k, .open_err = EACCES});
    EXPECT_STREQ(fault.name, names[k]);
    EXPECT_EQ(fault.kind, fault_kind::opening);
    EXPECT_EQ(fault.err, EACCES);
  }
}

TEST_F(RefusalThroughTheSeam, StandardStreamIsOneOfTheFiles) {
  for (int stream = 0; stream < os_standard_streams; ++stream) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE("stream " + std::to_string(stream) + " is " + names[k]);
      const history_fault fault = refusal_for({.streams_file = k, .stream = stream});
      EXPECT_STREQ(fault.name, names[k]);
      EXPECT_EQ(fault.kind, fault_kind::stream);
      EXPECT_EQ(fault.stream, stream);
    }
  }
}

TEST_F(RefusalThroughTheSeam, TwoNamesOfOneFile) {
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(std::string(names[k]) + " is d.out");
    const history_fault fault = refusal_for({.same_as = k});
    EXPECT_STREQ(fault.name, names[k]);
    EXPECT_EQ(fault.kind, fault_kind::same_file);
    EXPECT_STREQ(fault.other, "d.out");
  }
}

// The room the shortest rows need (8 bytes a row of d.out, 13 of f.out), against what the file
// systems say: one pool is counted once for both files, two pools each for its own.
TEST_F(RefusalThroughTheSeam, NotEnoughFreeSpace) {
  struct room_case {
    const char* name;
    os_space d, f;
    bool known;
    bool fits;
    const char* short_of = nullptr;  // where the room is short
    std::uint64_t need = 0, room = 0;
  };
  const room_case cases[] = {
      {.name = "one pool, short",
       .d = {.free = 2000, .total = 9000, .pool = 7},
       .f = {.free = 2000, .total = 9000, .pool = 7},
       .known = true,
       .fits = false,
       .short_of = "d.out and f.out",
       .need = 2100,
       .room = 2000},
      {.name = "one pool, enough",
       .d = {.free = 2100, .total = 9000, .pool = 7},
       .f = {.free = 2100, .total = 9000, .pool = 7},
       .known = true,
       .fits = true},
      {.name = "two pools, f.out's short",
       .d = {.free = 2000, .total = 9000, .pool = 7},
       .f = {.free = 1299, .total = 8000, .pool = 8},
       .known = true,
       .fits = false,
       .short_of = "f.out",
       .need = 1300,
       .room = 1299},
      {.name = "two pools, each enough",
       .d = {.free = 800, .total = 9000, .pool = 7},
       .f = {.free = 1300, .total = 8000, .pool = 8},
       .known = true,
       .fits = true},
      {.name = "no figures", .d = {}, .f = {}, .known = false, .fits = true},
  };
  history_files h;
  ASSERT_TRUE(open(h));
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.name);
    now.d_space = c.d;
    now.f_space = c.f;
    now.space_known = c.known;
    measured = 0;
    room_shortfall s;
    EXPECT_EQ(room_for_rows(h, 100, s), c.fits);
    if (c.fits) continue;
    EXPECT_STREQ(s.names, c.short_of);
    EXPECT_EQ(s.need, c.need);
    EXPECT_EQ(s.room, c.room);
  }
  close_history(h);
}

TEST_F(RefusalThroughTheSeam, StackSizeLimit) {
  struct stack_case {
    bool has_limit;
    std::uint64_t limit;
    bool short_of_it;
  };
  for (const stack_case& c :
       {stack_case{true, 20 << 10, true}, stack_case{true, stack_needed - 1, true},
        stack_case{true, stack_needed, false}, stack_case{false, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.limit));
    now = {.has_limit = c.has_limit, .limit = c.limit};
    std::uint64_t limit = 0;
    EXPECT_EQ(stack_short(limit), c.short_of_it);
    if (c.short_of_it) {
      EXPECT_EQ(limit, c.limit);
    }
  }
}

// 100 rows of f.out take at least 1300 bytes.
TEST_F(RefusalThroughTheSeam, FileSizeLimit) {
  struct size_case {
    bool has_limit;
    std::uint64_t limit;
    bool short_of_it;
  };
  for (const size_case& c : {size_case{true, 1299, true}, size_case{true, 1300, false},
                             size_case{true, 0, true}, size_case{false, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.limit));
    now = {.has_limit = c.has_limit, .limit = c.limit};
    std::uint64_t limit = 0, need = 0;
    EXPECT_EQ(file_size_short(100, limit, need), c.short_of_it);
    EXPECT_EQ(need, 1300u);
    if (c.short_of_it) {
      EXPECT_EQ(limit, c.limit);
    }
  }
}

// Either buffer can be the one there is no memory for; nothing is opened then.
TEST_F(RefusalThroughTheSeam, NotEnoughMemory) {
  for (int nth = 1; nth <= 2; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    now = {.allocation_fails = nth};
    allocated = 0;
    history_files h;
    EXPECT_FALSE(reserve_history(h));
    EXPECT_EQ(h.d.rows, nullptr);
    EXPECT_EQ(h.f.rows, nullptr);
  }
}

}  // namespace
