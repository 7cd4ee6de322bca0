// Lines of a file read a block at a time: memory stays the same whatever the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace export_rows {

class line_reader {
 public:
  // Reads from file, which the caller opened (in binary mode) and closes.
  explicit line_reader(std::FILE* file);

  // The next line, its LF and a CR before it dropped, in line; false at the end of the file or
  // on a read error (error() then says which). The view lasts until the next call.
  bool next(std::string_view& line);
  // Whether the last line given had no line end: a torn last row.
  bool torn() const { return torn_; }
  // The number of the last line given, counted from 1.
  std::uint64_t number() const { return number_; }
  // The errno of a failed read, or 0.
  int error() const { return error_; }

  // Counts the lines still unread, a torn last one apart (torn() says whether there is one),
  // without splitting them; false on a read error.
  bool count_rest(std::uint64_t& whole);

 private:
  bool fill();

  std::FILE* file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool eof_ = false, torn_ = false;
  std::uint64_t number_ = 0;
  int error_ = 0;
};

}  // namespace export_rows
