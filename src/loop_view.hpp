// The loop view: an SVG drawing of the nodes a path visits, the links
// between them and the distinct good loops, each in a style of its own,
// with a legend and a caption for a reader who wants to see the loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "graph_input.hpp"
#include "loop_search.hpp"
#include "node_names.hpp"

namespace graph_loops {

struct LoopViewInput {
  std::span<const Id> path;  // the path that was tested
  const NodeList& nodes;
  const GoodLoops& good;             // its verdicts are the caption's counts
  const NodeNames* names = nullptr;  // nullptr: nodes are shown by id
  // What the caption calls the data, e.g. "Data.txt", "links.txt",
  // "standard input".
  std::string data_name;
};

// The whole SVG document. Throws std::bad_alloc only.
//
// It shows the distinct ids of the path in the order the path first meets
// them, evenly spaced clockwise from the top of a circle whose radius keeps
// their labels apart; where the path meets more than kViewedNodes distinct
// ids, only the ids of its good loops are shown, and the caption says so.
// Each shown id's first node gives its links to the other shown ids, drawn
// as grey arrows; an id that no node has is a hollow disc.  The first
// kDrawnLoops distinct good loops (find_distinct_loops, in the order found)
// are drawn over the links, each with its own colour and dash pattern and
// an arrowhead on each step, and listed in the legend; the rest are counted
// in one line of it.  A drawn loop's nodes take its colour and their labels
// are bold.  Labels stand level beside their nodes on a small circle and
// along the radii on a larger one.  Names are shown whole, with every byte
// that is not well-formed UTF-8 or not allowed in XML 1.0 replaced.
[[nodiscard]] std::string render_loop_view(const LoopViewInput& input);

// How many distinct ids a path may meet before only its good loops' ids
// are shown.
inline constexpr std::size_t kViewedNodes = 2000;

// How many distinct loops are drawn and listed: as many as there are
// distinct styles, so that the legend names each drawn loop by its look.
inline constexpr std::size_t kDrawnLoops = 42;

// One cycle of the path, however many candidates cut it at other starts.
// Its nodes in order are path[start + (first + j) % run] for j in
// [0, run): `first` is the place of the node among them that the path meets
// first, so that every cut of the cycle gives the same order.
struct DistinctLoop {
  std::uint32_t start = 0;  // the first candidate's start
  std::uint32_t run = 0;    // its ids without the closing one
  std::uint32_t first = 0;
  std::uint64_t candidates = 0;  // good loops that are this cycle

  [[nodiscard]] std::size_t entry_count() const { return run + std::size_t{1}; }
  friend bool operator==(const DistinctLoop&, const DistinctLoop&) = default;
};

// The distinct cycles among the good loops, in the order their first
// candidate was found.  With the loops in the order search_loops gives
// them, costs each start's longest good run and O(1) a loop more, plus a
// run's length to compare where two cycles' hashes agree (for every
// candidate of a cycle found before).  Throws std::bad_alloc only.
[[nodiscard]] std::vector<DistinctLoop> find_distinct_loops(
    const GoodLoops& good);

}  // namespace graph_loops
