// Ids and counts as plain decimal text: the one writer of them, for the
// reports, the names of nodes and the picture's labels alike.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace graph_loops {

// Writes an id (or a count) in plain decimal: no sign, no leading zeros, no
// grouping.  `out` needs room for kMaxDecimalDigits; gives the end.
inline constexpr std::size_t kMaxDecimalDigits = 20;
inline char* write_decimal(char* out, std::uint64_t value) {
  return std::to_chars(out, out + kMaxDecimalDigits, value).ptr;
}

// How many digits write_decimal writes for `value`, without writing them.
[[nodiscard]] constexpr std::size_t decimal_digits(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

}  // namespace graph_loops
