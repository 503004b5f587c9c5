// Pass 1 of the fast painter: the opaque shapes (link lines, discs, loop
// segments) walked back to front, each painting only the pixels that no
// later shape has taken.  What it leaves, the Canvas, is what the label
// pass (fast_label_pass.hpp) starts from.
//
// Invariants, once paint_opaque has returned:
//  1. Every pixel of the window that some opaque shape reaches has
//     the colour of the last opaque shape over it, and is decided; pixels
//     no shape can reach are decided from the start and keep the
//     background.
//  2. Every marker or loop shape that took a pixel is in the visible list,
//     last shape first, with the words it took as
//     OpaquePaint::word/bits[first, end); each pixel is in exactly one
//     such entry, so the entries hold no more bits than the canvas has.
//     The pixels in no entry were last covered by a link or by nothing,
//     both of which come before every label (order fact 1).
//
// What it costs, for S shapes in the walk: every shape until the regions
// that all lines and all discs can reach are decided, and then none; a
// line costs a few compares per band of 8 rows that the runs of decided
// columns answer for, and its pixels in the bands they do not; a disc at a
// centre where a disc was painted or found hidden already, or a loop
// segment at such a path position, costs O(1) (every pixel it has is
// decided by then), and the loops' hidden positions are passed over by
// pointer jumping.  Pixels painted: at most the canvas's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "big_memory.hpp"
#include "chart.hpp"
#include "fast_bits.hpp"
#include "fast_canvas.hpp"
#include "fast_decided_map.hpp"
#include "fast_node_runs.hpp"
#include "surface.hpp"

namespace graph_loops {

// Paints the opaque shapes of `shapes` onto the canvas's surface, last
// first (invariants above); gives the visible marker and loop shapes with
// the words they painted, as a value of the caller's: the canvas keeps no
// hold on it, and the label pass takes it over whole (fast_settling.hpp).
// Of the markers of kMarkers it looks only at `markers`, which hold every
// one whose disc reaches the window (markers_in_reach).
[[nodiscard]] OpaquePaint paint_opaque(Canvas& canvas,
                                       const ChartShapes& shapes,
                                       const NodeRuns& markers);

}  // namespace graph_loops
