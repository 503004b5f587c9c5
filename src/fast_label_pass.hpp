// Pass 2 of the fast painter: the labels, over the canvas that the opaque
// pass (fast_opaque_pass.hpp) left.  First a walk back settles what labels
// cover fully, then the labels are walked front to back: a label blends where
// its pixels were last covered before it, in the order of the walk, so the
// pixels come out as the in-order painter gives them.
//
// Its units, each with its own invariants: settling (fast_settling.hpp), the
// noisy set with retiring (fast_noisy_set.hpp), the quiet grid that wakes quiet
// places (fast_quiet_grid.hpp), over the live map (fast_live_map.hpp).  The
// words are those of fast_painter.hpp.  Invariants of the walk, at every
// marker:
//  1. A pixel is live when it lies in the canvas's window, its last opaque
//     shape comes before this marker, it is not settled and it does not
//     have the text colour.  Blending the text colour over itself leaves
//     it as it is at any coverage, and no opaque shape has that colour, so
//     a pixel that is not live is one that no label to come changes before
//     its next opaque shape: a label looks at live pixels only.
//  2. A quiet place's next label changes nothing and is passed over; a
//     loop is passed over whole when no noisy place is among its places and
//     no shape of the opaque pass lies in it.  Where no place's label comes
//     again and no loop is drawn, there is no next label: no place is kept
//     quiet.
//  3. A glyph remembered for a digit at the k-th place of a label, at a
//     pixel, with the live map's additions() as they are now, meets no
//     live pixel there: it did not when it was remembered, and since then
//     pixels have only stopped being live.
//  4. So do the glyphs of the label looked at last before the first of
//     them that met a live pixel, for a label at the same anchor while
//     additions() is as it was then, as far as the two share their first
//     digits: a glyph's place depends only on the digits up to it.
//  5. A label at the anchor of the one looked at before it, with as many
//     digits, while additions() is as it was then, has its live pixels
//     among those listed for that box once in such a run (when there are
//     no more than kListed of them): a glyph looks at the listed pixels in
//     its columns that are still live instead of its rows.
//
// What it costs, for M markers walked, L labels looked at (those of places
// not quiet whose rows meet the window), G glyphs a label, B blocks of 8
// rows a glyph's height meets and C cells a label box meets:
//   - settling: O(P + V) for P places and V words painted by the opaque
//     pass, plus, for at most a few labels per cell of the canvas, O(G B)
//     block tests and a test per glyph row whose block holds an open pixel
//     in its columns;
//   - O(1) a marker passed over (quiet, or its label's rows miss the
//     window, after which its place is quiet), and a loop passed over whole
//     costs O(1), or O(k log n) for its k <= 64 noisy places (n the
//     path positions of one place);
//   - a label looked at: nothing for the first glyphs that invariant 4
//     passes over; per further glyph, O(1) when the same digit at the same
//     pixel met no live pixel before and no pixel has turned live since
//     (nothing can meet it then); else, in a run of invariant 5, a test
//     per listed pixel in its columns, and otherwise O(B) block tests plus
//     one test per glyph row whose block holds a live pixel in its columns
//     (R in all); plus the pixels it blends (P in all).  Listing a box
//     costs a word per row and 64 of its columns, once per run;
//   - O(C) each time a place goes quiet; O(1) a changed pixel; and a cell
//     with changes looks at the quiet places listed in it, each of which
//     either wakes (paid for by its going quiet) or stays;
//   - a visible shape of the opaque pass costs the words it painted.
// So O(M + L (G B + C) + R + P + Q), where Q counts the quiet places that a
// changed cell looks at and leaves asleep: only places whose label comes
// again, whose box meets the cell but not its changes.  Places whose label
// comes once cost nothing there, however many labels overlap, and loops on
// top add only their own places to Q.  Where labels pile up, settling
// leaves the walk few live pixels, so that R and P stay near the pixels
// that do change.

#pragma once

#include <cstdint>
#include <vector>

#include "chart.hpp"
#include "fast_label_plan.hpp"
#include "fast_node_runs.hpp"
#include "fast_opaque_pass.hpp"
#include "fonts.hpp"

namespace graph_loops {

// Blends the labels of `shapes` (the markers and the loops' markers) over
// the canvas's surface, whose opaque shapes pass 1 painted as `painted`, in
// the label font's digits `font`, with `plan` the plan of those labels.
// Takes pass 1's result over: settling keeps its storage.  Of the markers
// of kMarkers it looks only at `markers`, which hold every one whose label
// reaches the window (markers_in_reach).
void paint_labels(Canvas& canvas, const DigitLayout& font,
                  const LabelPlan& plan, OpaquePaint painted,
                  const ChartShapes& shapes, const NodeRuns& markers);

}  // namespace graph_loops
