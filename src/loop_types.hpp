// What the loop search finds, as the report, the summary and the picture
// take it: the good loops as views into the path, the count of every
// verdict, the loops' distinct lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "graph_input.hpp"

namespace graph_loops {

// One loop of the path: the run of `run` consecutive path entries from
// `start`, closed by the run's first id again.  It stands for run + 1 entries.
// Positions are 32-bit: a path of more ids would need 32 GiB for its ids
// alone, and eight bytes a loop keep the list of good loops small.
struct LoopView {
  std::uint32_t start = 0;
  std::uint32_t run = 0;

  [[nodiscard]] std::size_t entry_count() const { return run + 1; }
  friend bool operator==(const LoopView&, const LoopView&) = default;
};

// How many candidates got each verdict.
struct VerdictCounts {
  std::uint64_t no_node = 0;     // "There is no node with id ..."
  std::uint64_t used_twice = 0;  // "Point was used more then 1 time"
  std::uint64_t not_linked = 0;  // "path list is not a complete ..."
  std::uint64_t good = 0;        // "Is A Good Loop "

  [[nodiscard]] std::uint64_t total() const {
    return no_node + used_twice + not_linked + good;
  }
  friend bool operator==(const VerdictCounts&, const VerdictCounts&) = default;
};

// The candidates that passed, in the order found, as views into the path
// they were cut from, and the count of every verdict.  The path must outlive
// the GoodLoops.
struct GoodLoops {
  GoodLoops() = default;
  GoodLoops(std::span<const Id> path_in, std::vector<LoopView> loops_in = {})
      : path(path_in), loops(std::move(loops_in)) {}

  std::span<const Id> path;
  std::vector<LoopView> loops;
  VerdictCounts verdicts;

  [[nodiscard]] bool empty() const { return loops.empty(); }
  [[nodiscard]] std::size_t size() const { return loops.size(); }
};

// The distinct entry counts of the good loops in order of first appearance.
using LoopLengths = std::vector<std::size_t>;

}  // namespace graph_loops
