#include "input_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace graph_loops {

namespace {

// Closes the descriptor it holds when it goes, also when reading throws.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Reads `fd` to its end, appending to `into`; gives the errno of a failed
// read, or 0.  A regular file's text is read into room for its size and one
// step more, where the read that finds its end lands, so that its memory is
// taken once (fresh pages cost some 10 us each here) and never cleared.
int read_to_end(int fd, InputText& into) {
  constexpr std::size_t kStep = std::size_t{1} << 16;
  struct stat info {};
  std::size_t room = kStep;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    room += static_cast<std::size_t>(info.st_size);
  }
  int failed = 0;
  for (bool more = true; more && failed == 0;) {
    const std::size_t had = into.size();
    if (into.capacity() - had < kStep) room = std::max(room, 2 * had + kStep);
    into.resize_and_overwrite(
        std::max(room, had + kStep), [&](char* bytes, std::size_t size) {
          const ssize_t got = ::read(fd, bytes + had, size - had);
          if (got < 0) {
            if (errno != EINTR) failed = errno;
            return had;
          }
          more = got != 0;
          return had + static_cast<std::size_t>(got);
        });
  }
  return failed;
}

}  // namespace

std::string input_title(std::string_view name) {
  if (name == kStandardInput) return "standard input";
  return std::string(name);
}

bool is_stream_input(std::string_view name) {
  if (name == kStandardInput) return true;
  struct stat info {};
  return ::stat(std::string(name).c_str(), &info) == 0 &&
         S_ISFIFO(info.st_mode);
}

std::expected<InputText, std::string> read_input(const std::string& name) {
  InputText content;
  if (name == kStandardInput) {
    if (const int failed = read_to_end(STDIN_FILENO, content); failed != 0) {
      return std::unexpected(std::strerror(failed));
    }
    return content;
  }
  // O_NONBLOCK keeps the open itself from waiting (a FIFO without a
  // writer, a device); the reads then wait as usual.
  const OwnedFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    return std::unexpected("not a regular file or a pipe");
  }
  if (const int flags = ::fcntl(fd.get(), F_GETFL);
      flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  // A FIFO that no writer has opened yet reads as ended: wait, as cat
  // would, until one has written or gone.
  if (S_ISFIFO(info.st_mode)) {
    pollfd wanted{fd.get(), POLLIN, 0};
    while (::poll(&wanted, 1, -1) < 0) {
      if (errno != EINTR) return std::unexpected(std::strerror(errno));
    }
  }
  if (const int failed = read_to_end(fd.get(), content); failed != 0) {
    return std::unexpected(std::strerror(failed));
  }
  return content;
}

}  // namespace graph_loops
