// The marks that keep two writers off one file, on POSIX systems: this run's locks on its
// files, and the naming of another program that holds one (Linux: /proc/locks, /proc/N/comm).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // major and minor; elsewhere sys/types.h has them
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/family.hpp"
#include "posix.hpp"

using namespace os_posix;

namespace {

// The holder's name as the system tells it (Linux: /proc/N/comm), into holder.program, as the
// system has it: the caller makes it safe to print.
void name_holder(os_holder& holder) {
  holder.program[0] = '\0';
  if (holder.pid <= 0) return;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", holder.pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = read(fd, holder.program, sizeof holder.program - 1);
  close(fd);
  std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (len > 0 && holder.program[len - 1] == '\n') --len;  // the line end /proc adds
  holder.program[len] = '\0';
}

// A file's device as the system's list of locks names it, major and minor. That is the device
// of the file system's superblock, which is not the file's own st_dev on a btrfs subvolume: the
// mount that holds the file (/proc/self/fdinfo) names it in /proc/self/mountinfo.
struct device_number {
  unsigned major = 0, minor = 0;
};

bool superblock_device(int fd, device_number& dev) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  std::FILE* info = std::fopen(path, "re");
  if (info == nullptr) return false;
  long mount_id = -1;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    if (std::sscanf(line, "mnt_id: %ld", &mount_id) == 1) break;
  }
  std::fclose(info);
  if (mount_id < 0) return false;
  std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) return false;
  bool found = false;
  // Each line: the mount's id, its parent's, major:minor, then paths and options.
  while (!found && std::fgets(line, sizeof line, mounts) != nullptr) {
    long id = -1, parent = -1;
    found = std::sscanf(line, "%ld %ld %u:%u", &id, &parent, &dev.major, &dev.minor) == 4 &&
            id == mount_id;
    // A line longer than the buffer: the rest is skipped, not read as lines of its own.
    while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, mounts) != nullptr) {
    }
  }
  std::fclose(mounts);
  return found;
}

// The process that holds a flock on the file behind fd, where the system lists the locks held
// (Linux: /proc/locks, "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"); 0 where it does not.
long flock_holder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  const device_number own{major(st.st_dev), minor(st.st_dev)};
  device_number super = own;
  superblock_device(fd, super);
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long pid = 0;
  char line[256];
  // Each line: an id, the kind, ADVISORY or MANDATORY, READ or WRITE, the process, the file as
  // major:minor of its device in hexadecimal and its inode, then the range. A waiter's line has
  // "->" after the id, and does not match.
  while (pid == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16];
    long holder = 0;
    device_number dev;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*s %15s %*s %*s %ld %x:%x:%llu", kind, &holder, &dev.major, &dev.minor,
                    &inode) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && holder > 0 &&
        ((dev.major == own.major && dev.minor == own.minor) ||
         (dev.major == super.major && dev.minor == super.minor))) {
      pid = holder;
    }
  }
  std::fclose(locks);
  return pid;
}

// The owner of the fcntl lock that keeps a write lock off fd: true, with holder set, when there
// is one; false when it went away meanwhile or the system cannot tell.
bool fcntl_holder(int fd, os_holder& holder) {
  struct flock other {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &other) != 0 || other.l_type == F_UNLCK) return false;
  holder.kind = os_holder::locked;
  holder.pid = other.l_pid > 0 ? static_cast<long>(other.l_pid) : 0;  // an OFD lock has none
  name_holder(holder);
  return true;
}

// Takes the fcntl write lock on the whole file, however long it grows. False, with holder set,
// when another program holds a lock on it; a lock released between the two calls is tried again.
bool take_fcntl_lock(int fd, os_holder& holder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;  // l_start 0 and l_len 0: the whole file
    if (fcntl(fd, F_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES)) return true;
    if (fcntl_holder(fd, holder)) return false;
  }
  holder.kind = os_holder::locked;
  return false;
}

// Takes an fcntl read lock on the whole file, which a descriptor open for reading only can
// hold. False, with holder set, when another program holds a write lock on it.
bool take_read_lock(int fd, os_holder& holder) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) == 0 || (errno != EAGAIN && errno != EACCES)) return true;
  if (!fcntl_holder(fd, holder)) holder.kind = os_holder::locked;
  return false;
}

// Takes the flock. False, with holder set, when another program holds one.
bool take_flock(int fd, os_holder& holder) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
  holder.kind = os_holder::locked;
  holder.pid = flock_holder(fd);
  name_holder(holder);
  return false;
}

}  // namespace

// The advisory write lock marks the file as this run's, in both of the system's kinds: an fcntl
// lock (other runs, programs that lock records) and a flock (the flock command, many scripts),
// which do not see each other. Readers that take no lock are not stopped. A file system without
// locks runs unguarded rather than not at all: only a lock held by someone else is a refusal.
// A device is not marked: it has no rows to keep apart (any number of runs may throw their rows
// into /dev/null), and a lock on it would set unrelated runs against each other. A FIFO is: two
// writers would interleave their rows for its one reader.
//
// The flock comes first: it can be taken on a file open for reading only (held until the file
// is opened for writing as it is emptied, and kept through the run on that first open), so a
// run that finds it taken is refused before it takes or empties anything, however the two
// runs' steps fall.
bool family_lock(os_file& file, os_holder& holder) {
  holder = {};
  if (file.kind == os_file_kind::device) return true;
  const int fd = fd_of(file);
  if (os_file_access::held(file) < 0 && !take_flock(fd, holder)) {
    // Where an fcntl lock is held too (another run holds both), the system names its holder
    // directly, without its list of locks to read.
    os_holder by_fcntl;
    if (fcntl_holder(fd, by_fcntl) && by_fcntl.pid != 0) holder = by_fcntl;
    return false;
  }
  // Open for reading only, the fcntl write lock cannot be taken yet: a read lock keeps every
  // other program's write lock off until the file is emptied (os_empty), and another's
  // read lock is looked for. A read lock taken by another after this look is the one the
  // system's locks cannot keep out; the write lock then fails, after the emptying.
  if (file.opens_as_emptied) return take_read_lock(fd, holder) && !fcntl_holder(fd, holder);
  return take_fcntl_lock(fd, holder);
}
