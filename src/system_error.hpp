// Why a write, a save or an encoding stopped: the one failure value of the
// layers that talk to the system (output, the PNG encoder, putting a file in
// place), with its kind explicit.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace graph_loops {

struct SystemError {
  enum class Kind : std::uint8_t {
    // A call to the system failed: `error_number` is its errno and
    // `operation` names the call ("write", "renameat").
    kCall,
    // The program would not do it, by a rule of its own where the kernel
    // might have let it ("refusing to write a block device"): `detail`.
    kRefused,
    // The content was not made, with no call failing (an encoder that
    // refuses its input): `detail`.
    kContent,
    // Another process held a lock on the file for longer than the program
    // waits: `detail`.
    kLocked,
  };

  SystemError() = default;
  // A failed call.
  explicit SystemError(int call_errno, std::string_view call = {})
      : error_number(call_errno), operation(call) {}
  SystemError(Kind what, std::string why)
      : kind(what), detail(std::move(why)) {}

  int error_number = 0;  // for kCall
  Kind kind = Kind::kCall;
  std::string_view operation;  // a literal, for kCall
  std::string detail;          // for kRefused, kContent and kLocked

  friend bool operator==(const SystemError&, const SystemError&) = default;
};

[[nodiscard]] inline SystemError call_failure(int error_number,
                                              std::string_view operation) {
  return SystemError(error_number, operation);
}
// A failed call as an error value: with the errno it left, or with the one
// given.
[[nodiscard]] inline std::unexpected<SystemError> failed(
    std::string_view operation) {
  return std::unexpected(call_failure(errno, operation));
}
[[nodiscard]] inline std::unexpected<SystemError> failed(
    int error_number, std::string_view operation) {
  return std::unexpected(call_failure(error_number, operation));
}
[[nodiscard]] inline SystemError refusal(std::string why) {
  return {SystemError::Kind::kRefused, std::move(why)};
}
[[nodiscard]] inline SystemError content_failure(std::string why) {
  return {SystemError::Kind::kContent, std::move(why)};
}
[[nodiscard]] inline SystemError lock_held_elsewhere() {
  return {SystemError::Kind::kLocked, "locked by another process"};
}

// The reason in words: the system's text for a failed call, the detail
// otherwise.
[[nodiscard]] inline std::string reason_text(const SystemError& error) {
  if (error.kind == SystemError::Kind::kCall) {
    return std::strerror(error.error_number);
  }
  return error.detail;
}

}  // namespace graph_loops
