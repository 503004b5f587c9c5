#include "fast_settling.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace graph_loops {

namespace {

// Whether the pixels `bits` of word w of row y have the text colour.
[[maybe_unused]] bool have_text_colour(const Surface& surface, Coord y, Coord w,
                                       std::uint64_t bits) {
  for (; bits != 0; bits &= bits - 1) {
    const Coord x = w * 64 + __builtin_ctzll(bits);
    const std::uint8_t* p =
        surface.data() + buffer_index(x, y, surface.width()) * 3;
    if (Rgb{p[0], p[1], p[2]} != kTextColour) return false;
  }
  return true;
}

}  // namespace

Settling::Settling(const Canvas& canvas, Surface& surface, OpaquePaint painted,
                   const ChartShapes& shapes, const NodeRuns& markers,
                   const LabelPlan& plan, const DigitLayout& font,
                   const std::vector<GlyphInk>& inks)
    : canvas_(canvas),
      surface_(surface),
      visible_(std::move(painted.visible)),
      word_(std::move(painted.word)),
      open_bits_(std::move(painted.bits)),
      shapes_(shapes),
      markers_(markers),
      plan_(plan),
      font_(font),
      inks_(inks),
      open_(canvas.width(), canvas.rows()),
      cells_across_(buffer_index(canvas.width() / kSettleCell + 1)),
      settled_in_cell_(
          cells_across_ * buffer_index(canvas.rows() / kSettleCell + 1), 0) {
  assert(&surface == &canvas.surface());
  // Every pixel of the window starts open.  None of them has the text
  // colour yet, as no opaque shape has it (invariant 2).
  static_assert(kBackgroundColour != kTextColour &&
                kNodeColour != kTextColour && kLoopColour != kTextColour);
  for (Coord y = canvas.window().y0; y < canvas.window().y1; ++y) {
    for (Coord w = 0; w < open_.words(); ++w) open_.add(y, w, ~0ull);
  }
  settle_loops();
  settle_markers();
  while (next_ < visible_.size()) close(visible_[next_++]);
}

void Settling::settle_loops() {
  if (plan_.last_loop.empty()) return;
  const PositionMap& positions = shapes_.positions();
  std::vector<std::uint32_t> looped;
  for (auto at = plan_.by_last_loop.rbegin();
       at != plan_.by_last_loop.rend() && plan_.last_loop[*at] != 0; ++at) {
    looped.push_back(*at);
  }
  std::sort(looped.begin(), looped.end(),
            [&](std::uint32_t a, std::uint32_t b) {
              if (plan_.last_loop[a] != plan_.last_loop[b]) {
                return plan_.last_loop[a] > plan_.last_loop[b];
              }
              return positions.node_of_place(a) > positions.node_of_place(b);
            });
  for (const std::uint32_t place : looped) {
    const std::uint32_t l = plan_.last_loop[place] - 1;
    const std::uint32_t v = positions.node_of_place(place);
    settle_label(
        {ChartPart::kLoops, l, std::uint64_t{shapes_.good().loops[l].run} + v},
        place, v);
  }
}

// The markers left out would miss the window: they settle nothing, and the
// shapes that settle_label closes before them are closed before the next
// label that is looked at all the same.
void Settling::settle_markers() {
  const PositionMap& positions = shapes_.positions();
  markers_.each(Direction::kBackward, [&](std::size_t i) {
    const auto v = static_cast<std::uint32_t>(i);
    const std::uint32_t place = positions.place_of_node(v);
    if (positions.node_of_place(place) != v ||
        (!plan_.last_loop.empty() && plan_.last_loop[place] != 0)) {
      return;
    }
    settle_label({ChartPart::kMarkers, v, 0}, place, v);
  });
}

void Settling::settle_label(ShapeKey key, std::uint32_t place,
                            std::uint32_t node) {
  // Shapes of the same key are the marker's disc, before its label.
  while (next_ < visible_.size() && visible_[next_].key > key) {
    close(visible_[next_++]);
  }
  if (open_.empty()) return;
  const Pixel anchor = label_anchor(shapes_.positions().pixel(place));
  if (label_misses(anchor, font_.ink_rows(), canvas_.window())) return;
  // Of the labels that stand in one cell of kSettleCell pixels, only the
  // last kSettleLabels settle: nearby labels cover nearly the same pixels,
  // so the ones before them would look at many rows to settle few.
  // Settling fewer leaves those pixels to the walk, as if they had not been
  // settled at all.
  std::uint8_t& settling =
      settled_in_cell_[buffer_index(std::max(anchor.y, 0) / kSettleCell) *
                           cells_across_ +
                       buffer_index(std::max(anchor.x, 0) / kSettleCell)];
  if (settling == kSettleLabels) return;
  ++settling;
  settle_text(anchor, node);
}

void Settling::settle_text(Pixel anchor, std::uint32_t node) {
  const LabelText text(shapes_.nodes().id(node));
  font_.each_glyph(
      text.view(), [&](std::size_t d, const CoverageMap& map, Pixel at) {
        settle_glyph(inks_[d], map, anchor.x + at.x, anchor.y + at.y);
      });
}

void Settling::settle_glyph(const GlyphInk& ink, const CoverageMap& map,
                            Coord gx, Coord gy) {
  assert(gy + map.rows <= open_.rows());
  if (open_.none_in(gx, gy, gx + map.width - 1, gy + map.rows - 1)) return;
  each_ink_row(open_, ink.full, ink.full_columns, ink.words, map.rows, gx, gy,
               [&](Coord y, Coord w, std::uint64_t hit, Coord) {
                 // Open pixels only, so in the window (invariant 1).
                 surface_.fill_masked(y, w, hit, kTextColour);
                 open_.drop_bits(y, w, hit);
               });
}

// Those a later label settled are not its any more for the walk forward,
// which would otherwise bring them into reach: the entry keeps its open
// pixels only (invariant 3).  Each pixel is painted by one shape
// (OpaquePaint), so no other shape has closed any of them: those no longer
// open were settled, and have the text colour (invariant 1).
void Settling::close(const Visible& shape) {
  for (std::uint32_t k = shape.first; k < shape.end; ++k) {
    const auto [y, w] = canvas_.word_at(word_[k]);
    std::uint64_t& bits = open_bits_[k];
    [[maybe_unused]] const std::uint64_t painted = bits;
    bits &= open_.row(y)[w];
    assert(have_text_colour(surface_, y, w, painted & ~bits));
    if (bits != 0) open_.drop_bits(y, w, bits);
  }
}

}  // namespace graph_loops
