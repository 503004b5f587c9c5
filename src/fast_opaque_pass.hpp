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
#include "fast_decided_map.hpp"
#include "surface.hpp"

namespace graph_loops {

// Rows that opaque shapes and labels can reach: points are held inside rows
// kPlotLow..kPlotHigh, a disc reaches kMarkerRadius pixels further and a
// line half its width.
inline constexpr Coord kCoverRows = kPlotHigh + kMarkerRadius + 8;

// The rows of `surface` that shapes and labels can reach.
[[nodiscard]] inline Coord covered_rows(const Surface& surface) {
  return std::min(surface.height(), kCoverRows);
}

// An opaque shape of the markers or loops that pass 1 saw paint, with its
// place in the order.  The pixels it painted, and so covers last, are
// OpaquePaint::word and ::bits [first, end).
struct Visible {
  ShapeKey key;
  std::uint32_t first;
  std::uint32_t end;
};

// What pass 1 leaves for the labels: the visible marker and loop shapes,
// the last one first, and the words they painted in the order painted, as
// row * words + word and the pixels there.  Each pixel is painted once, so
// there are no more entries than pixels.
struct OpaquePaint {
  std::vector<Visible> visible;
  std::vector<std::uint32_t> word;
  std::vector<std::uint64_t> bits;
};

// The covered rows as pass 1 leaves them: which pixels are decided, and
// which shape covered each for the last time.  A canvas may be a window of
// the covered rows, [window.y0, window.y1): the pixels outside it are
// decided from the start and no shape reaches them, so that the two passes
// over it paint only the window's pixels, as they would paint them over
// all the rows.  Canvases of windows that do not overlap can be painted by
// threads side by side.
struct Canvas {
  Surface& surface;
  Coord width;
  Coord rows;
  Coord words;  // 64-pixel words per row
  RowRange window;
  DecidedMap decided;
  // Every line lies within a circle around `centre` that holds every place
  // and half a loop's width with the rounding more, the line region, and
  // every disc within the union of the discs at all places.  Once all of
  // such a region is decided, every earlier shape of that kind is hidden.
  // The maps hold the pixels of each region not decided yet, and the counts
  // the words in which some are left (words, not pixels: only whether any
  // is left matters, and a word's test is cheaper than counting its bits).
  Pixel centre;
  BigVector<std::uint64_t> line_region;  // bit per pixel, as `decided`
  BigVector<std::uint64_t> disc_region;
  std::size_t line_region_left = 0;
  std::size_t disc_region_left = 0;
  // The spans of a marker's disc at the origin, and at q; the rows of a
  // disc from its centre's, [disc_top, disc_bottom].
  std::vector<Span> unit_disc;
  Coord disc_top = 0;
  Coord disc_bottom = 0;
  void disc_at(Pixel q, std::vector<Span>& out) const;

  // The window clipped to the covered rows.
  Canvas(Surface& s, const PositionMap& positions, RowRange window);

  // Whether no pixel of the rows [y0, y1] lies in the window.
  [[nodiscard]] bool outside_window(Coord y0, Coord y1) const {
    return y1 < window.y0 || y0 >= window.y1;
  }

  // The row and word of an entry of OpaquePaint::word (row * words + word).
  struct WordAt {
    Coord y;
    Coord w;
  };
  [[nodiscard]] WordAt word_at(std::uint32_t entry) const {
    const auto at = static_cast<Coord>(entry);
    return {at / words, at % words};
  }

  [[nodiscard]] std::int64_t distance2(Pixel p) const {
    const std::int64_t dx = p.x - centre.x;
    const std::int64_t dy = p.y - centre.y;
    return dx * dx + dy * dy;
  }

  // Calls visit(y, word, bits) for the bits of each 64-pixel word that the
  // spans cover within the canvas.
  template <class Visit>
  void each_word(std::span<const Span> spans, Visit visit) const {
    for (const Span& span : spans) {
      if (span.y < 0 || span.y >= rows) continue;
      const Coord x0 = std::max(span.x_begin, 0);
      const Coord x1 = std::min(span.x_end, width);
      if (x0 >= x1) continue;
      for (Coord w = x0 / 64; w <= (x1 - 1) / 64; ++w) {
        const Coord lo = std::max(x0, w * 64) - w * 64;
        const Coord hi = std::min(x1, w * 64 + 64) - w * 64;
        visit(span.y, w, column_mask(lo, hi - 1));
      }
    }
  }

  // Paints the undecided pixels of the band, and adds the words painted
  // to `kept` unless it is nullptr (a link's); gives whether there were any.
  bool paint(const BandOutline& band, Rgb colour, OpaquePaint* kept);
  // The same for the spans.
  bool paint(std::span<const Span> spans, Rgb colour, OpaquePaint* kept);

 private:
  // The disc region, from the discs at the places in the window; gives the
  // farthest place's squared distance from the centre.
  std::int64_t add_disc_region(const PositionMap& positions);
  // The line region of the window: within a line's reach of a circle
  // through the farthest place.
  void add_line_region(std::int64_t farthest2);
  // Decides the pixels no shape reaches and those outside the window, and
  // counts the words of each region left.
  void decide_unreached();
};

// Paints the opaque shapes of `shapes` onto the canvas's surface, last
// first (invariants above); gives the visible marker and loop shapes with
// the words they painted, as a value of the caller's: the canvas keeps no
// hold on it, and the label pass takes it over whole (fast_settling.hpp).
[[nodiscard]] OpaquePaint paint_opaque(Canvas& canvas,
                                       const ChartShapes& shapes);

}  // namespace graph_loops
