// The fast painter: the chart's shapes with the same pixels as the in-order
// painter (paint_in_order) gives, at a cost that follows what stays visible
// rather than every shape drawn.
#pragma once

#include "picture.hpp"

namespace graph_loops {

// Paints the links, the node markers and the good loops of `shapes` onto
// the chart, pixel for pixel as paint_in_order would.  The label font must
// be known to work (the digits lay out).
void paint_fast(Chart& chart, const ChartShapes& shapes);

}  // namespace graph_loops
