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
#include "loop_types.hpp"
#include "node_names.hpp"
#include "output.hpp"

namespace graph_loops {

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
