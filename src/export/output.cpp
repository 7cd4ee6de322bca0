// The output file: a scratch name beside the user's path, renamed over it at the end.
#include "export/output.hpp"

#include <cerrno>
#include <cstring>
#include <functional>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace export_out {
namespace {

// The id goes into the scratch name, so two processes writing to the same path at once don't share
// a scratch file.
int process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Whether the seek to offset worked.
bool seek(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Renames from over to, replacing it; the errno on failure, or 0.
int replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  // The flag is needed because a move fails by default where the target exists. Errors are mapped
  // to errno values because failed() words them with strerror.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
#else
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#endif
}

}  // namespace

output_file::~output_file() {
  abandon();
}

// An error of 0 becomes EIO: callers clear errno first, and a short read or write may leave it at
// 0.
std::string output_file::failed(const char* doing, int error) const {
  return std::string("cannot ") + doing + " " + path_ + ": " +
         std::strerror(error != 0 ? error : EIO);
}

bool output_file::open(const std::string& path, std::string& message) {
  path_ = path;
  scratch_ = path + ".part-" + std::to_string(process_id());
  errno = 0;
  // The plus lets read_at() read back what was written; binary mode keeps offsets equal to the
  // bytes written.
  file_ = std::fopen(scratch_.c_str(), "w+b");
  if (file_ == nullptr) {
    message = failed("write", errno);
    return false;
  }
  return true;
}

bool output_file::put(const void* bytes, std::size_t n, std::string& message) {
  errno = 0;
  if (std::fwrite(bytes, 1, n, file_) == n) return true;
  message = failed("write", errno);
  return false;
}

bool output_file::flush(std::string& message) {
  if (!put(buffer_, held_, message)) return false;
  held_ = 0;
  return true;
}

bool output_file::write(const void* bytes, std::size_t n, std::string& message) {
  // With 65000 bytes held, 1000 more pass 65536, so the held bytes go out first and the new ones
  // start at 0. A block of 65536 or more skips the buffer, which is empty by then, so order is
  // kept.
  if (held_ + n > sizeof buffer_ && !flush(message)) return false;
  if (n >= sizeof buffer_) return put(bytes, n, message);
  std::memcpy(buffer_ + held_, bytes, n);
  held_ += n;
  return true;
}

bool output_file::at(std::uint64_t offset, const std::function<bool()>& step,
                     std::string& message) {
  // The offset may lie in bytes still held, so they must reach the file first.
  if (!flush(message)) return false;
  errno = 0;
  if (!seek(file_, offset)) {
    message = failed("write", errno);
    return false;
  }
  if (!step()) return false;
  errno = 0;
  // Later appends rely on the position being at the end; C also requires a seek between reading
  // and writing one stream.
  if (std::fseek(file_, 0, SEEK_END) == 0) return true;
  message = failed("write", errno);
  return false;
}

bool output_file::write_at(std::uint64_t offset, const void* bytes, std::size_t n,
                           std::string& message) {
  return at(
      offset, [&] { return put(bytes, n, message); }, message);
}

bool output_file::read_at(std::uint64_t offset, void* bytes, std::size_t n, std::string& message) {
  return at(
      offset,
      [&] {
        errno = 0;
        if (std::fread(bytes, 1, n, file_) == n) return true;
        message = failed("write", errno);
        return false;
      },
      message);
}

bool output_file::commit(std::string& message) {
  if (!flush(message)) return false;
  errno = 0;
  const int closed = std::fclose(file_);
  // Cleared even when the close fails, so that abandon() can't close it twice; scratch_ stays set
  // for it to remove.
  file_ = nullptr;
  if (closed != 0) {
    message = failed("write", errno);
    return false;
  }
  const int error = replace(scratch_, path_);
  if (error != 0) {
    message = failed("write", error);
    std::remove(scratch_.c_str());
    return false;
  }
  // An empty name tells the destructor's abandon() that nothing is left to remove.
  scratch_.clear();
  return true;
}

void output_file::abandon() {
  // Closed before the removal, since Windows won't remove a file held open this way.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!scratch_.empty()) std::remove(scratch_.c_str());
  scratch_.clear();
}

}  // namespace export_out
