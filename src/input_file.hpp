// Reading a file that the command line names, "-" being standard input, as
// the bytes it holds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace graph_loops {

// The name that stands for standard input.
inline constexpr std::string_view kStandardInput = "-";

// What a message calls the input: "standard input" for "-", else the name.
[[nodiscard]] std::string input_title(std::string_view name);

// Whether `name` is a pipe or FIFO (or "-"), which is read to its end as it
// comes rather than by the size the system gives.
[[nodiscard]] bool is_stream_input(std::string_view name);

// The whole content of `name` (standard input for "-"), read to its end.  A
// named input must be a regular file or a FIFO: a folder gives "Is a
// directory", any other kind "not a regular file or a pipe", and a failed
// call the system's text.  Throws std::bad_alloc when memory runs out.
[[nodiscard]] std::expected<std::string, std::string> read_input(
    const std::string& name);

}  // namespace graph_loops
