// Loop search: cutting candidate loops from the path, judging each against the
// graph, and summarising the lengths of the loops that passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_input.hpp"
#include "node_names.hpp"
#include "output.hpp"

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

// Cuts, prints and judges every candidate of the path, in order:
//   "Testing Path: " ids each followed by " ", "\n", then the verdict message
// ("There is no node with id that is found in path", "Point was used more
// then 1 time", "path list is not a complete / viable line to make a cicle"
// or "Is A Good Loop ", each followed by "\n\n").  Returns the good ones, or
// the first failed write (at which it stops).  Throws std::bad_alloc when
// memory runs out.  With `names`, each id is shown by its report_label
// (node_names.hpp) instead of its decimal text.
[[nodiscard]] std::expected<GoodLoops, WriteError> search_loops(
    std::span<const Id> path, const NodeList& nodes, Output& out,
    const NodeNames* names = nullptr);

using LoopLengths = std::vector<std::size_t>;

// The distinct entry counts of the good loops in order of first appearance;
// prints "\"<count>\".\n" for each when first met.
[[nodiscard]] std::expected<LoopLengths, WriteError> collect_loop_lengths(
    const GoodLoops& good, Output& out);

// One decimal count per line, each followed by "\n".
[[nodiscard]] std::string build_summary_text(const LoopLengths& lengths);

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // 0 to 999,999,999
};

// "0ns", "999ns", "15.3µs", "1.000001ms", "12.000000345s": whole units, then
// the fraction with its trailing zeros removed, then the unit.
[[nodiscard]] std::string format_duration(Duration duration);

}  // namespace graph_loops
