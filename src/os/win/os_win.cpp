// The operating system layer on Windows, through the C runtime's descriptors and the console.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "os/family.hpp"
#include "os/os.hpp"
#include "os/write_all.hpp"

namespace {

// What the C runtime can deliver of the signals that end a run: Ctrl-C, Ctrl-Break, and
// SIGTERM raised inside the process.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGBREAK};
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];

using action = void (*)(int);
action previous[ending_count];
volatile std::sig_atomic_t noted = 0;

extern "C" void note_ending_signal(int sig) {
  noted = sig;
  // The C runtime puts a signal's action back to the default as it calls the handler: set
  // again, a second Ctrl-C during the sweep is noted too instead of ending the program mid-row.
  std::signal(sig, note_ending_signal);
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
    // -1: the descriptor is not open; -2: it is, with no handle behind it (a process started
    // detached, with no console and no standard handles).
    if (_get_osfhandle(fd) < 0) {
      int null_fd = -1;
      _sopen_s(&null_fd, "NUL", fd == 0 ? _O_RDONLY : _O_WRONLY, _SH_DENYNO, 0);
      if (null_fd >= 0 && null_fd != fd) {
        _dup2(null_fd, fd);
        _close(null_fd);
      }
    }
  }
}

bool family_stack_limit(std::uint64_t&) {  // fixed when the program is linked, 1 MiB by default
  return false;
}

// ---- Standard output and standard error

namespace {

// Writes up to n bytes to the runtime's descriptor fd, a gigabyte at most at a time. In text
// mode the count returned is of the bytes given, not of the CRs added.
long write_part(int fd, const char* bytes, std::size_t n) {
  const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  return _write(fd, bytes, part);
}

}  // namespace

os_result os_write_stream(int stream, const char* bytes, std::size_t n) {
  std::uint64_t written = 0;
  const bool ok = os_detail::write_all(
      bytes, n, written,
      [stream](const char* b, std::size_t k) { return write_part(stream, b, k); },
      [](int) { return false; });
  return ok ? os_result{} : family_failure();
}

// ---- Standard input

os_result os_read_input(char* buf, std::size_t cap, std::size_t& got) {
  got = 0;
  for (;;) {
    const int n = _read(0, buf, static_cast<unsigned>(cap));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno == EINTR) continue;
    return family_failure();
  }
}

// ---- The output files

// The C runtime's descriptor behind an os_file.
struct os_file_access {
  static int fd(const os_file& file) { return static_cast<int>(file.handle_); }
  static void set(os_file& file, int fd) { file.handle_ = fd; }
};

namespace {

int fd_of(const os_file& file) {
  return os_file_access::fd(file);
}

// Where the file behind h lives; none for what is not a file on a disk.
os_identity identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  os_identity id;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.comparable = true;
  }
  return id;
}

os_identity identity_of_fd(int fd) {
  return identity_of_handle(handle_of(fd));
}

}  // namespace

long family_write(os_file& file, const char* bytes, std::size_t n) {
  return write_part(fd_of(file), bytes, n);
}

// Room is not reserved ahead here: a full disk is met by the write, and both files are then
// cut back.
int family_reserve(os_file&, std::size_t) {
  errno = EOPNOTSUPP;
  return -1;
}

int family_truncate(os_file& file, std::uint64_t length) {
  // The file's end is where the descriptor stands: the next write lands there.
  const int fd = fd_of(file);
  const auto at = static_cast<long long>(length);
  return _chsize_s(fd, at) == 0 && _lseeki64(fd, at, SEEK_SET) == at ? 0 : -1;
}

int family_close(os_file& file) {
  return _close(fd_of(file));
}

int family_stored_length(os_file& file, std::uint64_t& bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(fd_of(file)), &size)) {
    errno = EIO;
    return -1;
  }
  bytes = static_cast<std::uint64_t>(size.QuadPart);
  return 0;
}

// The file is open for writing only, and Windows' own disks keep what they took: nothing is read
// back here.
long family_read_back(os_file&, std::uint64_t, char*, std::size_t) {
  errno = ENOTSUP;
  return -1;
}

int family_flush(os_file& file) {
  return _commit(fd_of(file));
}

// Text mode: the runtime writes each line end as CR LF. Shared with readers but not with other
// writers: a second run, or an editor that has the file open for writing, cannot take it
// meanwhile, nor can anybody cut, rename or remove it.
bool family_open(os_file& file, const char* name, os_holder& holder) {
  holder = {};
  file = os_file{};
  int fd = -1;
  _doserrno = 0;
  const errno_t e = _sopen_s(&fd, name, _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _SH_DENYWR,
                             _S_IREAD | _S_IWRITE);
  os_file_access::set(file, e == 0 ? fd : -1);
  if (e == 0) {
    file.kind = is_disk_file(fd)                               ? os_file_kind::regular
                : GetFileType(handle_of(fd)) == FILE_TYPE_PIPE ? os_file_kind::fifo
                                                               : os_file_kind::device;
    return true;
  }
  if (_doserrno == ERROR_SHARING_VIOLATION) holder.kind = os_holder::exclusive;
  // The runtime says "Permission denied" for a folder in the way: say what it is.
  const DWORD attributes = GetFileAttributesA(name);
  errno = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
              ? EISDIR
              : e;
  return false;
}

os_identity os_identity_of_name(const char* name) {
  // Attributes only: no share mode keeps such an open out, whoever holds the file.
  const HANDLE h = CreateFileA(name, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const os_identity id = identity_of_handle(h);
  CloseHandle(h);
  return id;
}

os_identity family_identity_of(const os_file& file) {
  return identity_of_fd(fd_of(file));
}

os_identity family_identity_of_stream(int stream) {
  return identity_of_fd(stream);  // the runtime's descriptors 0 to 2
}

// The share mode taken at the open already keeps writers out. A byte-range lock that another
// program holds (LockFileEx) is no share mode: it is found by trying to lock the whole of the
// file, past its end too, and let go at once, as holding it would keep readers out. The system
// does not say whose lock it is.
bool family_lock(os_file& file, os_holder& holder) {
  holder = {};
  if (file.kind != os_file_kind::regular) return true;
  const HANDLE h = handle_of(fd_of(file));
  OVERLAPPED from_start{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &from_start)) {
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &from_start);
    return true;
  }
  if (GetLastError() != ERROR_LOCK_VIOLATION) return true;  // no locks here: unguarded
  holder.kind = os_holder::locked;
  return false;
}

// A pipe's reader is waited for by the write itself, as long as it takes: nothing to make again.
bool family_write_again(os_file&, int) {
  return false;
}

void family_wrote(os_file& file, std::uint64_t) {
  // The position is the file's length in its own bytes, CRs included: nobody else writes it.
  const long long end = _telli64(fd_of(file));
  if (end >= 0) file.end = static_cast<std::uint64_t>(end);
}

// Nobody else can change the file while the share mode holds it (os_fate_of).
void family_changing(os_file&) {}
void family_changed(os_file&) {}

os_file_fate os_fate_of(const os_file& file, const char*) {
  // Nobody can remove, rename or write the file while the share mode holds it: a length other
  // than the run's is the system's doing.
  const int fd = fd_of(file);
  if (!is_disk_file(fd)) return os_file_fate::intact;
  const long long length = _filelengthi64(fd);
  return length >= 0 && static_cast<std::uint64_t>(length) != file.end ? os_file_fate::kept_other
                                                                       : os_file_fate::intact;
}

// The file has no other handles here.
void family_let_go(os_file&) {}

void family_closed(os_file& file) {
  os_file_access::set(file, -1);
}

// A file is always opened for writing here (os_open never opens one as emptied).
bool family_open_emptied(os_file&) {
  errno = ENOTSUP;
  return false;
}

bool family_free_space(const os_file& file, os_space& space) {
  const int fd = fd_of(file);
  if (!is_disk_file(fd)) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(fd), &info)) return false;
  // The path as long as the system makes it (\\?\ and a long folder pass MAX_PATH): the call
  // says how much room it needs, counting the terminating NUL, when given too little.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(
        handle_of(fd), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n);
  }
  // The folder that holds the file: its free space is that of the volume it lies on, a folder
  // mounted from another disk included.
  const std::size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return false;
  path.resize(slash + 1);
  ULARGE_INTEGER available, total;
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, &total, nullptr)) return false;
  space.free = available.QuadPart;
  space.total = total.QuadPart;
  space.pool = info.dwVolumeSerialNumber;
  return true;
}

bool os_sync_file_system(const os_file&) {
  return false;
}

bool family_file_size_limit(std::uint64_t&) {
  return false;
}

// ---- Signals that end the program

void os_hold_ending_signals() {
  noted = 0;
  for (int k = 0; k < ending_count; ++k) {
    previous[k] = std::signal(ending_signals[k], note_ending_signal);
    if (previous[k] == SIG_IGN) std::signal(ending_signals[k], SIG_IGN);
  }
}

int os_ending_signal_noted() {
  return noted;
}

void os_release_ending_signals() {
  for (int k = 0; k < ending_count; ++k) std::signal(ending_signals[k], previous[k]);
  const int sig = noted;
  if (sig == 0) return;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A file Windows will not let the run empty is refused at its open.
os_result os_can_empty(const os_file&) {
  return {};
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
  bool key = false;
  for (;;) {
    INPUT_RECORD event;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &event, 1, &n) || n == 0) break;
    // A key going down that gives a character; shift, control or alt alone give none.
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown &&
        event.Event.KeyEvent.uChar.UnicodeChar != 0) {
      key = true;
      break;
    }
  }
  // The key's own release and whatever came with it are not left for the next program.
  FlushConsoleInputBuffer(in);
  CloseHandle(in);
  // The last prompt has no line end of its own (the transcript is kept as it is): the console
  // gets one, so that the shell's prompt starts a line of its own.
  if (!key) return;
  const HANDLE out =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteConsoleA(out, "\r\n", 2, &written, nullptr);
  CloseHandle(out);
}
