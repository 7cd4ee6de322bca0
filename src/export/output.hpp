// The exporter's one output file: written beside its place under a name of its own and put in
// place whole at the end, so that the user's path holds either the file before or the whole new
// one, never part of one. Messages name the user's path only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace export_out {

class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();  // abandons a file not committed

  // Starts the file that is to stand at path; false with message.
  bool open(const std::string& path, std::string& message);
  // Appends bytes; false with message.
  bool write(const void* bytes, std::size_t n, std::string& message);
  bool write(const std::string& s, std::string& message) {
    return write(s.data(), s.size(), message);
  }
  // Writes bytes at offset from the start, over what is there; false with message.
  bool write_at(std::uint64_t offset, const void* bytes, std::size_t n, std::string& message);
  // Reads n bytes at offset; false with message.
  bool read_at(std::uint64_t offset, void* bytes, std::size_t n, std::string& message);
  // Puts the whole file at its path, replacing what stood there; false with message (and the
  // path then holds what it held before).
  bool commit(std::string& message);
  // Removes the file being written; the path keeps what it held.
  void abandon();

 private:
  // Hands n bytes to the system at the current place; false with message.
  bool put(const void* bytes, std::size_t n, std::string& message);
  // Hands what is held over, so that the file is whole to its current end.
  bool flush(std::string& message);
  // Does step at offset, then goes back to the end; false with message.
  bool at(std::uint64_t offset, const std::function<bool()>& step, std::string& message);
  std::string failed(const char* doing, int error) const;

  std::string path_, scratch_;
  std::FILE* file_ = nullptr;
  char buffer_[1 << 16];
  std::size_t held_ = 0;
};

}  // namespace export_out
