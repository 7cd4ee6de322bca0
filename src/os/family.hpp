// What each family's files (posix/, win/os_win.cpp) give the shared seam (seam.cpp): the
// system's own calls behind the seam's table, each with the contract of the os_ operation of its
// name (os.hpp). Internal to src/os/.
#pragma once

#include <cstdlib>

#include "os.hpp"

long family_write(os_file& file, const char* bytes, std::size_t n);
int family_reserve(os_file& file, std::size_t n);
int family_truncate(os_file& file, std::uint64_t length);
int family_close(os_file& file);
int family_stored_length(os_file& file, std::uint64_t& bytes);
long family_read_back(os_file& file, std::uint64_t offset, char* bytes, std::size_t n);
int family_flush(os_file& file);
bool family_open(os_file& file, const char* name, os_holder& holder);
os_identity family_identity_of(const os_file& file);
os_identity family_identity_of_stream(int stream);
bool family_lock(os_file& file, os_holder& holder);
bool family_free_space(const os_file& file, os_space& space);
bool family_stack_limit(std::uint64_t& bytes);
bool family_file_size_limit(std::uint64_t& bytes);

inline void* family_allocate(std::size_t n) {
  return std::malloc(n);
}
