// The in-order painter: every shape of the chart painted in turn, as the
// walk gives them.  It is the plain reference that the fast painter
// (fast_painter.hpp) matches pixel for pixel.
#pragma once

#include <expected>

#include "chart.hpp"
#include "surface.hpp"

namespace graph_loops {

// One node marker: its disc, then its label (kLabelFont, kTextColour)
// anchored at label_anchor.  Errors: the label's text cannot be drawn.
[[nodiscard]] std::expected<void, DrawError> draw_node_marker(
    Chart& chart, const MarkerShape& marker);

// Paints the links, the node markers and the good loops, every shape in
// turn; stops at the first label that cannot be drawn and gives its error,
// with the picture as painted up to that point.
[[nodiscard]] std::expected<void, DrawError> paint_in_order(
    Chart& chart, const ChartShapes& shapes);

}  // namespace graph_loops
