// The fast painter: the chart's shapes with the same pixels as the in-order
// painter (in_order_painter.hpp) gives, at a cost that follows what stays
// visible rather than every shape drawn.  It relies on the facts of the
// painting order listed beside the walk (chart.hpp) and writes pixels only
// through the surface.
//
// It is two passes over the one walk: the opaque shapes back to front
// (opaque_pass.hpp), then the labels front to back (label_pass.hpp); each
// header states its invariants and what it costs.
#pragma once

#include "chart.hpp"

namespace graph_loops {

// Paints the links, the node markers and the good loops of `shapes` onto
// the chart, pixel for pixel as paint_in_order would.  The label font must
// be known to work (the digits lay out).
void paint_fast(Chart& chart, const ChartShapes& shapes);

}  // namespace graph_loops
