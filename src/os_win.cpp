// The operating system layer on Windows, through the C runtime's descriptors and the console.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cwchar>

#include "os.hpp"

namespace {

// What the C runtime can deliver of the signals that end a run: Ctrl-C, Ctrl-Break, and
// SIGTERM raised inside the process.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGBREAK};
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];

using action = void (*)(int);
action previous[ending_count];
volatile std::sig_atomic_t noted = 0;

extern "C" void note_stop(int sig) {
  noted = sig;
  // The C runtime puts a signal's action back to the default as it calls the handler: set
  // again, a second Ctrl-C during the sweep is noted too instead of ending the program mid-row.
  std::signal(sig, note_stop);
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool is_disk_file(int fd) {
  return GetFileType(handle_of(fd)) == FILE_TYPE_DISK;
}

}  // namespace

// ---- The process

void os_settle_process() {
  for (int fd = 0; fd < os_standard_streams; ++fd) {
    if (_get_osfhandle(fd) == -1) {
      int null_fd = -1;
      _sopen_s(&null_fd, "NUL", fd == 0 ? _O_RDONLY : _O_WRONLY, _SH_DENYNO, 0);
      if (null_fd >= 0 && null_fd != fd) {
        _dup2(null_fd, fd);
        _close(null_fd);
      }
    }
  }
}

bool os_stack_limit(std::uint64_t&) {  // fixed when the program is linked, 1 MiB by default
  return false;
}

// ---- Standard output and standard error

bool os_write_stream(int stream, const char* bytes, std::size_t n) {
  while (n > 0) {
    const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    // The standard streams are in text mode: the runtime writes each line end as CR LF, and
    // counts the bytes given.
    const int k = _write(stream, bytes, part);
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    bytes += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// ---- Standard input

long os_read_input(char* buf, std::size_t cap) {
  for (;;) {
    const int n = _read(0, buf, static_cast<unsigned>(cap));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return -1;
  }
}

// ---- The output files

// Text mode: the runtime writes each line end as CR LF. Shared with readers but not with other
// writers: a second run, or an editor that has the file open for writing, cannot take it
// meanwhile, nor can anybody cut or remove it.
int os_open(const char* name, os_holder& holder) {
  holder = {};
  int fd = -1;
  _doserrno = 0;
  const errno_t e = _sopen_s(&fd, name, _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _SH_DENYWR,
                             _S_IREAD | _S_IWRITE);
  if (e == 0) return fd;
  if (_doserrno == ERROR_SHARING_VIOLATION) holder.kind = os_holder::exclusive;
  errno = e;
  return -1;
}

os_identity os_identity_of(int fd) {
  BY_HANDLE_FILE_INFORMATION info;
  os_identity id;
  if (is_disk_file(fd) && GetFileInformationByHandle(handle_of(fd), &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.comparable = true;
  }
  return id;
}

bool os_hold(int, os_holder&) {  // the share mode taken at the open already keeps writers out
  return true;
}

bool os_empty(int fd) {
  // Emptied, the file's end is where the descriptor stands: the next write lands there.
  return !is_disk_file(fd) || (_chsize_s(fd, 0) == 0 && _lseeki64(fd, 0, SEEK_SET) == 0);
}

bool os_write(os_file& file, const char* bytes, std::size_t n) {
  while (n > 0) {
    const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    // In text mode the count returned is of the bytes given, not of the CRs added.
    const int k = _write(file.fd, bytes, part);
    if (k <= 0) {
      if (k == 0) errno = EIO;
      return false;
    }
    bytes += k;
    n -= static_cast<std::size_t>(k);
  }
  // The position is the file's length in its own bytes, CRs included: nobody else writes it.
  const long long end = _telli64(file.fd);
  if (end >= 0) file.end = static_cast<std::uint64_t>(end);
  return true;
}

void os_cut(os_file& file, std::uint64_t length) {
  if (is_disk_file(file.fd)) {
    _chsize_s(file.fd, static_cast<long long>(length));
    _lseeki64(file.fd, static_cast<long long>(length), SEEK_SET);
  }
  file.end = length;
}

os_file_fate os_fate(const os_file& file, const char*) {
  // Nobody can remove, rename or write the file while the share mode holds it; its length still
  // tells whether every row reached it.
  if (!is_disk_file(file.fd)) return os_file_fate::intact;
  const long long length = _filelengthi64(file.fd);
  return length >= 0 && static_cast<std::uint64_t>(length) != file.end ? os_file_fate::changed
                                                                       : os_file_fate::intact;
}

bool os_close(int fd) {
  return _close(fd) == 0;
}

bool os_room(int fd, std::uint64_t& bytes, std::uint64_t& volume) {
  if (!is_disk_file(fd)) return false;
  BY_HANDLE_FILE_INFORMATION info;
  wchar_t path[MAX_PATH + 8];
  const DWORD n = GetFinalPathNameByHandleW(handle_of(fd), path, MAX_PATH, FILE_NAME_NORMALIZED);
  if (!GetFileInformationByHandle(handle_of(fd), &info) || n == 0 || n >= MAX_PATH) return false;
  // The folder that holds the file: its free space is that of the volume it lies on, a folder
  // mounted from another disk included.
  wchar_t* const slash = std::wcsrchr(path, L'\\');
  if (slash == nullptr) return false;
  slash[1] = L'\0';
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(path, &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  volume = info.dwVolumeSerialNumber;
  return true;
}

bool os_file_size_limit(std::uint64_t&) {
  return false;
}

// ---- Signals that end the program

void os_hold_stops() {
  noted = 0;
  for (int k = 0; k < ending_count; ++k) {
    previous[k] = std::signal(ending_signals[k], note_stop);
    if (previous[k] == SIG_IGN) std::signal(ending_signals[k], SIG_IGN);
  }
}

int os_stop_noted() {
  return noted;
}

void os_release_stops() {
  for (int k = 0; k < ending_count; ++k) std::signal(ending_signals[k], previous[k]);
  const int sig = noted;
  if (sig == 0) return;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// ---- The terminal

void os_wait_for_key() {
  // The console's own input, not standard input, which may be a pipe of answers. Events read
  // here are not echoed, and the console's modes are left alone, so nothing needs restoring.
  const HANDLE in =
      CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  if (!GetConsoleMode(in, &mode)) {  // not a console: nobody to wait for
    CloseHandle(in);
    return;
  }
  // What was typed before the wait (the line end of the last answer, text typed ahead) does
  // not end it.
  FlushConsoleInputBuffer(in);
  for (;;) {
    INPUT_RECORD event;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &event, 1, &n) || n == 0) break;
    // A key going down that gives a character; shift, control or alt alone give none.
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
        event.Event.KeyEvent.uChar.UnicodeChar != 0) {
      break;
    }
  }
  // The key's own release and whatever came with it are not left for the next program.
  FlushConsoleInputBuffer(in);
  CloseHandle(in);
}
