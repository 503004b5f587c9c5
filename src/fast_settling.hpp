// Settling, the first step of the label pass (fast_label_pass.hpp): before the
// labels are walked front to back, a walk back gives the text colour at
// once to pixels that a label covers fully after their last opaque shape.
// Whatever comes before or after that label, such a pixel ends with the
// text colour, so the walk forward need never look at it again.
//
// Walked back from the last label, a pixel is open until the walk passes
// its last opaque shape or a label that covers it fully (coverage 255); a
// label's fully covered pixels that are still open are settled: they get
// the text colour now and are never live.  Only each place's last label
// can settle a pixel: any earlier one of it covers the same pixels, all
// closed by then.  Settling is a shortcut, not a duty: a pixel that could
// be settled and is not is left to the walk, which gives it the same
// colour.  So of the labels standing in one small cell only the last few
// settle.
//
// Invariants, once made:
//  1. A settled pixel lies in the window, has the text colour, and was
//     open when settled: no opaque shape after the label that settled it
//     covers it.
//  2. The open map (take_live()) holds the window's pixels that are neither
//     settled nor painted by a visible shape of pass 1: what the walk
//     forward starts from, since what covers them comes before every label
//     (OpaquePaint) and none of them has the text colour.
//  3. open(k) is the pixels of entry k of the OpaquePaint that are not
//     settled: those that its shape brings into the labels' reach.
//
// Settling takes the opaque pass's result over, and its entries' bits
// become the label pass's own mask of open pixels, open(k): each is cut to
// its open pixels as the walk back passes its shape.  It keeps their
// storage, so the mask costs no memory beside the painted words (a map of
// settled pixels the size of the canvas cost labels-20k-long-loops some 60
// fresh pages).
//
// What it costs: O(P + V) for P places and V words painted by pass 1,
// plus, for at most kSettleLabels labels per cell, O(G B) block tests for
// G glyphs a label and B blocks of rows a glyph's height meets, and a test
// per glyph row whose block holds an open pixel in its columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "chart.hpp"
#include "fast_glyph_ink.hpp"
#include "fast_label_plan.hpp"
#include "fast_live_map.hpp"
#include "fast_node_runs.hpp"
#include "fast_opaque_pass.hpp"
#include "fonts.hpp"

namespace graph_loops {

class Settling {
 public:
  // Settles the labels of `shapes`, in the label font's digits `font` (with
  // `inks` their inks), over the canvas that pass 1 painted as `painted`,
  // with `plan` the labels' plan; the settled pixels are written to
  // `surface`, the canvas's own.
  // Of the markers of kMarkers only `markers` are looked at, which hold
  // every one whose label reaches the window (markers_in_reach).
  Settling(const Canvas& canvas, Surface& surface, OpaquePaint painted,
           const ChartShapes& shapes, const NodeRuns& markers,
           const LabelPlan& plan, const DigitLayout& font,
           const std::vector<GlyphInk>& inks);

  // The open map, for the walk forward to keep as its live map (invariant
  // 2); once only.
  [[nodiscard]] LiveMap take_live() { return std::move(open_); }

  // The visible shapes of pass 1, the last one first, and the word of
  // entry k, as OpaquePaint has them.
  [[nodiscard]] const std::vector<Visible>& visible() const { return visible_; }
  [[nodiscard]] std::uint32_t word(std::size_t k) const { return word_[k]; }
  // The pixels of word(k) that entry k brings into reach (invariant 3).
  [[nodiscard]] std::uint64_t open(std::size_t k) const {
    return open_bits_[k];
  }

 private:
  // The cells and how many labels settle in each: on the labels-*-loops
  // bench rows, cells of 2, 4 and 8 pixels with 2 or 4 labels came out
  // within the noise of each other (whole runs, medians of 11), and all
  // 10 to 25 % faster than letting every label settle.
  static constexpr Coord kSettleCell = 4;
  static constexpr std::uint8_t kSettleLabels = 4;

  // The places whose last label is in a loop, from the last loop back and
  // within a loop from the last node back.
  void settle_loops();
  // The others, whose last label is their last node's marker, from the
  // last node back.
  void settle_markers();
  // The last label of `place`, drawn for `node`, at `key`: first the shapes
  // after it close.  It is called for every place, and most places fail
  // its first tests: inline, and with the text out of line, those cost a few
  // instructions a place, not a call that saves every register (nodes-1m:
  // some 40 instructions a place).
  inline void settle_label(ShapeKey key, std::uint32_t place,
                           std::uint32_t node);
  // The label of `node` at `anchor`, once settle_label's tests have passed.
  [[gnu::noinline]] void settle_text(Pixel anchor, std::uint32_t node);
  void settle_glyph(const GlyphInk& ink, const CoverageMap& map, Coord gx,
                    Coord gy);
  // Walking back past visible shape `shape`: its pixels close.
  void close(const Visible& shape);

  const Canvas& canvas_;
  Surface& surface_;  // the canvas's
  // OpaquePaint's visible shapes and entries; the entries' pixels, painted
  // and then, once their shape is closed, open (invariant 3).
  std::vector<Visible> visible_;
  std::vector<std::uint32_t> word_;
  std::vector<std::uint64_t> open_bits_;
  const ChartShapes& shapes_;
  const NodeRuns& markers_;
  const LabelPlan& plan_;
  const DigitLayout& font_;
  const std::vector<GlyphInk>& inks_;
  LiveMap open_;
  std::size_t next_ = 0;  // visible_[next_]: the next shape back
  // Anchors lie on the canvas or up to a few pixels left of or above it.
  std::size_t cells_across_;
  std::vector<std::uint8_t> settled_in_cell_;  // labels that settled there
};

}  // namespace graph_loops
