// Where the bytes of a file being made go: the picture's encoder writes
// into a ByteSink, which a save points at the file's descriptor and a test
// at memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "system_error.hpp"

namespace graph_loops {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all of `bytes` or says why not (the failed call and its errno).
  [[nodiscard]] virtual std::expected<void, SystemError> write(
      std::span<const std::uint8_t> bytes) = 0;
};

// Writes `size` bytes to `fd`, retrying short writes and EINTR, and waiting
// (poll) while a non-blocking descriptor would block.
[[nodiscard]] std::expected<void, SystemError> write_fully(int fd,
                                                           const void* data,
                                                           std::size_t size);

// The bytes go to a descriptor that the caller owns, through write_fully.
class FdByteSink final : public ByteSink {
 public:
  explicit FdByteSink(int fd) : fd_(fd) {}
  std::expected<void, SystemError> write(
      std::span<const std::uint8_t> bytes) override {
    return write_fully(fd_, bytes.data(), bytes.size());
  }

 private:
  int fd_;
};

}  // namespace graph_loops
