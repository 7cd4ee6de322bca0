// The whole program on file systems the test mounts (as root): small ones that fill, ones that
// give no figures, btrfs with its pools, subvolumes and quotas, an ext4 disk that turns
// read-only mid-sweep, and a FUSE file system that reports absurd figures.
#include <arpa/inet.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "program_fixture.hpp"

namespace program_test {
namespace {

// A file system the test mounts (as root) at dir/small; the tests choose whether it is the
// working folder or the place a file is linked to.
class MountedDiskTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (mounted_) umount2(small_.c_str(), MNT_DETACH);
    ProgramTest::TearDown();
  }

  // Mounts the file system; skips the test where it cannot (fails it under CI=true).
  void mount_disk(const char* type, const char* options) {
    small_ = dir_ + "/small";
    ASSERT_EQ(mkdir(small_.c_str(), 0755), 0);
    if (mount("tavrel-test", small_.c_str(), type, 0, options) != 0) {
      cannot_run(std::string("cannot mount a ") + type +
                 " file system here: " + std::strerror(errno));
      return;
    }
    mounted_ = true;
  }

  // Makes a file system of type (mkfs.TYPE with mkfs_options) in an image of megabytes and
  // mounts it at small_ with mount_options; the image is a sparse file in the test's folder.
  // False where it cannot (the test is then skipped, or failed under CI=true).
  bool mount_image(const std::string& type, int megabytes, const std::string& mkfs_options,
                   const std::string& mount_options) {
    const std::string mkfs = system_program("mkfs." + type);
    if (mkfs.empty()) {
      cannot_run("mkfs." + type + " is not installed (Debian: " + package_of(type) + ")");
      return false;
    }
    image_ = dir_ + "/" + type + ".img";
    const std::string force = type == "ext4" ? "-F" : "-f";
    const std::string make = mkfs + " -q " + force + " " + mkfs_options + " " + image_ +
                             (type == "ext4" ? " " + std::to_string(megabytes) + "M" : "") +
                             " >/dev/null 2>&1";
    if (type != "ext4" && truncate_to(image_, megabytes) != 0) return false;
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    small_ = dir_ + "/small";
    EXPECT_EQ(mkdir(small_.c_str(), 0755), 0);
    const std::string mount_loop = "mount -o loop" +
                                   (mount_options.empty() ? "" : "," + mount_options) + " " +
                                   image_ + " " + small_ + " 2>&1";
    if (std::system(mount_loop.c_str()) != 0) {
      cannot_run("cannot mount a " + type + " disk image here");
      return false;
    }
    mounted_ = true;
    return true;
  }

  // The program's full path in the system's folders, or "" where it is not installed.
  static std::string system_program(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      const std::string path = folder + name;
      if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
  }

  static std::string package_of(const std::string& type) {
    return type == "btrfs" ? "btrfs-progs" : type == "xfs" ? "xfsprogs" : "e2fsprogs";
  }

  static int truncate_to(const std::string& name, int megabytes) {
    std::ofstream{name};
    return truncate(name.c_str(), off_t{megabytes} << 20);
  }

  // Runs a shell command and fails the test when it fails.
  static void shell(const std::string& command) {
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  // The room that statvfs gives for the folder, after the file system has committed.
  static std::uint64_t available(const std::string& folder) {
    sync();
    struct statvfs fs {};
    EXPECT_EQ(statvfs(folder.c_str(), &fs), 0);
    return std::uint64_t{fs.f_bavail} * fs.f_frsize;
  }

  // Fills the file system of folder, with a file there, until about `left` bytes are free.
  static void fill_until(const std::string& folder, std::uint64_t left) {
    const std::uint64_t now = available(folder);
    ASSERT_GT(now, left);
    shell("fallocate -l " + std::to_string(now - left) + " " + folder + "/filler");
    sync();
  }

  // Unmounts the disk and removes its mount point, for the next case of a test to mount its
  // own; the program runs in dir/run again.
  void unmount_disk() {
    run_dir_ = dir_ + "/run";
    ASSERT_EQ(umount2(small_.c_str(), MNT_DETACH), 0);
    mounted_ = false;
    ASSERT_EQ(rmdir(small_.c_str()), 0);
  }

  // Starts the program traced (ptrace), stopped at its exec and then given its answers: the
  // test then follows its system calls. The tag names its transcript, for runs side by side.
  running start_traced(const std::string& answers, const std::string& tag = "run") {
    launch how;
    how.tag = tag;
    how.traced = true;
    running r = start(how);
    int status = 0;
    EXPECT_EQ(waitpid(r.pid, &status, 0), r.pid);  // stopped at its exec
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(ptrace(PTRACE_SETOPTIONS, r.pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0);
    answer(r, answers);
    return r;
  }

  // The program runs on the mounted disk from now on.
  void work_on_the_small_disk() { run_dir_ = small_; }

  std::string small_, image_;
  bool mounted_ = false;
};

// A file system of 1 MiB.
class SmallDiskTest : public MountedDiskTest {
 protected:
  void SetUp() override {
    MountedDiskTest::SetUp();
    mount_disk("tmpfs", "size=1m");
  }
};

// File systems that give no figure of their room (0 blocks in all): nothing to refuse for.
TEST_F(MountedDiskTest, DiskWithoutFiguresIsNoFullDisk) {
  for (const auto& [type, options] : {std::pair{"ramfs", ""}, std::pair{"tmpfs", "size=0"}}) {
    SCOPED_TRACE(type + std::string(" ") + options);
    mount_disk(type, options);
    if (!mounted_) return;
    work_on_the_small_disk();
    expect_success(run("10 20 1 1 1\n"), {10, 20, 1, 1, 1});
    ASSERT_NO_FATAL_FAILURE(unmount_disk());
  }
}

// An ext4 disk of 8 MiB with half its blocks kept back (mkfs.ext4 -m 50): the room that counts
// is what df shows as available, for root as for any user, as the kept blocks may belong to
// another user and root in a user namespace may not use them. 160,001 rows take at least 3.4 MB,
// which fits only with the kept blocks: refused, instead of filling the disk for everyone.
TEST_F(MountedDiskTest, BlocksKeptBackAreNotRoom) {
  if (!mount_image("ext4", 8, "-m 50 -b 1024", "")) return;
  for (const uid_t user : {uid_t{0}, uid_t{65534}}) {
    SCOPED_TRACE("as user " + std::to_string(user));
    run_dir_ = small_ + "/run" + std::to_string(user);
    ASSERT_EQ(mkdir(run_dir_.c_str(), 0755), 0);
    ASSERT_EQ(chown(run_dir_.c_str(), user, user), 0);
    launch how;
    how.user = user;
    const outcome o = run("20 20000 1 0.5 1\n", how);
    EXPECT_NE(o.err.find("not enough free space for d.out and f.out: the 160001 rows"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("cycles="), std::string::npos);
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    for (const char* name : {"d.out", "f.out"}) EXPECT_EQ(file(name), "") << name;
  }
}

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

// On a 4 MiB disk, 128,001 rows pass the estimate (2.7 MB) but need about 6.5 MB: the disk fills
// mid-sweep, after a block pair or two. The run stops there, says which file and why, and leaves
// whole rows of the same samples behind.
TEST_F(MountedDiskTest, StopsWhenTheDiskFillsMidSweep) {
  mount_disk("tmpfs", "size=4m");
  if (!mounted_) return;
  work_on_the_small_disk();
  const outcome o = run("20 20000 1 0.4 1\n");
  EXPECT_TRUE(o.err.find("cannot write d.out") != std::string::npos ||
              o.err.find("cannot write f.out") != std::string::npos)
      << o.err;
  const std::size_t rows =
      expect_stopped_midway(o, "No space left on device", {20, 20000, 1, 0.4, 1});
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, 128001u);
}

// A sweep whose rows fit on a disk with little more room than they take (300 KiB, under a
// block): the last, partly filled block reserves room for what it holds, not a whole block, so
// the run finishes, every row written.
TEST_F(MountedDiskTest, SweepThatJustFitsFinishes) {
  constexpr sweep_request req{20, 20000, 1, 1, 1};
  const std::size_t rows_bytes = expect_for(req).d.size() + expect_for(req).f.size();
  const std::string size = "size=" + std::to_string((rows_bytes + (300u << 10)) >> 10) + "k";
  mount_disk("tmpfs", size.c_str());
  if (!mounted_) return;
  work_on_the_small_disk();
  expect_success(run("20 20000 1 1 1\n"), req);
}

// The bytes of the extents a file holds past its length's last block (FIEMAP, which counts data
// extents alone, not the file system's own blocks that map them): room a run reserved and did
// not give back. UINT64_MAX where the system cannot say.
std::uint64_t room_past_end(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return UINT64_MAX;
  const auto block = static_cast<std::uint64_t>(st.st_blksize);
  const std::uint64_t used = (static_cast<std::uint64_t>(st.st_size) + block - 1) / block * block;
  constexpr unsigned most = 512;
  std::vector<char> buf(sizeof(fiemap) + most * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buf.data());
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = most;
  const bool said = ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  close(fd);
  if (!said) return UINT64_MAX;
  std::uint64_t past = 0;
  for (unsigned k = 0; k < map->fm_mapped_extents; ++k) {
    const fiemap_extent& e = map->fm_extents[k];
    const std::uint64_t end = e.fe_logical + e.fe_length;
    if (end > used) past += end - std::max<std::uint64_t>(e.fe_logical, used);
  }
  return past;
}

// After a whole run on ext4, no file keeps room reserved past its end: the last block reserved
// what it holds (20 20000 1 1 1: d.out's last block is partly filled).
TEST_F(MountedDiskTest, WholeRunKeepsNoRoomPastTheEnds) {
  if (!mount_image("ext4", 64, "-m 0", "")) return;
  work_on_the_small_disk();
  expect_success(run("20 20000 1 1 1\n"), {20, 20000, 1, 1, 1});
  for (const char* name : {"/d.out", "/f.out"}) {
    EXPECT_EQ(room_past_end(small_ + name), 0u) << name << " keeps room past its end";
  }
}

// A disk that fills mid-sweep, on each file system people use: room for both blocks is reserved
// before either is written, so the run stops with whole rows of the same samples and says why,
// and gives back every reservation, the one that failed too (ext4 keeps what it got of it).
// 128,001 rows pass the estimate (2.7 MB) and need about 6.5 MB; about 4 MiB is left.
TEST_F(MountedDiskTest, DiskFillsMidSweepOnEachFileSystem) {
  struct disk_case {
    const char* type;
    int megabytes;
    const char* mkfs_options;  // ext4: no blocks kept back for root, who runs the test
  };
  for (const disk_case& c :
       {disk_case{"ext4", 16, "-m 0"}, disk_case{"btrfs", 128, ""}, disk_case{"xfs", 320, ""}}) {
    SCOPED_TRACE(c.type);
    if (!mount_image(c.type, c.megabytes, c.mkfs_options, "")) return;
    work_on_the_small_disk();
    fill_until(small_, std::uint64_t{4} << 20);
    const outcome o = run("20 20000 1 0.4 1\n");
    const std::size_t rows =
        expect_stopped_midway(o, "No space left on device", {20, 20000, 1, 0.4, 1});
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, 128001u);
    for (const char* name : {"/d.out", "/f.out"}) {
      EXPECT_EQ(room_past_end(small_ + name), 0u) << name << " keeps room past its end";
    }
    ASSERT_NO_FATAL_FAILURE(unmount_disk());
  }
}

// A btrfs subvolume under an 8 MiB quota (qgroup): the quota is met mid-sweep, where btrfs
// cannot even cut a file back without room. The room reserved ahead meets the quota before a
// row of the block is written, so both files stay even.
TEST_F(MountedDiskTest, BtrfsQuotaMetMidSweep) {
  if (!mount_image("btrfs", 256, "", "")) return;
  shell("btrfs quota enable " + small_);
  shell("btrfs subvolume create " + small_ + "/limited");
  shell("btrfs qgroup limit 8M " + small_ + "/limited");
  run_dir_ = small_ + "/limited";
  const outcome o = run("100 2000 1 10 1\n");
  EXPECT_EQ(o.err.find("could not be cut back"), std::string::npos) << o.err;
  EXPECT_GT(expect_stopped_midway(o, "Disk quota exceeded", {100, 2000, 1, 10, 1}), 0u);
}

// btrfs counts the room of files it has just emptied as used until it commits: the same sweep
// run again in its folder, which empties its files first, still fits, and runs.
TEST_F(MountedDiskTest, BtrfsSweepRunAgainInItsFolder) {
  if (!mount_image("btrfs", 256, "", "")) return;
  work_on_the_small_disk();
  fill_until(small_, std::uint64_t{26} << 20);
  const sweep_request req{20, 20000, 1, 1.4, 1};  // 448,001 rows, about 22 MB
  expect_success(run("20 20000 1 1.4 1\n"), req);
  sync();  // the rows are committed: their room is used until the files are emptied and committed
  launch again;
  again.tag = "again";
  expect_success(run("20 20000 1 1.4 1\n", again), req);
}

// Two subvolumes of one btrfs pool have devices of their own and one room: d.out in one and
// f.out linked into the other are summed against it, and a sweep whose rows fit in either
// alone but not in both is refused before its first row.
TEST_F(MountedDiskTest, BtrfsSubvolumesOfOnePoolAreSummed) {
  if (!mount_image("btrfs", 256, "", "")) return;
  shell("btrfs subvolume create " + small_ + "/A");
  shell("btrfs subvolume create " + small_ + "/B");
  struct stat a {
  }, b{};
  ASSERT_EQ(stat((small_ + "/A").c_str(), &a), 0);
  ASSERT_EQ(stat((small_ + "/B").c_str(), &b), 0);
  ASSERT_NE(a.st_dev, b.st_dev) << "the subvolumes share a device number";
  fill_until(small_ + "/B", std::uint64_t{16} << 20);
  // Rows for 1/16 of the room: f.out's least (13 bytes a row) fits alone, both (21) do not.
  const std::uint64_t rows = available(small_) / 16;
  const double duration = static_cast<double>(rows) / 320000.0;
  char answers[64];
  std::snprintf(answers, sizeof answers, "20 20000 1 %.17g 1\n", duration);
  run_dir_ = small_ + "/A";
  ASSERT_EQ(symlink((small_ + "/B/f.out").c_str(), path("f.out").c_str()), 0);
  const outcome o = run(answers);
  EXPECT_NE(o.err.find("not enough free space for d.out and f.out"), std::string::npos) << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(file("d.out"), "");
  EXPECT_EQ(file("f.out"), "");
}

// On btrfs the system's list of locks names a file by its pool's device, not the subvolume's
// that the file shows: a flock holder there is still named.
TEST_F(MountedDiskTest, BtrfsFlockHolderIsNamed) {
  if (!mount_image("btrfs", 128, "", "")) return;
  shell("btrfs subvolume create " + small_ + "/sub");
  run_dir_ = small_ + "/sub";
  earlier_rows();
  const int holder = open(path("d.out").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  const outcome o = run("10 20 1 1 1\n");
  close(holder);
  EXPECT_NE(o.err.find("d.out is locked by another program (process " + std::to_string(getpid()) +
                       ", program_tests)"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  expect_earlier_rows_kept();
}

// The call the traced program is about to make, at a system call's entry: its number and first
// argument (and third, where asked); false at an exit or where the system cannot tell.
bool call_entered(pid_t pid, long& nr, long& first, long* third = nullptr) {
  __ptrace_syscall_info info{};
  if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_ENTRY) {
    return false;
  }
  nr = static_cast<long>(info.entry.nr);
  first = static_cast<long>(info.entry.args[0]);
  if (third != nullptr) *third = static_cast<long>(info.entry.args[2]);
  return true;
}

// The descriptor the traced program holds name on, or -1.
int descriptor_of(pid_t pid, const std::string& name) {
  for (int fd = 3; fd < 64; ++fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    std::error_code none;
    if (std::filesystem::read_symlink(link, none).filename() == name) return fd;
  }
  return -1;
}

// Runs the traced program to the entry of a system call that until says is the one, and
// leaves it stopped there; a fatal failure where it ends before (ASSERT_NO_FATAL_FAILURE).
void run_until(pid_t pid, const std::function<bool(long nr, long first, long third)>& until) {
  int status = 0;
  for (;;) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, pid, 0, 0), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the run ended before the call looked for";
    long nr = 0, first = 0, third = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80) && call_entered(pid, nr, first, &third) &&
        until(nr, first, third)) {
      return;
    }
  }
}

// An ext4 disk mounted errors=remount-ro turns read-only between the writes of d.out's and
// f.out's blocks of one pair (the program is traced, and the error is set off as it enters the
// write of f.out's second block): f.out's write fails, and so does the cut that would bring
// d.out back. The run says which file holds how many rows more, and why.
TEST_F(MountedDiskTest, Ext4TurnsReadOnlyBetweenTheTwoWrites) {
  if (!mount_image("ext4", 64, "", "errors=remount-ro")) return;
  std::string device;
  {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string source, point, rest;
         mounts >> source >> point && std::getline(mounts, rest);) {
      if (point == small_) device = std::filesystem::path(source).filename();
    }
  }
  const std::string trigger = "/sys/fs/ext4/" + device + "/trigger_fs_error";
  if (access(trigger.c_str(), W_OK) != 0) return cannot_run("this kernel has no " + trigger);
  work_on_the_small_disk();
  running r = start_traced("20 20000 1 1 1\n");
  int f_writes = 0;
  ASSERT_NO_FATAL_FAILURE(run_until(r.pid, [&](long nr, long fd, long) {
    return nr == SYS_write && fd == descriptor_of(r.pid, "f.out") && ++f_writes == 2;
  }));
  std::ofstream(trigger) << "1\n";
  ASSERT_EQ(ptrace(PTRACE_DETACH, r.pid, 0, 0), 0);
  const outcome o = collect(r);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  const std::string d = file("d.out"), f = file("f.out");
  const std::size_t more = rows_in(d) - rows_in(f);
  EXPECT_GT(more, 0u);
  EXPECT_NE(o.err.find("cannot write f.out: Read-only file system; d.out could not be cut back "
                       "to f.out's " +
                       std::to_string(rows_in(f)) + " rows: Read-only file system, and holds " +
                       std::to_string(more) + " rows more"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(d.back() == '\n') << "d.out ends in a torn row";
  const reference_rows want = rows_with_printf({20, 20000, 1, 1, 1}, rows_in(d));
  EXPECT_TRUE(d == want.d) << "d.out is not the sweep's first rows";
  EXPECT_TRUE(f == want.f.substr(0, f.size())) << "f.out is not the sweep's first rows";
}

// Another program changes f.out mid-sweep (cuts it to nothing, as truncate -s 0 does, or
// renames it away and leaves an empty one in its place), and then the disk fills. The run asks
// both files what became of them before it mends either: the change is named beside the full
// disk, no file is lengthened (no NUL bytes), and files whose rows can still be paired are.
// The run is traced and stopped as it reserves d.out's room, between its changes of f.out: a
// change made within one of the run's own (its fstat, write, fstat) would pass for its own.
TEST_F(MountedDiskTest, AnotherProgramsChangeThenAFullDisk) {
  struct meddling_case {
    const char* what;
    const char* act;  // run in the working folder while the run is stopped
    const char* says;
  };
  const meddling_case cases[] = {
      {"cut", "truncate -s 0 f.out",
       "; f.out was cut or written by another program during the run and was left as it is: its "
       "rows cannot be paired with d.out's; make the sweep again once no other program writes "
       "to it"},
      {"renamed and replaced", "mv f.out f.old && : > f.out",
       "; f.out was renamed or replaced during the run: the run's rows of it went on in the file "
       "under its new name"},
  };
  constexpr sweep_request req{20, 20000, 1, 1.5, 1};  // 27 MB of rows on a 16 MiB disk
  const expectation want = expect_for(req);
  for (const meddling_case& c : cases) {
    SCOPED_TRACE(c.what);
    mount_disk("tmpfs", "size=16m");
    if (!mounted_) return;
    work_on_the_small_disk();
    running r = start_traced("20 20000 1 1.5 1\n");
    struct stat f_now {};
    ASSERT_NO_FATAL_FAILURE(run_until(r.pid, [&](long nr, long fd, long) {
      return nr == SYS_fallocate && fd == descriptor_of(r.pid, "d.out") &&
             stat(path("f.out").c_str(), &f_now) == 0 && f_now.st_size > (2 << 20);
    }));
    shell("cd " + small_ + " && " + c.act);
    ASSERT_EQ(ptrace(PTRACE_DETACH, r.pid, 0, 0), 0);
    const outcome o = collect(r);
    EXPECT_NE(o.err.find("No space left on device" + std::string(c.says)), std::string::npos)
        << o.err;
    EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
    const std::string d = file("d.out"), f = file("f.out");
    EXPECT_EQ(d.find('\0'), std::string::npos) << "d.out holds NUL bytes";
    EXPECT_EQ(f.find('\0'), std::string::npos) << "f.out holds NUL bytes";
    const std::size_t rows = rows_in(d);
    EXPECT_GT(rows, 0u);
    EXPECT_TRUE(want.d.compare(0, d.size(), d) == 0) << "d.out is not the sweep's first rows";
    if (std::string(c.what) == "cut") {
      EXPECT_EQ(o.err.find("kept fewer"), std::string::npos) << "taken for a loss: " << o.err;
    } else {
      const std::string old = file("f.old");
      EXPECT_EQ(rows_in(old), rows) << "the run's f.out rows not paired with d.out's";
      EXPECT_TRUE(want.f.compare(0, old.size(), old) == 0) << "f.old is not the first rows";
      EXPECT_EQ(f, "");
    }
    ASSERT_NO_FATAL_FAILURE(unmount_disk());
  }
}

// A FUSE file system in memory (tests/fuse/testfs.py) mounted at small_, started with the
// faults it is to put in; unmounted and ended after the test.
class FuseDiskTest : public MountedDiskTest {
 protected:
  void TearDown() override {
    if (mounted_) umount2(small_.c_str(), MNT_DETACH);
    mounted_ = false;
    if (fs_ > 0) {
      kill(fs_, SIGKILL);
      waitpid(fs_, nullptr, 0);
    }
    if (said_ >= 0) close(said_);
    MountedDiskTest::TearDown();
  }

  // Mounts the file system with the options (testfs.py's); false where it cannot.
  bool mount_fuse(const std::vector<std::string>& options) {
    const char* python = "/usr/bin/python3";
    if (std::system((std::string(python) + " -c 'import fusepy' 2>/dev/null").c_str()) != 0) {
      cannot_run("FUSE for Python is not installed (Debian: python3-fusepy)");
      return false;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      cannot_run("this system has no /dev/fuse");
      return false;
    }
    small_ = dir_ + "/small";
    EXPECT_EQ(mkdir(small_.c_str(), 0755), 0);
    int said[2];
    EXPECT_EQ(pipe(said), 0);
    fs_ = fork();
    if (fs_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test, however the test ends
      dup2(said[1], 1);
      close(said[0]);
      close(said[1]);
      std::vector<std::string> args{python, TAVREL_TESTFS, small_};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(python, argv.data());
      _exit(127);
    }
    close(said[1]);
    said_ = said[0];
    if (!fs_says("mounted")) {
      cannot_run("cannot mount the FUSE file system here");
      return false;
    }
    mounted_ = true;
    work_on_the_small_disk();
    return true;
  }

  // Waits until the file system has said text on its standard output; false if it ends first.
  bool fs_says(const std::string& text) {
    char buf[64];
    for (ssize_t n;
         heard_.find(text) == std::string::npos && (n = read(said_, buf, sizeof buf)) > 0;) {
      heard_.append(buf, static_cast<std::size_t>(n));
    }
    return heard_.find(text) != std::string::npos;
  }

  pid_t fs_ = -1;
  int said_ = -1;  // the file system's standard output
  std::string heard_;
};

// A file system that reports more free bytes than 2^64 (2^62 blocks of 4 KiB) has room for any
// sweep, not none.
TEST_F(FuseDiskTest, AbsurdFiguresAreNoFullDisk) {
  if (!mount_fuse({"--absurd-figures"})) return;
  expect_success(run("10 20 1 1 1\n"), {10, 20, 1, 1, 1});
}

// A file system that cannot reserve room ahead is written without it: a write that fails with
// EIO mid-sweep still leaves both files cut back to whole rows of the same samples.
TEST_F(FuseDiskTest, WriteFailsWithoutReservations) {
  if (!mount_fuse({"--eio-after", "3000000"})) return;  // in d.out's second block
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_GT(expect_stopped_midway(o, "Input/output error", {20, 20000, 1, 1, 1}), 0u);
}

// A file system that takes f.out's writes past 8 MB and stores none of them, and never says a
// word (no write, flush or close fails): found at the end, not blamed on another program, both
// files read back and cut to the rows both hold as made.
TEST_F(FuseDiskTest, WritesLostWithoutAWord) {
  if (!mount_fuse({"--lose-after", "8000000"})) return;  // f.out's 8th block; d.out stays below
  constexpr sweep_request req{20, 20000, 1, 1, 1};
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_NE(o.err.find("f.out was found other than the run wrote it, though its file system "
                       "reported no error; the file system kept fewer bytes than it took, and "
                       "d.out and f.out were read back and cut to the "),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  const std::string d = file("d.out"), f = file("f.out");
  const std::size_t rows = rows_in(d);
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(rows_in(f), rows);
  const expectation want = expect_for(req);
  EXPECT_TRUE(want.d.compare(0, d.size(), d) == 0) << "d.out is not the sweep's first rows";
  EXPECT_TRUE(want.f.compare(0, f.size(), f) == 0) << "f.out is not the sweep's first rows";
}

// Another program cuts d.out (truncate -s 0) on a FUSE file system, and a later write fails
// with EIO: the cut is named beside the failure, not taken for the file system's loss, and
// d.out is left as it is. The run is traced and stopped as it writes f.out, between its
// changes of d.out.
TEST_F(FuseDiskTest, AnotherProgramsCutBeforeAFailedWrite) {
  if (!mount_fuse({"--eio-after", "8000000"})) return;
  running r = start_traced("20 20000 1 1 1\n");
  struct stat d_now {};
  ASSERT_NO_FATAL_FAILURE(run_until(r.pid, [&](long nr, long fd, long) {
    return nr == SYS_write && fd == descriptor_of(r.pid, "f.out") &&
           stat(path("d.out").c_str(), &d_now) == 0 && d_now.st_size > (1 << 20);
  }));
  ASSERT_EQ(truncate(path("d.out").c_str(), 0), 0) << std::strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_DETACH, r.pid, 0, 0), 0);
  const outcome o = collect(r);
  EXPECT_NE(o.err.find(": Input/output error; d.out was cut or written by another program "
                       "during the run and was left as it is"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("kept fewer"), std::string::npos) << "taken for a loss: " << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(file("d.out").find('\0'), std::string::npos) << "d.out holds NUL bytes";
  const std::string f = file("f.out");
  EXPECT_TRUE(expect_for({20, 20000, 1, 1, 1}).f.compare(0, f.size(), f) == 0)
      << "f.out is not the sweep's first rows";
}

// A close that fails (the file system's flush) is a failed run, with no summary.
TEST_F(FuseDiskTest, CloseFails) {
  if (!mount_fuse({"--failing-close"})) return;
  const outcome o = run("10 20 1 1 1\n");
  EXPECT_NE(o.err.find("cannot write d.out: Input/output error"), std::string::npos) << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
}

// A file system whose writes hang for good (a stuck FUSE or network file system): the system
// lets nothing but SIGKILL cut such a write short, and keeps the signal that asks the run to
// stop until the write returns. Once the connection is aborted (as umount -f or the connection's
// abort file does), the write fails, and the run says so before that signal ends it.
TEST_F(FuseDiskTest, HungWriteEndsWhenTheConnectionIsAborted) {
  if (!mount_fuse({"--hang-after", "1000000"})) return;
  struct stat st {};
  ASSERT_EQ(stat(small_.c_str(), &st), 0);
  const std::string abort =
      "/sys/fs/fuse/connections/" + std::to_string(minor(st.st_dev)) + "/abort";
  if (access(abort.c_str(), W_OK) != 0) {
    mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr);
    if (access(abort.c_str(), W_OK) != 0)
      return cannot_run("no FUSE connection control here (/sys)");
  }
  running r = start();
  answer(r, "20 20000 1 1 1\n");
  ASSERT_TRUE(fs_says("hanging"));  // the write is the file system's now, not in its queue
  ASSERT_EQ(kill(r.pid, SIGINT), 0);
  std::ofstream(abort) << "1\n";
  const outcome o = collect(r, 10s);
  EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGINT) << "status " << o.status;
  EXPECT_NE(o.err.find("Transport endpoint is not connected"), std::string::npos) << o.err;
}

// A container's overlay: the earlier run's files in the lower layer, larger than the room left
// in the upper one. An open for writing would first copy a lower file up whole, so the run opens
// it for writing only as it empties it, which copies nothing; the lower layer keeps its files.
class OverlayDiskTest : public MountedDiskTest {
 protected:
  void TearDown() override {
    if (!merged_.empty()) umount2(merged_.c_str(), MNT_DETACH);  // before the upper layer
    MountedDiskTest::TearDown();
  }

  // Mounts the overlay, whose merged folder the program then runs in: its upper layer a 6 MiB
  // tmpfs, or, under_a_quota, a btrfs subvolume limited to 6 MiB (a copy up then fails with
  // EDQUOT, not ENOSPC). False where it cannot (the test is then skipped, or failed under
  // CI=true).
  bool mount_overlay(bool under_a_quota = false) {
    std::string upper;  // where the upper layer and its work folder go
    if (under_a_quota) {
      if (!mount_image("btrfs", 256, "", "")) return false;
      shell("btrfs quota enable " + small_);
      shell("btrfs subvolume create " + small_ + "/limited >/dev/null");
      shell("btrfs qgroup limit 6M " + small_ + "/limited");
      upper = small_ + "/limited/";
    } else {
      mount_disk("tmpfs", "size=6m");
      upper = small_ + "/";
    }
    if (!mounted_) return false;
    lower_ = dir_ + "/lower";
    const std::string merged = dir_ + "/merged";
    EXPECT_EQ(mkdir(lower_.c_str(), 0755), 0);
    EXPECT_EQ(mkdir(merged.c_str(), 0755), 0);
    for (const char* name : {"d.out", "a.out", "f.out"}) {
      std::ofstream(lower_ + "/" + name) << earlier_;
    }
    shell("mkdir " + upper + "upper " + upper + "work");
    const std::string layers =
        "lowerdir=" + lower_ + ",upperdir=" + upper + "upper,workdir=" + upper + "work";
    if (mount("overlay", merged.c_str(), "overlay", 0, layers.c_str()) != 0) {
      cannot_run(std::string("cannot mount an overlay here: ") + std::strerror(errno));
      return false;
    }
    merged_ = run_dir_ = merged;
    return true;
  }

  void expect_lower_layer_kept() {
    for (const char* name : {"d.out", "a.out", "f.out"}) {
      EXPECT_TRUE(slurp(lower_ + "/" + name) == earlier_)
          << "the lower layer's " << name << " changed";
    }
  }

  const std::string earlier_ = std::string(8 << 20, 'x');  // 8 MiB, in 6 MiB of upper layer
  std::string lower_, merged_;
};

// A second run started while the first is at its questions is kept off the files.
TEST_F(OverlayDiskTest, EarlierRunInTheLowerLayer) {
  if (!mount_overlay()) return;
  running first = first_holds_second_refused();
  answer(first, "20 1000 1 4 1\n");  // 3.2 MB of rows
  expect_success(collect(first), {20, 1000, 1, 4, 1});
  expect_lower_layer_kept();
}

// An upper layer under a quota refuses the copy up with EDQUOT: taken as a full one is, the
// file opened for reading until it is emptied, and the sweep runs.
TEST_F(OverlayDiskTest, UpperLayerUnderAQuota) {
  if (!mount_overlay(true)) return;
  expect_success(run("20 1000 1 4 1\n"), {20, 1000, 1, 4, 1});
  expect_lower_layer_kept();
}

// Another program's fcntl read lock, taken before the run starts, is looked for on the
// overlay's read-only open (where the run's own read lock does not conflict with it) and named
// before anything is emptied: every file keeps the earlier run's rows.
TEST_F(OverlayDiskTest, ReadLockHeldBeforeTheRunIsNamed) {
  if (!mount_overlay()) return;
  const int reader = open((merged_ + "/f.out").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(reader, F_SETLK, &lock), 0) << std::strerror(errno);
  const outcome o = run("20 1000 1 4 1\n");
  close(reader);
  EXPECT_NE(
      o.err.find("f.out is locked by another program (process " + std::to_string(getpid()) + ", "),
      std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("; it was left as it is"), std::string::npos) << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  for (const char* each : {"d.out", "a.out", "f.out"}) {
    EXPECT_TRUE(file(each) == earlier_) << each << " did not keep the earlier run's rows";
  }
  expect_lower_layer_kept();
}

// Two runs started at once: the first is stopped as it empties its first file (it has looked
// for others' locks on all three, held for reading): on the way into the open that empties it,
// or past it, at the first lock it takes after it (its flock too, should the open have let go
// of it). The second, started then, must be refused without emptying anything and, kept as it
// closes d.out with whatever it took, must hold nothing that stops the first, which then runs to
// its end.
class OverlayRaceTest : public OverlayDiskTest, public testing::WithParamInterface<bool> {};

TEST_P(OverlayRaceTest, SecondRunStartedAsTheFirstEmpties) {
  if (!mount_overlay()) return;
  const bool into_the_open = GetParam();
  running first = start_traced("20 1000 1 4 1\n", "first");
  bool emptied = false;
  ASSERT_NO_FATAL_FAILURE(run_until(first.pid, [&](long nr, long, long flags) {
    if (emptied && (nr == SYS_fcntl || nr == SYS_flock)) return true;
    emptied = emptied || (nr == SYS_openat && (flags & O_TRUNC) != 0);
    return emptied && into_the_open;
  }));
  running second = start_traced("10 20 1 1 2\n", "second");
  ASSERT_NO_FATAL_FAILURE(run_until(second.pid, [&](long nr, long fd, long) {
    return nr == SYS_close && fd == descriptor_of(second.pid, "d.out");
  }));
  ASSERT_EQ(ptrace(PTRACE_DETACH, first.pid, 0, 0), 0);
  expect_success(collect(first), {20, 1000, 1, 4, 1});
  ASSERT_EQ(ptrace(PTRACE_DETACH, second.pid, 0, 0), 0);
  const outcome refused = collect(second, 5s);
  EXPECT_NE(refused.err.find("is locked by another program (process " + std::to_string(first.pid) +
                             ", tavrel)"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(exited_with(refused, 1)) << "status " << refused.status;
  expect_lower_layer_kept();
}

// Between the first look for others' locks and the emptying, no other program can take a write
// lock on a file held for reading: the run holds a read lock on it from that look. Here the
// first run is stopped on its way into the open that empties d.out, room is made in the upper
// layer, and another program opens d.out for writing (which copies it up) and asks for a write
// lock: refused. The run then empties the file and runs to its end.
TEST_F(OverlayDiskTest, NoWriteLockBetweenTheLookAndTheEmptying) {
  if (!mount_overlay()) return;
  running first = start_traced("20 1000 1 4 1\n", "first");
  ASSERT_NO_FATAL_FAILURE(run_until(first.pid, [&](long nr, long, long flags) {
    return nr == SYS_openat && (flags & O_TRUNC) != 0;
  }));
  ASSERT_EQ(mount("tavrel", small_.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0)
      << std::strerror(errno);
  const int other = open((merged_ + "/d.out").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(other, 0) << std::strerror(errno);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const int locked = fcntl(other, F_SETLK, &lock);
  const int err = errno;
  close(other);
  EXPECT_NE(locked, 0) << "another program took a write lock on a file the run was to empty";
  EXPECT_TRUE(err == EAGAIN || err == EACCES) << std::strerror(err);
  ASSERT_EQ(ptrace(PTRACE_DETACH, first.pid, 0, 0), 0);
  expect_success(collect(first), {20, 1000, 1, 4, 1});
  expect_lower_layer_kept();
}

// Another program takes a read lock on one of the files held for reading between the run's
// look for others' locks and its emptying (which the run's own read lock cannot keep out). The
// open that empties it has emptied it when the lock is found: the holder is named, the message
// says the file was emptied, and the other files are emptied too, so that none keeps the
// earlier run's rows beside an empty one.
class OverlayReadLockTest : public OverlayDiskTest,
                            public testing::WithParamInterface<const char*> {};

TEST_P(OverlayReadLockTest, TakenBeforeTheEmptying) {
  if (!mount_overlay()) return;
  const std::string name = GetParam();
  running first = start_traced("20 1000 1 4 1\n", "first");
  ASSERT_NO_FATAL_FAILURE(run_until(first.pid, [&](long nr, long, long flags) {
    return nr == SYS_openat && (flags & O_TRUNC) != 0;
  }));
  const int reader = open((merged_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(reader, F_SETLK, &lock), 0) << std::strerror(errno);
  ASSERT_EQ(ptrace(PTRACE_DETACH, first.pid, 0, 0), 0);
  const outcome o = collect(first);
  close(reader);
  EXPECT_NE(o.err.find(name + " is locked by another program (process " + std::to_string(getpid()) +
                       ", "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("; it was emptied before the lock was found, as were the other files"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  for (const char* each : {"d.out", "a.out", "f.out"}) {
    EXPECT_EQ(file(each), "") << each << " keeps the earlier run's rows";
  }
  expect_lower_layer_kept();
}

INSTANTIATE_TEST_SUITE_P(Overlay, OverlayReadLockTest, testing::Values("d.out", "f.out"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(0, 1) + "_out";
                         });

INSTANTIATE_TEST_SUITE_P(Overlay, OverlayRaceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "into_the_open" : "past_it";
                         });

// A network file system through a real client: sshfs over loopback, from an sshd the test
// starts on 127.0.0.1 with keys of its own, onto a small ext4 disk (small_, the server's side,
// with no blocks kept back for root, which the server runs as). sshfs acknowledges a write
// before the server has stored it, and reports the server's failure later.
class SshfsDiskTest : public MountedDiskTest {
 protected:
  void TearDown() override {
    if (!net_.empty()) umount2(net_.c_str(), MNT_DETACH);
    if (client_ > 0) {
      kill(client_, SIGKILL);
      waitpid(client_, nullptr, 0);
    }
    if (server_ > 0) {
      drop_connection();
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    MountedDiskTest::TearDown();
  }

  // Serves a disk of megabytes through sshd and mounts it with sshfs at dir/net, where the
  // program then runs. False where it cannot (the test is then skipped, or failed under CI).
  bool mount_sshfs(int megabytes) {
    for (const char* tool : {"sshd", "ssh-keygen", "sshfs"}) {
      if (system_program(tool).empty()) {
        cannot_run(std::string(tool) + " is not installed (Debian: openssh-server, sshfs)");
        return false;
      }
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      cannot_run("no /dev/fuse here");
      return false;
    }
    if (!mount_image("ext4", megabytes, "-m 0", "")) return false;
    for (const char* key : {"host", "user"}) {
      shell("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/" + key);
    }
    shell("cp " + dir_ + "/user.pub " + dir_ + "/authorized_keys");
    const int port = free_loopback_port();
    if (port <= 0) return false;
    std::ofstream(dir_ + "/sshd_config")
        << "ListenAddress 127.0.0.1:" << port << "\nHostKey " << dir_ << "/host\n"
        << "AuthorizedKeysFile " << dir_ << "/authorized_keys\nPermitRootLogin yes\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
        << "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n";
    mkdir("/run/sshd", 0755);  // privilege separation's empty folder, which sshd insists on
    server_ = fork();
    if (server_ == 0) {
      // Ends with the test, however the test ends; sshfs, its client, then ends too.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log = open((dir_ + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 2);
      const std::string sshd = system_program("sshd"), config = dir_ + "/sshd_config";
      execl(sshd.c_str(), sshd.c_str(), "-D", "-e", "-f", config.c_str(), nullptr);
      _exit(127);
    }
    if (!eventually([&] { return accepts(port); }, 10s)) {
      ADD_FAILURE() << "sshd did not start: " << slurp(dir_ + "/sshd.log");
      return false;
    }
    net_ = dir_ + "/net";
    EXPECT_EQ(mkdir(net_.c_str(), 0755), 0);
    // In the foreground, as the test's child, so that it ends with the test however that ends.
    client_ = fork();
    if (client_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int log = open((dir_ + "/sshfs.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 2);
      const std::string sshfs = system_program("sshfs"), p = std::to_string(port),
                        options = "IdentityFile=" + dir_ +
                                  "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                                  "BatchMode=yes",
                        remote = "root@127.0.0.1:" + small_;
      execl(sshfs.c_str(), sshfs.c_str(), "-f", "-p", p.c_str(), "-o", options.c_str(),
            remote.c_str(), net_.c_str(), nullptr);
      _exit(127);
    }
    struct stat folder {};
    stat(dir_.c_str(), &folder);
    if (!eventually([&] {
          struct stat now {};
          return stat(net_.c_str(), &now) == 0 && now.st_dev != folder.st_dev;
        })) {
      ADD_FAILURE() << "sshfs did not mount: " << slurp(dir_ + "/sshfs.log");
      return false;
    }
    run_dir_ = net_;
    return true;
  }

  // A port on 127.0.0.1 that nothing listens on now: the system's choice for a socket bound to
  // port 0.
  static int free_loopback_port() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool got = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    close(s);
    EXPECT_TRUE(got) << std::strerror(errno);
    return got ? ntohs(a.sin_port) : -1;
  }

  static bool accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return up;
  }

  // Ends the server's side of every connection (the sessions sshd started), as a server that
  // goes down does; sshd itself stays.
  void drop_connection() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state;
      long parent = 0;
      if (stat >> pid >> name >> state >> parent && parent == server_) {
        kill(std::stoi(pid), SIGKILL);
      }
    }
  }

  // The message's remedy, followed to the letter where the server holds the files (the file
  // system answers there), leaves whole rows of the same samples, the sweep's first, in both.
  void expect_remedy_evens(const sweep_request& req, const std::string& err) {
    const std::string cut = "head -n N d.out > d.even && mv d.even d.out";
    ASSERT_NE(err.find(cut), std::string::npos) << err;
    ASSERT_NE(err.find("and the same for f.out"), std::string::npos) << err;
    const std::string d = stored("d.out"), f = stored("f.out");
    const auto n =
        std::min(std::count(d.begin(), d.end(), '\n'), std::count(f.begin(), f.end(), '\n'));
    for (const char* file : {"d", "f"}) {
      std::string command = cut;
      command.replace(command.find('N'), 1, std::to_string(n));
      for (std::size_t at; (at = command.find("d.")) != std::string::npos;)
        command.replace(at, 1, std::string(file) + "#");
      for (std::size_t at; (at = command.find("#")) != std::string::npos;) command.erase(at, 1);
      ASSERT_EQ(std::system(("cd '" + small_ + "' && " + command).c_str()), 0) << command;
    }
    const reference_rows want = rows_with_printf(req, static_cast<std::uint64_t>(n));
    EXPECT_TRUE(stored("d.out") == want.d) << "the remedy left d.out other than the first rows";
    EXPECT_TRUE(stored("f.out") == want.f) << "the remedy left f.out other than the first rows";
  }

  // A data file as the server holds it.
  std::string stored(const char* name) const { return slurp(small_ + "/" + name); }

  // What the server holds must be whole rows of the same samples, the sweep's first, and each
  // count the message gives must be true of them: none where it says they cannot be known.
  void expect_stored_rows_as_said(const sweep_request& req, const std::string& err) {
    const std::string d = stored("d.out"), f = stored("f.out");
    EXPECT_EQ(d.find('\0'), std::string::npos) << "d.out holds NUL bytes";
    EXPECT_EQ(f.find('\0'), std::string::npos) << "f.out holds NUL bytes";
    const std::string cut = "cut to the ";
    if (err.find("cannot be known") != std::string::npos) {
      EXPECT_NE(err.find("wc -l d.out f.out"), std::string::npos) << err;
      EXPECT_EQ(err.find(cut), std::string::npos) << err;
      expect_remedy_evens(req, err);
      return;
    }
    const std::size_t at = err.find(cut);
    ASSERT_NE(at, std::string::npos) << err;
    const auto said = std::stoull(err.substr(at + cut.size()));
    EXPECT_EQ(rows_in(d), said);
    EXPECT_EQ(rows_in(f), said);
    const reference_rows want = rows_with_printf(req, said);
    EXPECT_TRUE(d == want.d) << "d.out is not the sweep's first rows";
    EXPECT_TRUE(f == want.f) << "f.out is not the sweep's first rows";
  }

  pid_t server_ = -1, client_ = -1;
  std::string net_;
};

// The server's disk fills in mid-sweep: sshfs has acknowledged rows the server never stored, and
// the run finds out at a later write. The files are read back and cut to the rows both hold
// whole (a cut to the lengths the run wrote would lengthen them with NUL bytes), and the
// message says how many.
TEST_F(SshfsDiskTest, ServerDiskFillsMidSweep) {
  if (!mount_sshfs(16)) return;
  const sweep_request req{20, 20000, 1, 1.4, 1};  // 22.7 MB
  const outcome o = run("20 20000 1 1.4 1\n");
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.out.find("cycles="), std::string::npos);
  EXPECT_NE(o.err.find("cannot write "), std::string::npos) << o.err;
  expect_stored_rows_as_said(req, o.err);
}

// The disk fills in the last rows: no write fails, and the files are found shorter than
// written when the run ends. That is the server's failure, said as a failed write, not another
// program's doing.
TEST_F(SshfsDiskTest, ServerDiskFillsInTheLastRows) {
  if (!mount_sshfs(32)) return;
  const sweep_request req{20, 20000, 1, 1, 1};
  const reference_rows all = rows_with_printf(req);
  fill_until(small_, all.d.size() + all.f.size() - (std::uint64_t{98} << 10));
  const outcome o = run("20 20000 1 1 1\n");
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_EQ(o.err.find("another program"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("cannot write "), std::string::npos) << o.err;
  expect_stored_rows_as_said(req, o.err);
}

// The connection drops mid-sweep (the server's session ends as the program enters the write of
// d.out's third block): the files can no longer be asked what they hold, and the message gives
// no count that may be false, but says how to even them once the file system answers.
TEST_F(SshfsDiskTest, ConnectionDropsMidSweep) {
  if (!mount_sshfs(64)) return;
  running r = start_traced("20 20000 1 1 1\n");
  int d_writes = 0;
  ASSERT_NO_FATAL_FAILURE(run_until(r.pid, [&](long nr, long fd, long) {
    return nr == SYS_write && fd == descriptor_of(r.pid, "d.out") && ++d_writes == 3;
  }));
  drop_connection();
  ASSERT_EQ(ptrace(PTRACE_DETACH, r.pid, 0, 0), 0);
  const outcome o = collect(r);
  EXPECT_TRUE(exited_with(o, 1)) << "status " << o.status;
  EXPECT_NE(o.err.find("cannot write "), std::string::npos) << o.err;
  expect_stored_rows_as_said({20, 20000, 1, 1, 1}, o.err);
}

}  // namespace
}  // namespace program_test
