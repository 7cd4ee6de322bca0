// The process on POSIX systems: what it was started with (closed standard streams, the file
// size and stack limits), and its standard streams.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "os/family.hpp"
#include "os/write_all.hpp"
#include "posix.hpp"

void os_settle_process() {
  // Descriptors are handed out lowest first, so each open lands on the one that is closed.
  for (int fd = 0; fd < os_standard_streams; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
  os_posix::catch_broken_pipes();
}

bool family_stack_limit(std::uint64_t& bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return true;
}

bool family_file_size_limit(std::uint64_t& bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return true;
}

os_result os_write_stream(int stream, const char* bytes, std::size_t n) {
  std::uint64_t written = 0;
  const bool ok = os_detail::write_all(
      bytes, n, written,
      [stream](const char* b, std::size_t k) { return static_cast<long>(write(stream, b, k)); },
      [stream](int err) {
        if (err == EAGAIN || err == EWOULDBLOCK) {
          // Another program made the stream non-blocking: wait for room, as a blocking one
          // would.
          pollfd p{stream, POLLOUT, 0};
          poll(&p, 1, -1);
          return true;
        }
        return err == EINTR;
      });
  return ok ? os_result{} : family_failure();
}

os_result os_read_input(char* buf, std::size_t cap, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = read(0, buf, cap);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{0, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    return family_failure();
  }
}
