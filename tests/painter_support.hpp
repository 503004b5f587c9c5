// What the tests look at in the fast painter's maps, pixel by pixel, and one
// window of the fast painter painted alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "chart.hpp"
#include "fast_decided_map.hpp"
#include "fast_label_pass.hpp"
#include "fast_live_map.hpp"
#include "fast_opaque_pass.hpp"
#include "fonts.hpp"
#include "surface.hpp"

namespace graph_loops::testing {

[[nodiscard]] inline bool bit_at(const std::uint64_t* row, Coord x) {
  return (row[x / 64] >> (x % 64) & 1) != 0;
}

// Whether pixel (x, y) is decided.
[[nodiscard]] inline bool decided_at(const DecidedMap& map, Coord x, Coord y) {
  return bit_at(map.row(y), x);
}

// Whether pixel (x, y) is live.
[[nodiscard]] inline bool live_at(const LiveMap& map, Coord x, Coord y) {
  return bit_at(map.row(y), x);
}

// The number of live pixels, counted afresh.
[[nodiscard]] inline std::size_t live_count(const LiveMap& map) {
  std::size_t bits = 0;
  for (Coord y = 0; y < map.rows(); ++y) {
    for (Coord w = 0; w < map.stride(); ++w) {
      bits += static_cast<std::size_t>(std::popcount(map.row(y)[w]));
    }
  }
  return bits;
}

// Both passes of the fast painter over the covered rows [window.y0,
// window.y1) alone, leaving every other pixel as it is, with `plan` the
// labels' plan for the surface (plan_labels).
inline void paint_fast_window(Surface& surface, const ChartShapes& shapes,
                              const DigitLayout& digits, const LabelPlan& plan,
                              RowRange window) {
  Canvas canvas(surface, shapes.positions(), window);
  const NodeRuns markers = markers_in_reach(canvas, shapes, digits.ink_rows());
  OpaquePaint painted = paint_opaque(canvas, shapes, markers);
  if (!shapes.has_nodes()) return;
  paint_labels(canvas, digits, plan, std::move(painted), shapes, markers);
}

}  // namespace graph_loops::testing
