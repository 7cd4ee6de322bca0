// The one loop that hands every byte of a buffer to the system, shared by the families' standard
// streams and output files. Internal to src/os/.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace os_detail {

// Hands all n bytes to write_part(bytes, n), which writes some of them and returns how many,
// or -1 with errno set, and adds each part written to written. A part cut short goes on with
// the rest; a failure goes on while go_on(errno) says the call may be made again (after a
// signal, or a wait for room). False with errno set on a failure it gives up on, or EIO when a
// call wrote nothing without saying why.
template <class WritePart, class GoOn>
bool write_all(const char* bytes, std::size_t n, std::uint64_t& written, WritePart&& write_part,
               GoOn&& go_on) {
  while (n > 0) {
    const long k = write_part(bytes, n);
    if (k < 0) {
      if (go_on(errno)) continue;
      return false;
    }
    if (k == 0) {
      errno = EIO;
      return false;
    }
    bytes += k;
    n -= static_cast<std::size_t>(k);
    written += static_cast<std::uint64_t>(k);
  }
  return true;
}

}  // namespace os_detail
