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
#include "decided_map.hpp"
#include "fonts.hpp"
#include "label_pass.hpp"

namespace graph_loops {

// Paints the links, the node markers and the good loops of `shapes` onto
// the chart, pixel for pixel as paint_in_order would, with `digits` the
// label font's.  The covered rows are cut into two windows at the circle's
// centre, painted by two threads side by side where a second can start.
// Memory that runs out throws std::bad_alloc, with both threads done.
void paint_fast(Chart& chart, const ChartShapes& shapes,
                const DigitLayout& digits);

// The same for the covered rows [window.y0, window.y1) alone, leaving every
// other pixel as it is, with `plan` the labels' plan for the surface
// (plan_labels, label_pass.hpp); what paint_fast does on each of its
// threads.
void paint_fast_window(Surface& surface, const ChartShapes& shapes,
                       const DigitLayout& digits, const LabelPlan& plan,
                       DecidedMap::Rows window);

}  // namespace graph_loops
