#include "history.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include "numtext.hpp"

namespace {

void set_fault(history_files& h, const history_file& file, int err, bool creating) {
  if (h.fault.name != nullptr) return;
  // A C library that fails without saying why still gets a reason other than "Success".
  h.fault = {file.name, err != 0 ? err : EIO, creating};
}

// Opens one file for writing in text mode, so that line ends are the platform's own.
bool open_one(history_files& h, history_file& file, const char* name, bool gathers_rows) {
  file.name = name;
  errno = 0;
  file.stream = std::fopen(name, "w");
  if (file.stream == nullptr) {
    set_fault(h, file, errno, true);
    return false;
  }
  // The rows are gathered here in blocks; a second buffer inside stdio would only copy them.
  std::setvbuf(file.stream, nullptr, _IONBF, 0);
  if (gathers_rows) file.rows = std::make_unique<char[]>(row_block);
  return true;
}

// Position of an unbuffered stream in its file (in the file's own bytes, line ends as the
// platform writes them), or -1.
long long offset_of(std::FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return ftello(stream);
#endif
}

// Cuts the file behind an unbuffered stream to length bytes.
void cut_at(std::FILE* stream, long long length) {
#ifdef _WIN32
  _chsize_s(_fileno(stream), length);
#else
  if (ftruncate(fileno(stream), static_cast<off_t>(length)) != 0) {
    // Nothing more can be done; the failed write is reported all the same.
  }
#endif
}

// Writes the pending rows of one file.
bool drain(history_files& h, history_file& file) {
  if (file.used == 0) return true;
  const std::size_t n = file.used;
  file.used = 0;
  const auto whole_rows = offset_of(file.stream);
  errno = 0;
  if (std::fwrite(file.rows.get(), 1, n, file.stream) != n || std::ferror(file.stream)) {
    const int err = errno;
    // A block that went out in part would leave a torn last row; the file is cut back to
    // the rows before it, so what is on disk reads as whole rows, only fewer of them.
    if (whole_rows >= 0) cut_at(file.stream, whole_rows);
    set_fault(h, file, err, false);
    return false;
  }
  return true;
}

// Room for one more row, writing the pending block first when it is nearly full.
char* row_at(history_files& h, history_file& file) {
  if (row_block - file.used < row_max && !drain(h, file)) return nullptr;
  return file.rows.get() + file.used;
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

bool open_history(history_files& h) {
  if (open_one(h, h.d, "d.out", true) && open_one(h, h.a, "a.out", false) &&
      open_one(h, h.f, "f.out", true)) {
    return true;
  }
  for (history_file* file : {&h.d, &h.a, &h.f}) {
    if (file->stream != nullptr) std::fclose(file->stream);
    file->stream = nullptr;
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
  char* const d = row_at(h, h.d);
  if (d == nullptr) return false;
  char* const f = row_at(h, h.f);
  if (f == nullptr) return false;
  const row_lengths n = format_rows(s, d, f);
  h.d.used += n.d;
  h.f.used += n.f;
  return true;
}

bool flush_history(history_files& h) {
  if (h.fault.name != nullptr) return false;
  for (history_file* file : {&h.d, &h.f}) {
    if (file->stream == nullptr) continue;
    if (!drain(h, *file)) return false;
    errno = 0;
    if (std::fflush(file->stream) != 0) {
      set_fault(h, *file, errno, false);
      return false;
    }
  }
  return true;
}

bool close_history(history_files& h) {
  bool ok = h.fault.name == nullptr;
  for (history_file* file : {&h.d, &h.a, &h.f}) {
    if (file->stream == nullptr) continue;
    // After a fault the pending rows are dropped: the files are known to be incomplete.
    if (ok && !drain(h, *file)) ok = false;
    errno = 0;
    if (std::fclose(file->stream) != 0 && ok) {
      set_fault(h, *file, errno, false);
      ok = false;
    }
    file->stream = nullptr;
  }
  return ok;
}
