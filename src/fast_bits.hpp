// Bit helpers of the painter's maps: masks of a 64-pixel word's columns,
// a word's bits shifted across a word boundary, and pointer jumping over
// positions already dealt with.
#pragma once

#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

namespace graph_loops {

// The columns [lo, hi] (0..63) of a 64-pixel word of a bit map.
[[nodiscard]] inline std::uint64_t column_mask(int lo, int hi) {
  const std::uint64_t upto =
      hi >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi + 1)) - 1;
  return upto & ~((std::uint64_t{1} << lo) - 1);
}

// The bits of a word shifted to start at column `phase` (0..63) of a row:
// the part in the word it starts in and the part in the next word.
struct WordPair {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

[[nodiscard]] inline WordPair shift_into(std::uint64_t bits, unsigned phase) {
  assert(phase < 64);
  // Two shifts, so that phase 0 gives no high part without a shift by 64.
  return {bits << phase, (bits >> 1) >> (63 - phase)};
}

// The root of i in a forest of parent links, halving the way there:
// pointer jumping over positions already dealt with.
inline std::uint32_t find_root(std::vector<std::uint32_t>& parent,
                               std::uint32_t i) {
  std::uint32_t r = i;
  while (parent[r] != r) r = parent[r];
  while (parent[i] != r) i = std::exchange(parent[i], r);
  return r;
}

}  // namespace graph_loops
