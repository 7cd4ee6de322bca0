// The output files on POSIX systems: opening, emptying, reserving, writing, cutting and closing
// them, what became of them, and the room on the file systems that hold them.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

#include "os/family.hpp"
#include "posix.hpp"

// A 32-bit build keeps 64-bit file offsets (CMakeLists.txt defines _FILE_OFFSET_BITS): without
// them a file stops at 2 GiB, which a long sweep at a large amplitude passes.
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

using namespace os_posix;

namespace {

// The identity of what st describes, where stat_result is 0; none for a failed stat or a
// device.
os_identity identity_of(int stat_result, const struct stat& st) {
  os_identity id;
  if (stat_result == 0 && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.comparable = true;
  }
  return id;
}

os_identity identity_of_fd(int fd) {
  struct stat st;
  const int got = fstat(fd, &st);
  return identity_of(got, st);
}

os_file_kind kind_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return os_file_kind::regular;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return os_file_kind::device;
  return os_file_kind::fifo;  // a FIFO, or a socket that a name leads to
}

}  // namespace

long family_write(os_file& file, const char* bytes, std::size_t n) {
  return static_cast<long>(write(fd_of(file), bytes, n));
}

int family_reserve(os_file& file, std::size_t n) {
#ifdef FALLOC_FL_KEEP_SIZE
  // KEEP_SIZE: the length stays what the run wrote, so a reader never sees bytes no row put
  // there (posix_fallocate would, and its fallback writes zeros).
  return fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(file.end),
                   static_cast<off_t>(n));
#else
  static_cast<void>(file);
  static_cast<void>(n);
  errno = EOPNOTSUPP;
  return -1;
#endif
}

namespace {

// The file opened anew with flags, through its descriptor's name in /proc, which leads to the
// file it is even if it was renamed: a descriptor, or -1 with errno set (ENOTSUP where the
// system has no such names).
int opened_again(const os_file& file, int flags) {
#ifdef __linux__
  const std::string name = "/proc/self/fd/" + std::to_string(fd_of(file));
  return open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY);
#else
  static_cast<void>(file);
  static_cast<void>(flags);
  errno = ENOTSUP;
  return -1;
#endif
}

}  // namespace

// With O_TRUNC, for which an overlay copies no data up. The open for reading is kept, and with
// it its flock and its fcntl read lock, so that no other run finds the file free, and no other
// program can take a write lock on it, between the look for others' locks and the emptying;
// the fcntl write lock os_empty then takes through the new descriptor turns this process's read
// lock into it at once. No descriptor of the file is closed on the way: that would let go of
// the process's fcntl locks.
bool family_open_emptied(os_file& file) {
  const int held = fd_of(file);
  const int emptied = opened_again(file, O_WRONLY | O_APPEND | O_TRUNC);
  if (emptied < 0) return false;
  os_file_access::set(file, emptied);
  os_file_access::set_held(file, held);
  file.opens_as_emptied = false;
  return true;
}

int family_truncate(os_file& file, std::uint64_t length) {
  return ftruncate(fd_of(file), static_cast<off_t>(length));
}

int family_close(os_file& file) {
  return close(fd_of(file));
}

int family_stored_length(os_file& file, std::uint64_t& bytes) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0) return -1;
  bytes = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// The file is open for writing only: it is read through a descriptor of its own, opened once
// and kept until the file is closed (closing any descriptor of a file would let go of this
// process's fcntl lock on it).
long family_read_back(os_file& file, std::uint64_t offset, char* bytes, std::size_t n) {
  if (os_file_access::reader(file) < 0) {
    os_file_access::set_reader(file, opened_again(file, O_RDONLY));
    if (os_file_access::reader(file) < 0) return -1;
  }
  return static_cast<long>(
      pread(os_file_access::reader(file), bytes, n, static_cast<off_t>(offset)));
}

int family_flush(os_file& file) {
  return fsync(fd_of(file));
}

namespace {

// Waits until the FIFO behind fd takes more bytes. Once an ending signal is noted, it waits
// for os_stalled_reader_ms at most: false, with errno EINTR, when the reader took nothing in that
// time.
bool wait_for_the_reader(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    // poll is never restarted after a signal: a signal noted now ends the endless wait.
    const int ready = poll(&p, 1, os_ending_signal_noted() != 0 ? os_stalled_reader_ms : -1);
    if (ready > 0) return true;  // room, or the reader gone (the write then says EPIPE)
    if (ready == 0) {
      errno = EINTR;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::uint64_t os_posix::pool_of_fsid(const unsigned char (&fsid)[16]) {
  std::uint64_t id[2];
  std::memcpy(id, fsid, sizeof id);
  return (id[0] ^ id[1]) | 0x8000000000000000u;
}

namespace {

// Saturates instead of wrapping: a file system may report absurd figures (2^62 free blocks).
std::uint64_t bytes_of(std::uint64_t blocks, std::uint64_t block_size) {
  if (block_size != 0 && blocks > UINT64_MAX / block_size) return UINT64_MAX;
  return blocks * block_size;
}

// What the room of the file system behind fd is drawn from. The subvolumes of one btrfs pool
// each have a device of their own but share the pool's room, which the pool's own id names.
std::uint64_t pool_of(int fd, const struct stat& st) {
#if defined(__linux__) && defined(BTRFS_IOC_FS_INFO)
  struct statfs fs;
  // f_type is a signed int on some 32-bit targets, and the magic number passes INT_MAX.
  if (fstatfs(fd, &fs) == 0 && static_cast<std::uint32_t>(fs.f_type) == BTRFS_SUPER_MAGIC) {
    btrfs_ioctl_fs_info_args info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0) return pool_of_fsid(info.fsid);
  }
#else
  static_cast<void>(fd);
#endif
  return static_cast<std::uint64_t>(st.st_dev);
}

}  // namespace

bool family_open(os_file& file, const char* name, os_holder& holder) {
  holder = {};
  file = os_file{};
  // O_APPEND: should another program cut the file, the rows go on at its new end instead of
  // leaving a hole of NUL bytes, and the length then tells (os_fate_of).
  int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
#ifdef __linux__
  if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) {
    // No room to open it for writing, which an overlay's lower file needs for a copy of it
    // whole: held for reading until it is emptied, when the open copies nothing.
    const int err = errno;
    struct stat st;
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(fd);
      fd = -1;
    }
    file.opens_as_emptied = fd >= 0;
    if (fd < 0) errno = err;
  }
#endif
  os_file_access::set(file, fd);
  if (fd < 0) return false;
  struct stat st;
  file.kind = fstat(fd, &st) == 0 ? kind_of(st) : os_file_kind::regular;
  // A FIFO's writes wait for its reader in poll, which a signal always cuts short: a run whose
  // reader stopped reading can still be stopped.
  if (file.kind == os_file_kind::fifo) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

os_result os_can_empty(const os_file& file) {
#ifdef __linux__
  if (file.kind != os_file_kind::regular) return {};
  int flags = 0;
  // A file system without the marks answers ENOTTY or EOPNOTSUPP: nothing forbids emptying.
  if (ioctl(fd_of(file), FS_IOC_GETFLAGS, &flags) != 0) return {};
  if ((flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) return os_result{EPERM};
#else
  static_cast<void>(file);
#endif
  return {};
}

os_identity family_identity_of(const os_file& file) {
  return identity_of_fd(fd_of(file));
}

os_identity os_identity_of_name(const char* name) {
  struct stat st;
  const int got = stat(name, &st);
  return identity_of(got, st);
}

os_identity family_identity_of_stream(int stream) {
  return identity_of_fd(stream);  // the standard streams are descriptors 0 to 2
}

bool family_write_again(os_file& file, int err) {
  if (err == EINTR) return true;
  return file.kind == os_file_kind::fifo && (err == EAGAIN || err == EWOULDBLOCK) &&
         wait_for_the_reader(fd_of(file));
}

void family_wrote(os_file& file, std::uint64_t bytes) {
  file.end += bytes;
}

namespace {

// The change time of what st describes, in nanoseconds.
long long change_time(const struct stat& st) {
  return static_cast<long long>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

// Whether the regular file was changed since the change time noted last, by st.
bool changed_since_noted(const os_file& file, const struct stat& st) {
  return os_file_access::stamp(file) != -1 && change_time(st) != os_file_access::stamp(file);
}

}  // namespace

void family_changing(os_file& file) {
  struct stat st;
  if (file.kind == os_file_kind::regular && fstat(fd_of(file), &st) == 0 &&
      changed_since_noted(file, st)) {
    os_file_access::touch(file);
  }
}

void family_changed(os_file& file) {
  struct stat st;
  if (file.kind == os_file_kind::regular && fstat(fd_of(file), &st) == 0) {
    os_file_access::set_stamp(file, change_time(st));
  }
}

os_file_fate os_fate_of(const os_file& file, const char* name) {
  struct stat st;
  if (fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode)) return os_file_fate::intact;
  if (st.st_nlink == 0) return os_file_fate::removed;
  // stat, not lstat: a name that is a link to the file still leads to it.
  struct stat named;
  if (stat(name, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    return os_file_fate::renamed;
  }
  if (static_cast<std::uint64_t>(st.st_size) == file.end) return os_file_fate::intact;
  return os_file_access::touched(file) || changed_since_noted(file, st) ? os_file_fate::changed
                                                                        : os_file_fate::kept_other;
}

void family_let_go(os_file& file) {
  for (const int fd : {os_file_access::reader(file), os_file_access::held(file)}) {
    if (fd >= 0) close(fd);
  }
  os_file_access::set_reader(file, -1);
  os_file_access::set_held(file, -1);
}

void family_closed(os_file& file) {
  os_file_access::set(file, -1);
}

bool family_free_space(const os_file& file, os_space& space) {
  const int fd = fd_of(file);
  struct stat st;
  struct statvfs fs;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fstatvfs(fd, &fs) != 0) return false;
  // No total is no figure (ramfs, tmpfs without a size limit), not a full disk. f_bavail, not
  // f_bfree: the blocks kept back for root may belong to another user, and root in a user
  // namespace may not use them; filling them would fill the disk for every other program.
  if (fs.f_blocks == 0) return false;
  space.free = bytes_of(fs.f_bavail, fs.f_frsize);
  space.total = bytes_of(fs.f_blocks, fs.f_frsize);
  space.pool = pool_of(fd, st);
  return true;
}

bool os_sync_file_system(const os_file& file) {
#ifdef __linux__
  // fsync does not do it: a copy-on-write file system gives the room of emptied files back
  // when it commits, which syncfs makes it do.
  return file.kind == os_file_kind::regular && syncfs(fd_of(file)) == 0;
#else
  static_cast<void>(file);
  return false;
#endif
}
