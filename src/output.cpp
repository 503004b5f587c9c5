#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "big_memory.hpp"
#include "byte_sink.hpp"

namespace graph_loops {

std::string describe(const WriteError& error) {
  return std::string(kStdoutFailure) + std::strerror(error.error_number);
}

std::expected<void, WriteError> FdSink::write_all(std::string_view bytes) {
  return write_fully(fd_, bytes.data(), bytes.size());
}

std::mutex& error_stream_lock() {
  static std::mutex lock;
  return lock;
}

void enlarge_pipe(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
    // 1 MiB, what the bench's reader takes in one read: complete-300's
    // search / cat into the pipe gave 0.83 to 0.90 with it and 1.18 to
    // 1.19 with the pipe's own 64 KiB.
    (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
}

Output::Output(Sink& sink, std::size_t capacity)
    : sink_(sink),
      buffer_(new char[capacity]),
      capacity_(capacity),
      cursor_(buffer_.get()),
      end_(buffer_.get() + capacity) {
  // Fault the buffer's pages in now, so that they are not first met while
  // the report is being written.  In one call: 0.2 to 0.3 ms here, against
  // 0.6 to 1.0 ms for a memset that meets them one by one (the start of
  // bigfile's run, medians of 41 alternated runs on all cores and on two).
  big_memory::populate(buffer_.get(), capacity);
}

void Output::write_through(std::string_view bytes) {
  if (bytes.empty() || error_) return;
  if (auto done = sink_.write_all(bytes); !done) {
    error_ = done.error();
    // Every later put now takes the slow path and is dropped there.
    cursor_ = end_ = buffer_.get();
  }
}

void Output::put_slow(std::string_view text) {
  if (error_) return;
  // Fill the buffer to its end, so that every hand-over is a full buffer.
  const auto room = static_cast<std::size_t>(end_ - cursor_);
  std::memcpy(cursor_, text.data(), room);
  cursor_ += room;
  text.remove_prefix(room);
  write_through({buffer_.get(), capacity_});
  if (error_) return;
  cursor_ = buffer_.get();
  if (text.size() >= capacity_) {
    write_through(text);
    return;
  }
  std::memcpy(cursor_, text.data(), text.size());
  cursor_ += text.size();
}

std::expected<void, WriteError> Output::flush() {
  if (!error_) {
    write_through(
        {buffer_.get(), static_cast<std::size_t>(cursor_ - buffer_.get())});
    if (!error_) cursor_ = buffer_.get();
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace graph_loops
