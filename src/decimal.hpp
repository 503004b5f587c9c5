// Ids and counts as plain decimal text: the one writer of them, for the
// reports, the names of nodes and the picture's labels alike.
#pragma once

#include <bit>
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
  constexpr std::uint64_t kPowers[] = {1ULL,
                                       10ULL,
                                       100ULL,
                                       1000ULL,
                                       10000ULL,
                                       100000ULL,
                                       1000000ULL,
                                       10000000ULL,
                                       100000000ULL,
                                       1000000000ULL,
                                       10000000000ULL,
                                       100000000000ULL,
                                       1000000000000ULL,
                                       10000000000000ULL,
                                       100000000000000ULL,
                                       1000000000000000ULL,
                                       10000000000000000ULL,
                                       100000000000000000ULL,
                                       1000000000000000000ULL,
                                       10000000000000000000ULL};
  // 1233 / 4096 is just above log10(2): bits * 1233 >> 12 is the number of
  // digits of 2^(bits - 1), or one less than that of value.
  // 0 has the digits of 1.
  value |= 1;
  const auto bits = static_cast<std::size_t>(std::bit_width(value));
  const std::size_t guess = bits * 1233 >> 12;
  return guess + (value >= kPowers[guess] ? 1 : 0);
}

}  // namespace graph_loops
