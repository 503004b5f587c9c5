// Buffered report output with every write checked.  Phases that print take an
// Output; where the bytes finally go is a Sink (standard output here; tests
// and benchmarks bring sinks of their own).
#pragma once

#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "system_error.hpp"

namespace graph_loops {

// A failed write; `error_number` is the errno of the failing call.
using WriteError = SystemError;

// What a failed write to standard output says before the system's text.
inline constexpr std::string_view kStdoutFailure =
    "failed printing to stdout: ";

// "failed printing to stdout: <system error text>", without a line end.
[[nodiscard]] std::string describe(const WriteError& error);

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes all of `bytes` or reports why not.
  [[nodiscard]] virtual std::expected<void, WriteError> write_all(
      std::string_view bytes) = 0;
};

// Writes to a file descriptor, retrying short writes and EINTR, and waiting
// (poll) while a non-blocking descriptor would block.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, WriteError> write_all(std::string_view bytes) override;

 private:
  int fd_;
};

// Standard error is one stream for the whole process: whoever writes a line
// on it holds this lock, and so does whoever sends it elsewhere for a while
// (the font lookup, which may run on a thread of its own), so that no line
// is written while the stream points elsewhere.
[[nodiscard]] std::mutex& error_stream_lock();

// When `fd` is a pipe, asks the kernel for a 1 MiB pipe buffer so that the
// reader can take larger chunks.  Failure is harmless and ignored.
void enlarge_pipe(int fd);

// Collects text in one reused buffer and hands it to the sink when full.
// The first failed write is kept; after it every put is dropped, so callers
// may test failed() at convenient points instead of after every put.
class Output {
 public:
  // 128 KiB: the pipe takes the report at least as fast as from larger
  // buffers; complete-300's search / cat into the pipe gave 0.83 to 0.90
  // with it and 0.78 to 0.96 with 256 KiB (repeated runs of bench/run.py
  // complete-300).
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 17;

  explicit Output(Sink& sink, std::size_t capacity = kDefaultCapacity);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void put(std::string_view text) {
    if (text.size() <= static_cast<std::size_t>(end_ - cursor_)) {
      std::memcpy(cursor_, text.data(), text.size());
      cursor_ += text.size();
    } else {
      put_slow(text);
    }
  }

  // Hands everything buffered to the sink.
  [[nodiscard]] std::expected<void, WriteError> flush();

  [[nodiscard]] bool failed() const { return error_.has_value(); }
  [[nodiscard]] const std::optional<WriteError>& error() const {
    return error_;
  }

 private:
  void put_slow(std::string_view text);
  void write_through(std::string_view bytes);

  Sink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  char* cursor_;
  char* end_;
  std::optional<WriteError> error_;
};

}  // namespace graph_loops
