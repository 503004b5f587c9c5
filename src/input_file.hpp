// Reading a file that the command line names, "-" being standard input, as
// the bytes it holds.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "big_memory.hpp"

namespace graph_loops {

// The bytes of an input, in memory as big blocks get it: a big file's
// pages come as huge pages where the system has them (big_memory.hpp).
using InputText =
    std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

// The name that stands for standard input.
inline constexpr std::string_view kStandardInput = "-";

// What a message calls the input: "standard input" for "-", else the name.
[[nodiscard]] std::string input_title(std::string_view name);

// Whether `name` is a pipe or FIFO (or "-"), which is read to its end as it
// comes rather than by the size the system gives.
[[nodiscard]] bool is_stream_input(std::string_view name);

// The whole content of `name` (standard input for "-"), read to its end.  A
// named input must be a regular file or a FIFO (waited on until a writer
// has written or gone): a folder gives "Is a
// directory", any other kind "not a regular file or a pipe", and a failed
// call the system's text.  Throws std::bad_alloc when memory runs out.
[[nodiscard]] std::expected<InputText, std::string> read_input(
    const std::string& name);

}  // namespace graph_loops
