// Lines of a file, a block at a time.
#include "export/lines.hpp"

#include <cerrno>
#include <cstring>

namespace export_rows {
namespace {
constexpr std::size_t block = std::size_t{1} << 20;
// A longer line is no row of a sweep's files: it is given cut at this length.
constexpr std::size_t longest_line = 4096;
}  // namespace

line_reader::line_reader(std::FILE* file) : file_(file), buffer_(new char[block + longest_line]) {}

// Moves what is unread to the front and reads more after it; false at the end or on an error.
bool line_reader::fill() {
  if (eof_) return false;
  const std::size_t kept = end_ - begin_;
  std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
  begin_ = 0;
  end_ = kept;
  errno = 0;
  const std::size_t got = std::fread(buffer_.get() + end_, 1, block + longest_line - end_, file_);
  end_ += got;
  if (got == 0) {
    eof_ = true;
    if (std::ferror(file_)) error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool line_reader::next(std::string_view& line) {
  const char* b;
  std::size_t length;
  while (true) {
    b = buffer_.get() + begin_;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', end_ - begin_));
    if (nl != nullptr) {
      length = static_cast<std::size_t>(nl - b);
      begin_ += length + 1;
      break;
    }
    if (end_ - begin_ >= longest_line) {  // longer than any row: given cut
      length = longest_line;
      begin_ += length;
      break;
    }
    if (fill()) continue;
    if (error_ != 0 || begin_ == end_) return false;
    // The file's last bytes, with no line end after them.
    b = buffer_.get() + begin_;
    length = end_ - begin_;
    begin_ = end_;
    torn_ = true;
    break;
  }
  if (length > 0 && b[length - 1] == '\r') --length;
  line = std::string_view(b, length);
  ++number_;
  return true;
}

bool line_reader::count_rest(std::uint64_t& whole) {
  whole = 0;
  bool last_ended = true;
  do {
    const char* p = buffer_.get() + begin_;
    const char* e = buffer_.get() + end_;
    if (p < e) last_ended = e[-1] == '\n';
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p))))) {
      ++whole;
      ++p;
    }
    begin_ = end_;
  } while (fill());
  torn_ = !last_ended;
  number_ += whole;
  return error_ == 0;
}

}  // namespace export_rows
