#include "byte_sink.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace graph_loops {

std::expected<void, SystemError> write_fully(int fd, const void* data,
                                             std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, p, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by whoever gave it to us: wait
        // until it takes bytes again.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return std::unexpected(call_failure(errno, "write"));
    }
    p += done;
    size -= static_cast<std::size_t>(done);
  }
  return {};
}

}  // namespace graph_loops
