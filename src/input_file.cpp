#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// read, or 0.
int read_to_end(int fd, std::string& into) {
  constexpr std::size_t kStep = std::size_t{1} << 16;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    into.reserve(static_cast<std::size_t>(info.st_size) + 1);
  }
  for (;;) {
    const std::size_t had = into.size();
    if (into.capacity() - had < kStep / 4) into.reserve(2 * had + kStep);
    into.resize(into.capacity());
    const ssize_t got = ::read(fd, into.data() + had, into.size() - had);
    if (got < 0) {
      into.resize(had);
      if (errno == EINTR) continue;
      return errno;
    }
    into.resize(had + static_cast<std::size_t>(got));
    if (got == 0) return 0;
  }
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

std::expected<std::string, std::string> read_input(const std::string& name) {
  std::string content;
  if (name == kStandardInput) {
    if (const int failed = read_to_end(STDIN_FILENO, content); failed != 0) {
      return std::unexpected(std::strerror(failed));
    }
    return content;
  }
  // O_NONBLOCK keeps a FIFO without a writer from holding the open; the
  // reads then wait as usual.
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
  if (const int failed = read_to_end(fd.get(), content); failed != 0) {
    return std::unexpected(std::strerror(failed));
  }
  return content;
}

}  // namespace graph_loops
