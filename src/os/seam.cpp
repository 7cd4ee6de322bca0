// The seam for faults: the two tables of the system's calls, as the family's files (posix/,
// win/os_win.cpp) give them, replaceable by a test (the file calls that write, reserve, truncate,
// close, measure, read back and flush the output files; the probes that decide a refusal), and
// the operations made through those calls alone, the same on every system.
#include <cerrno>

#include "family.hpp"
#include "os.hpp"
#include "write_all.hpp"

namespace {

// Constant-initialized, as are the tables in use, so that all are ready before any code of the
// program runs.
constexpr os_file_calls family_calls{family_write, family_reserve,       family_truncate,
                                     family_close, family_stored_length, family_read_back,
                                     family_flush};
constexpr os_probe_calls family_probes{
    family_open,       family_identity_of, family_identity_of_stream, family_lock,
    family_free_space, family_stack_limit, family_file_size_limit,    family_allocate};

constinit os_file_calls calls = family_calls;
constinit os_probe_calls probes = family_probes;

}  // namespace

os_file_calls& os_calls() {
  return calls;
}

const os_file_calls& os_system_calls() {
  return family_calls;
}

os_probe_calls& os_probes() {
  return probes;
}

const os_probe_calls& os_system_probes() {
  return family_probes;
}

os_result os_write(os_file& file, const char* bytes, std::size_t n) {
  family_changing(file);
  std::uint64_t taken = 0;
  const bool ok = os_detail::write_all(
      bytes, n, taken, [&](const char* b, std::size_t k) { return calls.write(file, b, k); },
      [&](int err) { return family_write_again(file, err); });
  const os_result result = ok ? os_result{} : family_failure();
  family_wrote(file, taken);
  family_changed(file);
  file.taken = static_cast<std::size_t>(taken);
  return result;
}

os_result os_close(os_file& file) {
  family_let_go(file);
  const int closed = calls.close(file);
  const os_result result = closed == 0 ? os_result{} : family_failure();
  family_closed(file);
  // A close cut short by a signal is never retried: most systems (Linux, the BSDs) have closed
  // the descriptor already, and a retry could close one that another call opened meanwhile.
  return result.err == EINTR ? os_result{} : result;
}

os_result os_empty(os_file& file, os_holder& holder) {
  if (file.kind != os_file_kind::regular) return {};
  if (!file.opens_as_emptied) {
    if (calls.truncate(file, 0) != 0) return family_failure();
    family_changed(file);
    return {};
  }
  // Open for reading only until now (os_open): opened for writing as it is emptied, then
  // locked for writing. Another program's read lock taken since os_lock looked keeps that out.
  if (!family_open_emptied(file)) return family_failure();
  family_changed(file);
  if (!os_lock(file, holder)) return os_result{EBUSY};
  return {};
}

os_result os_reserve(os_file& file, std::size_t n) {
  if (file.kind != os_file_kind::regular || !file.reserves || n == 0) return {};
  family_changing(file);
  const os_result result = calls.reserve(file, n) == 0 ? os_result{} : family_failure();
  family_changed(file);  // a reservation that fails may keep the part it got
  if (result.err == EOPNOTSUPP || result.err == ENOSYS) {
    file.reserves = false;  // this file system cannot: the writes go on unreserved
    return {};
  }
  return result;
}

os_result os_truncate(os_file& file, std::uint64_t length) {
  if (file.kind != os_file_kind::regular) return os_result{ESPIPE};
  family_changing(file);
  if (calls.truncate(file, length) != 0) return family_failure();
  family_changed(file);
  file.end = length;
  return {};
}

os_result os_stored_length(os_file& file, std::uint64_t& bytes) {
  return calls.stored_length(file, bytes) == 0 ? os_result{} : family_failure();
}

os_result os_read_back(os_file& file, std::uint64_t offset, char* bytes, std::size_t n,
                       std::size_t& got) {
  got = 0;
  for (;;) {
    const long read = calls.read_back(file, offset, bytes, n);
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return {};
    }
    // Cut short by a signal: read on, but not past an ending signal: the user asked to stop.
    const os_result result = family_failure();
    if (result.err != EINTR || os_ending_signal_noted() != 0) return result;
  }
}

os_result os_flush(os_file& file) {
  return calls.flush(file) == 0 ? os_result{} : family_failure();
}

os_result os_open(os_file& file, const char* name, os_holder& holder) {
  errno = 0;
  return probes.open(file, name, holder) ? os_result{} : family_failure();
}

os_identity os_identity_of(const os_file& file) {
  return probes.identity_of(file);
}

os_identity os_identity_of_stream(int stream) {
  return probes.identity_of_stream(stream);
}

bool os_lock(os_file& file, os_holder& holder) {
  return probes.lock(file, holder);
}

bool os_free_space(const os_file& file, os_space& space) {
  return probes.free_space(file, space);
}

bool os_stack_limit(std::uint64_t& bytes) {
  return probes.stack_limit(bytes);
}

bool os_file_size_limit(std::uint64_t& bytes) {
  return probes.file_size_limit(bytes);
}

void* os_allocate(std::size_t n) {
  return probes.allocate(n);
}
