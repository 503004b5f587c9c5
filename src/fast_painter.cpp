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
// Pixels are in surface coordinates (x right, y down).  Only the surface
// writes pixels; the bit maps and runs here are the painter's own.

#include "label_pass.hpp"
#include "opaque_pass.hpp"

namespace graph_loops {

void paint_fast(Chart& chart, const ChartShapes& shapes) {
  Canvas canvas(chart.surface, shapes.positions());
  const std::vector<Visible> visible = paint_opaque(canvas, shapes);
  if (!shapes.has_nodes()) return;
  paint_labels(canvas, chart.text, visible, shapes);
}

}  // namespace graph_loops
