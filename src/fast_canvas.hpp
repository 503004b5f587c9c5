// The fast painter's canvas: the covered rows of the surface (or a window of
// them) with which pixels are decided, the regions that opaque shapes can
// still reach, and the one way the opaque pass paints.  What the label pass
// (fast_label_pass.hpp) reads of it goes through a const Canvas&, which
// cannot paint: only the opaque pass paints, through a Canvas&.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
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

// The covered rows as pass 1 paints them: which pixels are decided.  A
// canvas may be a window of the covered rows, [window.y0, window.y1): the
// pixels outside it are decided from the start and no shape reaches them,
// so that the two passes over it paint only the window's pixels, as they
// would paint them over all the rows.  Canvases of windows that do not
// overlap can be painted by threads side by side.
//
// Every line lies within a circle around the circle's centre pixel that
// holds every place and half a loop's width with the rounding more, the
// line region, and every disc within the union of the discs at all places,
// the disc region.  Once all of such a region is decided, every earlier
// shape of that kind is hidden.
//
// Invariants:
//  1. The regions hold only pixels of the window that are not decided:
//     painting a pixel takes it out of both.
//  2. line_region_left() and disc_region_left() count the words of each
//     region that hold a pixel (words, not pixels: only whether any is left
//     matters, and a word's test is cheaper than counting its bits).
//  3. Every pixel outside the window, and every one that no shape reaches,
//     is decided from the start.
//  4. A pixel is painted once, when it is decided, and only by paint().
class Canvas {
 public:
  // The window clipped to the covered rows.
  Canvas(Surface& surface, const PositionMap& positions, RowRange window);

  [[nodiscard]] Coord width() const { return width_; }
  [[nodiscard]] Coord rows() const { return rows_; }
  [[nodiscard]] Coord words() const { return words_; }  // 64-pixel words a row
  [[nodiscard]] RowRange window() const { return window_; }
  [[nodiscard]] const DecidedMap& decided() const { return decided_; }
  [[nodiscard]] const Surface& surface() const { return surface_; }
  // The surface itself, for the labels blended over what pass 1 left.
  [[nodiscard]] Surface& surface() { return surface_; }

  [[nodiscard]] std::size_t line_region_left() const {
    return line_region_left_;
  }
  [[nodiscard]] std::size_t disc_region_left() const {
    return disc_region_left_;
  }
  // Whether every earlier opaque shape is hidden.
  [[nodiscard]] bool all_hidden() const {
    return line_region_left_ == 0 && disc_region_left_ == 0;
  }

  // Whether no pixel of the rows [y0, y1] lies in the window.
  [[nodiscard]] bool outside_window(Coord y0, Coord y1) const {
    return y1 < window_.y0 || y0 >= window_.y1;
  }

  // The row and word of an entry of OpaquePaint::word (row * words + word).
  struct WordAt {
    Coord y;
    Coord w;
  };
  [[nodiscard]] WordAt word_at(std::uint32_t entry) const {
    const auto at = static_cast<Coord>(entry);
    return {at / words_, at % words_};
  }

  // The rows of a marker's disc from its centre's, [disc_top, disc_bottom].
  [[nodiscard]] Coord disc_top() const { return disc_top_; }
  [[nodiscard]] Coord disc_bottom() const { return disc_bottom_; }
  // The spans of a marker's disc at q.
  void disc_at(Pixel q, std::vector<Span>& out) const;

  // DecidedMap::hides_line over the decided pixels, whose runs widen as
  // it looks.
  [[nodiscard]] bool hides_line(Pixel a, Pixel b, Coord reach, double known,
                                std::vector<RowRange>& open) {
    return decided_.hides_line(a, b, reach, known, open);
  }

  // Paints the undecided pixels of the band, and adds the words painted
  // to `kept` unless it is nullptr (a link's); gives whether there were any.
  bool paint(const BandOutline& band, Rgb colour, OpaquePaint* kept);
  // The same for the spans.
  bool paint(std::span<const Span> spans, Rgb colour, OpaquePaint* kept);

  // Invariants 1 to 3, counted afresh (for assert).
  [[nodiscard]] bool invariants_hold() const;

 private:
  // Calls visit(y, word, bits) for the bits of each 64-pixel word that the
  // spans cover within the window: the pixels outside it are decided and
  // in no region (invariants 1 and 3).
  template <class Visit>
  void each_word(std::span<const Span> spans, Visit visit) const {
    for (const Span& span : spans) {
      if (span.y < window_.y0 || span.y >= window_.y1) continue;
      const Coord x0 = std::max(span.x_begin, 0);
      const Coord x1 = std::min(span.x_end, width_);
      if (x0 >= x1) continue;
      for (Coord w = x0 / 64; w <= (x1 - 1) / 64; ++w) {
        const Coord lo = std::max(x0, w * 64) - w * 64;
        const Coord hi = std::min(x1, w * 64 + 64) - w * 64;
        visit(span.y, w, column_mask(lo, hi - 1));
      }
    }
  }

  // The disc region, from the discs at the places in the window.
  void add_disc_region(const PositionMap& positions);
  // The line region of the window: within a line's reach of a circle
  // through the farthest place.
  void add_line_region(std::int64_t farthest2);
  // Decides the pixels no shape reaches and those outside the window, and
  // counts the words of each region left.
  void decide_unreached();

  Surface& surface_;
  Coord width_;
  Coord rows_;
  Coord words_;
  RowRange window_;
  DecidedMap decided_;
  Pixel centre_;
  // Bit per pixel, as `decided_`: the pixels of each region not decided.
  BigVector<std::uint64_t> line_region_;
  BigVector<std::uint64_t> disc_region_;
  std::size_t line_region_left_ = 0;
  std::size_t disc_region_left_ = 0;
  std::vector<Span> unit_disc_;  // a marker's disc at the origin
  Coord disc_top_ = 0;
  Coord disc_bottom_ = 0;
};

}  // namespace graph_loops
