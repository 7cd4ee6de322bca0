#include "history.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "numtext.hpp"

namespace {

void set_fault(history_files& h, const history_file& file, int err, fault_kind kind,
               const char* other = nullptr) {
  if (h.fault.name != nullptr) return;
  // A C library that fails without saying why still gets a reason other than "Success".
  h.fault = {file.name, other, err != 0 ? err : EIO, kind};
}

// Where a file lives, to tell two names of one file apart from two files.
struct file_identity {
  unsigned long long volume = 0, index = 0;
  bool comparable = false;  // false for devices, which any number of names may share harmlessly
};

// What the files need of the platform, one function a step.

// Opens name for writing (creating it, in text mode) without emptying it; -1 with errno set on
// failure, and in_use set when another run holds the file (Windows: its share mode).
int open_shared(const char* name, bool& in_use);
// Where the file behind fd lives.
file_identity identity_of(int fd);
// Marks the file as this run's, without waiting: false, with in_use set, when another run
// holds it; true where the system has no such mark.
bool hold(int fd, bool& in_use);
// Empties the file behind fd, if it is one that has a length.
bool empty_file(int fd);
// The stream that writes to fd from now on, or null.
std::FILE* stream_of(int fd);
void close_fd(int fd);
// Position of an unbuffered stream in its file (in the file's own bytes, line ends as the
// platform writes them), or -1.
long long offset_of(std::FILE* stream);
// Cuts the file behind an unbuffered stream to length bytes, as far as it can be cut.
void cut_at(std::FILE* stream, long long length);

#ifdef _WIN32

// Shared with readers but not with other writers: a second run cannot open it meanwhile.
int open_shared(const char* name, bool& in_use) {
  int fd = -1;
  _doserrno = 0;
  const errno_t e = _sopen_s(&fd, name, _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _SH_DENYWR,
                             _S_IREAD | _S_IWRITE);
  in_use = e != 0 && _doserrno == ERROR_SHARING_VIOLATION;
  if (e != 0) errno = e;
  return e == 0 ? fd : -1;
}

bool is_disk_file(int fd) {
  return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
}

file_identity identity_of(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  file_identity id;
  if (is_disk_file(fd) &&
      GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.comparable = true;
  }
  return id;
}

bool hold(int, bool&) {  // the share mode taken at the open already keeps other writers out
  return true;
}

bool empty_file(int fd) {
  return !is_disk_file(fd) || _chsize_s(fd, 0) == 0;
}

std::FILE* stream_of(int fd) {
  return _fdopen(fd, "w");
}

void close_fd(int fd) {
  _close(fd);
}

long long offset_of(std::FILE* stream) {
  return _ftelli64(stream);
}

void cut_at(std::FILE* stream, long long length) {
  _chsize_s(_fileno(stream), length);
}

#else

// A FIFO still blocks here until a reader comes, as it always has.
int open_shared(const char* name, bool& in_use) {
  in_use = false;
  return open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

file_identity identity_of(int fd) {
  struct stat st;
  file_identity id;
  if (fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    id.volume = static_cast<unsigned long long>(st.st_dev);
    id.index = static_cast<unsigned long long>(st.st_ino);
    id.comparable = true;
  }
  return id;
}

// Takes the advisory write lock that marks the file as this run's, without waiting for it.
// Readers take no lock and are not stopped. A file system without locks runs unguarded rather
// than not at all: only a lock held by someone else is a refusal.
bool hold(int fd, bool& in_use) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // l_start 0 and l_len 0: the whole file, however long it grows
  if (fcntl(fd, F_SETLK, &lock) == 0) return true;
  in_use = errno == EAGAIN || errno == EACCES;
  return !in_use;
}

bool empty_file(int fd) {
  struct stat st;
  // Only a regular file has a length to cut; a FIFO or a device is written as it is.
  return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

std::FILE* stream_of(int fd) {
  return fdopen(fd, "w");
}

void close_fd(int fd) {
  close(fd);
}

long long offset_of(std::FILE* stream) {
  return ftello(stream);
}

void cut_at(std::FILE* stream, long long length) {
  if (ftruncate(fileno(stream), static_cast<off_t>(length)) != 0) {
    // Nothing more can be done (a FIFO has no length); the failure is reported all the same.
  }
}

#endif

// Cuts both data files back to the last sample boundary they were both handed over at.
void cut_back(history_files& h) {
  for (history_file* file : {&h.d, &h.f}) {
    if (file->stream != nullptr) cut_at(file->stream, file->kept);
    file->used = 0;
  }
}

// Writes the pending rows of one file.
bool drain(history_files& h, history_file& file) {
  const std::size_t n = file.used;
  file.used = 0;
  errno = 0;
  if (n != 0 &&
      (std::fwrite(file.rows.get(), 1, n, file.stream) != n || std::ferror(file.stream))) {
    set_fault(h, file, errno, fault_kind::writing);
    return false;
  }
  return true;
}

// Hands the pending rows of both data files to the system. Both end at the same sample, so
// when one write fails (a full disk, a file size limit), both are cut back to the boundary
// before it: a block that went out in part would leave a torn last row, and two files of
// different lengths would pair row k of one with another sample's row k in the other.
bool drain_both(history_files& h) {
  if (!drain(h, h.d) || !drain(h, h.f)) {
    cut_back(h);
    return false;
  }
  h.d.kept = offset_of(h.d.stream);
  h.f.kept = offset_of(h.f.stream);
  return true;
}

}  // namespace

bool free_room(std::uint64_t& bytes) {
#ifdef _WIN32
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(".", &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
#else
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) return false;
  // The blocks kept back for the superuser are free to a program that runs as one.
  const std::uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  bytes = blocks * fs.f_frsize;
#endif
  return true;
}

bool file_size_limit(std::uint64_t& bytes) {
#ifdef _WIN32
  (void)bytes;
  return false;
#else
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return true;
#endif
}

bool reserve_history(history_files& h) {
  // malloc, not new (std::nothrow): the library's nothrow new throws and catches inside, and
  // with memory this short there may be none left to throw with (seen under ulimit -v 5632).
  for (history_file* file : {&h.d, &h.f}) {
    file->rows.reset(static_cast<char*>(std::malloc(row_block)));
    if (file->rows == nullptr) {
      h.d.rows.reset();
      return false;
    }
  }
  return true;
}

bool open_history(history_files& h) {
  history_file* const files[] = {&h.d, &h.a, &h.f};
  const char* const names[] = {"d.out", "a.out", "f.out"};
  int fds[] = {-1, -1, -1};
  file_identity ids[3];
  bool ok = true;
  // Open all three without emptying any, so that a refusal below leaves every file as it was.
  for (int k = 0; k < 3 && ok; ++k) {
    files[k]->name = names[k];
    bool in_use = false;
    errno = 0;
    fds[k] = open_shared(names[k], in_use);
    if (fds[k] < 0) {
      set_fault(h, *files[k], errno, in_use ? fault_kind::in_use : fault_kind::creating);
      ok = false;
      break;
    }
    ids[k] = identity_of(fds[k]);
    for (int j = 0; j < k && ok; ++j) {
      if (ids[j].comparable && ids[k].comparable && ids[j].volume == ids[k].volume &&
          ids[j].index == ids[k].index) {
        set_fault(h, *files[k], 0, fault_kind::same_file, names[j]);
        ok = false;
      }
    }
    if (!ok) break;
    errno = 0;
    if (!hold(fds[k], in_use)) {
      set_fault(h, *files[k], errno, in_use ? fault_kind::in_use : fault_kind::creating);
      ok = false;
    }
  }
  for (int k = 0; k < 3 && ok; ++k) {
    errno = 0;
    if (!empty_file(fds[k])) {
      set_fault(h, *files[k], errno, fault_kind::creating);
      ok = false;
    }
  }
  for (int k = 0; k < 3 && ok; ++k) {
    errno = 0;
    files[k]->stream = stream_of(fds[k]);
    if (files[k]->stream == nullptr) {
      set_fault(h, *files[k], errno, fault_kind::creating);
      ok = false;
      break;
    }
    fds[k] = -1;  // now the stream's
    // The rows are gathered in blocks here; a second buffer inside stdio would only copy them.
    std::setvbuf(files[k]->stream, nullptr, _IONBF, 0);
  }
  if (ok) return true;
  for (int k = 0; k < 3; ++k) {
    if (files[k]->stream != nullptr) std::fclose(files[k]->stream);
    files[k]->stream = nullptr;
    if (fds[k] >= 0) close_fd(fds[k]);
  }
  return false;
}

row_lengths format_rows(const sweep_sample& s, char* d, char* f) {
  char* p = d;
  // The time leads both rows: formatted once, copied into the second.
  const std::size_t t_len = format_fixed6(s.t, p);
  p += t_len;
  *p++ = ' ';
  p += format_fixed6(s.value, p);
  *p++ = '\n';
  const auto d_len = static_cast<std::size_t>(p - d);

  p = f;
  std::memcpy(p, d, t_len);
  p += t_len;
  *p++ = ' ';
  p += format_fixed6(s.spectral_freq, p);
  *p++ = ' ';
  p += format_fixed6(s.arg_freq, p);
  *p++ = ' ';
  *p++ = '\n';
  return {d_len, static_cast<std::size_t>(p - f)};
}

bool write_sample(history_files& h, const sweep_sample& s) {
  if (h.fault.name != nullptr) return false;
  // f.out's rows are the longer, so its block fills first; both go out at that boundary.
  if (row_block - h.f.used < row_max || row_block - h.d.used < row_max) {
    if (!drain_both(h)) return false;
  }
  const row_lengths n = format_rows(s, h.d.rows.get() + h.d.used, h.f.rows.get() + h.f.used);
  h.d.used += n.d;
  h.f.used += n.f;
  return true;
}

bool close_history(history_files& h) {
  bool ok = h.fault.name == nullptr;
  if (ok && h.d.stream != nullptr && h.f.stream != nullptr) ok = drain_both(h);
  for (history_file* file : {&h.d, &h.a, &h.f}) {
    if (file->stream == nullptr) continue;
    errno = 0;
    if (std::fclose(file->stream) != 0 && ok) {
      set_fault(h, *file, errno, fault_kind::writing);
      ok = false;
    }
    file->stream = nullptr;
  }
  return ok;
}
