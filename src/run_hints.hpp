// Hints for a run that studies nothing, or misses a loop at the path's end:
// one line each for the error stream, saying why and what would help.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graph_input.hpp"
#include "loop_search.hpp"
#include "node_names.hpp"

namespace graph_loops {

// A line of a data text that is ids separated by blanks: two or more runs of
// ASCII digits with spaces, tabs or carriage returns between and around
// them, and nothing else.  The data format ignores such a line.
struct BlankSeparatedPath {
  std::size_t line = 0;  // counted from 1
  IdList ids;            // its numbers; one too large for an id ends them
};

// The last such line of `text`, if any.
[[nodiscard]] std::optional<BlankSeparatedPath> find_blank_separated_path(
    std::string_view text);
// The same for the file at `path`, read again through one reused buffer so
// that the text never needs memory of its own (a file that cannot be read
// holds no such line).  Only a run that studies nothing asks.
[[nodiscard]] std::optional<BlankSeparatedPath> find_blank_separated_path_in(
    const char* path);

// "hint: line 3 of ./Data.txt holds ids and blanks only, which is no path
// line: a path is written with commas, as 1,2,1"
[[nodiscard]] std::string blank_path_hint(const BlankSeparatedPath& found,
                                          std::string_view data_name);

// Where the path came from, for the hints that name it.
enum class PathSource { kDataFile, kCommandLine, kNone };

// For a path of fewer than three ids: why no candidate is cut, e.g.
// "hint: no candidate to test: the path has 2 ids (1,2), and a run starts
// only before the last two of them, so a path needs three ids or more".
// Where the two ids link to each other both ways, it says which path of
// three tests that loop.  `data_name` names the data for a missing path
// line.
[[nodiscard]] std::string no_candidate_hint(std::span<const Id> path,
                                            const NodeList& nodes,
                                            PathSource source,
                                            std::string_view data_name,
                                            const NodeNames* names);

// For a path of three ids or more whose last two ids (a, b) differ and link
// to each other both ways, as the loop test sees links (the first node of
// an id): the loop a b a is tested nowhere, since the last two positions
// start no run, unless an earlier run gave it as a good loop (a b a or
// b a b).  The hint for it, or nothing:
// "hint: the path ends with 5 and 6, which link to each other both ways, but
// the last two positions start no run: one more id, 5, at the end tests the
// loop 5 6 5".
[[nodiscard]] std::optional<std::string> closing_pair_hint(
    std::span<const Id> path, const NodeList& nodes, const GoodLoops& good,
    const NodeNames* names);

}  // namespace graph_loops
