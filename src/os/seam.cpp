// The seam for faults: the table of the system's calls that write, reserve, truncate, close,
// measure, read back and flush the output files and that decide a refusal, as the family's files
// (posix/, win/os_win.cpp) give them, replaceable by a test; and the operations that are made
// through those calls alone, the same on every system.
#include <cerrno>

#include "family.hpp"
#include "os.hpp"

namespace {

// Constant-initialized, as is the table in use, so both are ready before any code of the program
// runs.
constexpr os_file_calls family_calls{family_write,         family_reserve,
                                     family_truncate,      family_close,
                                     family_stored_length, family_read_back,
                                     family_flush,         family_open,
                                     family_identity_of,   family_identity_of_stream,
                                     family_lock,          family_free_space,
                                     family_stack_limit,   family_file_size_limit,
                                     family_allocate};

constinit os_file_calls calls = family_calls;

}  // namespace

os_file_calls& os_calls() {
  return calls;
}

const os_file_calls& os_system_calls() {
  return family_calls;
}

bool os_empty(os_file& file) {
  return file.kind != os_file_kind::regular || calls.truncate(file, 0) == 0;
}

bool os_reserve(os_file& file, std::size_t n) {
  if (file.kind != os_file_kind::regular || !file.reserves || n == 0) return true;
  if (calls.reserve(file, n) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) {
    file.reserves = false;  // this file system cannot: the writes go on unreserved
    return true;
  }
  return false;
}

bool os_truncate(os_file& file, std::uint64_t length) {
  if (file.kind != os_file_kind::regular) {
    errno = ESPIPE;
    return false;
  }
  if (calls.truncate(file, length) != 0) return false;
  file.end = length;
  return true;
}

bool os_stored_length(os_file& file, std::uint64_t& bytes) {
  return calls.stored_length(file, bytes) == 0;
}

long os_read_back(os_file& file, std::uint64_t offset, char* bytes, std::size_t n) {
  return calls.read_back(file, offset, bytes, n);
}

bool os_flush(os_file& file) {
  return calls.flush(file) == 0;
}

bool os_open(os_file& file, const char* name, os_holder& holder) {
  return calls.open(file, name, holder);
}

os_identity os_identity_of(const os_file& file) {
  return calls.identity_of(file);
}

os_identity os_identity_of_stream(int stream) {
  return calls.identity_of_stream(stream);
}

bool os_lock(os_file& file, os_holder& holder) {
  return calls.lock(file, holder);
}

bool os_free_space(const os_file& file, os_space& space) {
  return calls.free_space(file, space);
}

bool os_stack_limit(std::uint64_t& bytes) {
  return calls.stack_limit(bytes);
}

bool os_file_size_limit(std::uint64_t& bytes) {
  return calls.file_size_limit(bytes);
}

void* os_allocate(std::size_t n) {
  return calls.allocate(n);
}
