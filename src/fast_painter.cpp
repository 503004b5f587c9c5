#include "fast_painter.hpp"

// How it works.  Every link line, loop segment and disc is opaque with
// whole-pixel edges, so a pixel's final colour is that of the last opaque
// shape covering it, with the labels that come after that shape blended
// over it in order.  Hence two walks over the one shape sequence:
//
//   1. Back to front: each opaque shape paints only the pixels no later
//      shape has taken ("decided"); a marker or loop shape that paints any
//      is kept with the words it painted.  A line is passed over before
//      it is rasterised when, band of 8 rows by band, it lies in runs of
//      columns decided throughout the band (its ends lie in discs that come
//      later, so they are decided already); only the bands where that fails
//      are looked at pixel by pixel.  A disc or loop segment found hidden
//      once stays hidden for every earlier copy of it; once the regions that
//      all lines and all discs can reach are decided, the walk stops.
//   2. Front to back, labels only: a label blends where its pixels were
//      last covered before it.  A pixel is live until it has the text
//      colour: blending the text colour over itself leaves it as it is at
//      any coverage, so no label can change it again, and it drops out
//      (nothing opaque has that colour, so only a label can give it).  A
//      label of a place whose last label changed no pixel is passed over
//      while no pixel changes, and so is a whole loop while every place to
//      come is such a place.  The walks stop or skip where nothing is left
//      to see.
//
// A pixel's colour depends on the shapes over it alone, so the covered rows
// are painted as two windows, each by both walks on a thread of its own;
// a window's maps count every pixel outside it as decided and never live,
// so a shape or label outside it costs O(1) there.  The threads share only
// what is read (the shapes, the digit tables) and write disjoint rows of
// the surface.
//
// Pixels are in surface coordinates (x right, y down).  Only the surface
// writes pixels; the bit maps and runs here are the painter's own.

#include "label_pass.hpp"
#include "opaque_pass.hpp"
#include "side_by_side.hpp"

namespace graph_loops {

// Both passes over one window of the covered rows.  A pixel's colour
// depends only on the shapes over it, in order, so windows that do not
// overlap are painted apart: each pass sees the whole walk, and keeps
// only its window's pixels.
void paint_fast_window(Surface& surface, const ChartShapes& shapes,
                       const DigitLayout& digits, const LabelPlan& plan,
                       DecidedMap::Rows window) {
  Canvas canvas(surface, shapes.positions(), window);
  const std::vector<Visible> visible = paint_opaque(canvas, shapes);
  if (!shapes.has_nodes()) return;
  paint_labels(canvas, digits, plan, visible, shapes);
}

void paint_fast(Chart& chart, const ChartShapes& shapes,
                const DigitLayout& digits) {
  const auto rows = static_cast<std::int32_t>(kCoverRows);
  const LabelPlan plan =
      shapes.has_nodes() ? plan_labels(shapes, digits, chart.surface.width(),
                                       covered_rows(chart.surface))
                         : LabelPlan{};
  // The chart is symmetric about the circle's centre row, and so, nearly,
  // is the work.
  const std::int32_t split = to_pixel({kCircleCentreX, kCircleCentreY}).y;
  if (second_thread_allowed() &&
      run_side_by_side(
          [&] {
            paint_fast_window(chart.surface, shapes, digits, plan, {0, split});
          },
          [&] {
            paint_fast_window(chart.surface, shapes, digits, plan,
                              {split, rows});
          })) {
    return;
  }
  paint_fast_window(chart.surface, shapes, digits, plan, {0, rows});
}

}  // namespace graph_loops
