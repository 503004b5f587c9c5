#include "fast_node_runs.hpp"

#include <algorithm>
#include <iterator>

namespace graph_loops {

NodeRuns NodeRuns::all(std::size_t count) {
  NodeRuns runs;
  if (count > 0) runs.runs_.push_back({0, count});
  return runs;
}

NodeRuns NodeRuns::centred_in(const ChartShapes& shapes, Coord low,
                              Coord high) {
  NodeRuns runs;
  if (!shapes.has_nodes() || low > high) return runs;
  const PositionMap& positions = shapes.positions();
  const std::size_t n = shapes.nodes().size();
  // One unsigned compare a node: rows below `low` wrap past the span.
  const auto span = static_cast<std::uint32_t>(high - low);
  const auto in_band = [&](std::size_t v) {
    const Coord y = positions.pixel(positions.place_of_node(v)).y;
    return static_cast<std::uint32_t>(y - low) <= span;
  };
  for (std::size_t v = 0; v < n;) {
    while (v < n && !in_band(v)) ++v;
    if (v == n) break;
    const std::size_t begin = v;
    while (v < n && in_band(v)) ++v;
    if (runs.runs_.size() == kMostRuns) return all(n);
    runs.runs_.push_back({begin, v});
  }
  return runs;
}

std::size_t NodeRuns::search(std::size_t v, Direction direction) const {
  if (direction == Direction::kForward) {
    // The first run that ends after v.
    const auto run = std::upper_bound(
        runs_.begin(), runs_.end(), v,
        [](std::size_t node, const Run& r) { return node < r.end; });
    if (run == runs_.end()) return kNoPosition;
    last_ = static_cast<std::size_t>(run - runs_.begin());
    return std::max(v, run->begin);
  }
  // The last run that begins at v or before.
  const auto after = std::upper_bound(
      runs_.begin(), runs_.end(), v,
      [](std::size_t node, const Run& r) { return node < r.begin; });
  if (after == runs_.begin()) return kNoPosition;
  last_ = static_cast<std::size_t>(after - runs_.begin()) - 1;
  return std::min(v, std::prev(after)->end - 1);
}

NodeRuns markers_in_reach(const Canvas& canvas, const ChartShapes& shapes,
                          DigitLayout::InkRows label_rows) {
  const RowRange window = canvas.window();
  if (window.y0 >= window.y1) return {};
  // A disc at row c reaches the window unless it lies wholly above or
  // below it (Canvas::outside_window).
  const Coord disc_low = window.y0 - canvas.disc_bottom();
  const Coord disc_high = window.y1 - 1 - canvas.disc_top();
  // A label's rows are [a + top, a + bottom) from its anchor's row a; it
  // reaches the window unless it misses it (label_misses).
  const Coord a = label_anchor({0, 0}).y;
  const Coord label_low = window.y0 - a - label_rows.bottom + 1;
  const Coord label_high = window.y1 - 1 - a - label_rows.top;
  return NodeRuns::centred_in(shapes, std::min(disc_low, label_low),
                              std::max(disc_high, label_high));
}

}  // namespace graph_loops
