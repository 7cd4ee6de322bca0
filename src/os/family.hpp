// What each family's files (posix/, win/os_win.cpp) give the shared seam (seam.cpp): the
// system's own calls behind the seam's table, each with the contract of the os_ operation of its
// name (os.hpp). Internal to src/os/.
#pragma once

#include <cerrno>
#include <cstdlib>

#include "os.hpp"

// The result of a call that failed with errno set: EIO where it said nothing.
inline os_result family_failure() {
  return os_result{errno != 0 ? errno : EIO};
}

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

// The steps of the seam's own operations that differ from family to family.

// Whether a write of the file that failed with err may be made again: after a signal, or (POSIX)
// once a FIFO's reader has made room for it.
bool family_write_again(os_file& file, int err);

// Moves file.end past the bytes just written to it.
void family_wrote(os_file& file, std::uint64_t bytes);

// Around each change this run makes to the file (a write, a reservation, a cut, the emptying),
// from which os_fate_of tells another program's change: before it, notes whether the file was
// changed since the run's last change; after it, the change time it left.
void family_changing(os_file& file);
void family_changed(os_file& file);

// Lets go of the file's other handles (POSIX: its read back's, and its first open's), before
// its close.
void family_let_go(os_file& file);

// Forgets the file's handle once it is closed.
void family_closed(os_file& file);

// Opens the file that opens as emptied (os_open: held for reading only) for writing, emptying
// it, with every lock it holds kept; file.opens_as_emptied is then false. False with errno set
// on failure.
bool family_open_emptied(os_file& file);

inline void* family_allocate(std::size_t n) {
  return std::malloc(n);
}
