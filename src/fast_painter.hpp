// The fast painter: the chart's shapes with the same pixels as the in-order
// painter (in_order_painter.hpp) gives, at a cost that follows what stays
// visible rather than every shape drawn.  It relies on the facts of the
// painting order listed beside the walk (chart.hpp) and writes pixels only
// through the surface.
//
// What it costs, for S shapes in the walk, P places, L label occurrences,
// G glyphs a label:
//   pass 1 (opaque shapes, back to front): every shape until everything the
//     shapes can reach is decided, each line answered a band of 8 rows at a
//     time from runs of decided columns; only the pixels a shape takes are
//     painted, so at most the chart's pixels in all.
//   pass 2 (labels, front to back): a label occurrence of a quiet place
//     costs O(1), and a whole loop none of whose places is noisy costs O(1)
//     or, with few noisy places, O(their count x log); any other label costs
//     O(G) tests of 8-row blocks of live bits plus one test per ink row that
//     meets live pixels, plus the pixels it blends.  A pixel a label changes
//     wakes the places whose label comes again and whose box holds it: their
//     count in its 32 x 32 cell, so the cost is O(changed pixels x recurring
//     places per cell), and places whose label comes only once cost nothing
//     there however many labels overlap.
#pragma once

#include "chart.hpp"

namespace graph_loops {

// Paints the links, the node markers and the good loops of `shapes` onto
// the chart, pixel for pixel as paint_in_order would.  The label font must
// be known to work (the digits lay out).
void paint_fast(Chart& chart, const ChartShapes& shapes);

}  // namespace graph_loops
