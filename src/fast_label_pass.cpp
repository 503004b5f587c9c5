#include "fast_label_pass.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "decimal.hpp"
#include "fast_glyph_ink.hpp"
#include "fast_live_map.hpp"
#include "fast_noisy_set.hpp"
#include "fast_quiet_grid.hpp"
#include "fast_settling.hpp"

namespace graph_loops {

namespace {

// The walk of the labels (invariants in fast_label_pass.hpp): settling first,
// then, front to back, the shapes of pass 1 coming into reach and the
// labels blending over the live pixels, with the quiet places passed over.
class LabelPass {
 public:
  LabelPass(const Canvas& canvas, Surface& surface, const DigitLayout& font,
            const LabelPlan& plan, OpaquePaint painted,
            const ChartShapes& shapes, const NodeRuns& markers)
      : canvas_(canvas),
        surface_(surface),
        font_(font),
        markers_(markers),
        inks_(digit_inks(font)),
        settling_(canvas, surface, std::move(painted), shapes, markers, plan,
                  font, inks_),
        events_left_(settling_.visible().size()),
        live_(settling_.take_live()),
        once_(plan.slot_box.empty() && plan.last_loop.empty()),
        noisy_(plan, once_ ? 0 : shapes.positions().size()),
        grid_(plan, canvas.width(), canvas.rows()) {
    box_.pixels.reserve(kListed);
    for (std::size_t count = 1; count < label_columns_.size(); ++count) {
      label_columns_[count] = font.ink_columns(count);
    }
  }

  void enter(ChartPart) {}
  bool line(const LineShape&) { return true; }
  std::size_t segment_from(std::size_t p, Direction) { return p; }
  std::size_t marker_from(std::size_t p) { return p; }
  // Where every label comes once, a marker whose label misses the window
  // is passed over: the walk would only turn it down (marker()), and the
  // shapes of pass 1 before it come into reach at the next label all the
  // same.  Elsewhere it would also have been made quiet, which spares the
  // loops that hold its place.
  std::size_t node_from(std::size_t v, Direction direction) const {
    return once_ ? markers_.from(v, direction) : v;
  }

  // The loop's markers only, and none while no shape of pass 1 that saw
  // paint lies in the loop and no pixel is live or no place of the loop is
  // noisy: then none of its labels can change a pixel.
  LoopWants loop(std::size_t l, const LoopView& loop) {
    noisy_.retire_before(l);
    const LoopWants markers{false, false, true, false};
    if (events_left_ != 0 &&
        settling_.visible()[events_left_ - 1].key <=
            ShapeKey{ChartPart::kLoops, static_cast<std::uint32_t>(l),
                     std::numeric_limits<std::uint32_t>::max()}) {
      return markers;
    }
    if (live_.empty() || !noisy_.may_meet(loop.start, loop.start + loop.run)) {
      return {};
    }
    return markers;
  }

  bool marker(const MarkerShape& marker) {
    // The shapes of pass 1 up to this marker's disc come first.  Every live
    // pixel was then last covered before the label.
    while (events_left_ > 0 &&
           settling_.visible()[events_left_ - 1].key <= marker.key) {
      reach(settling_.visible()[--events_left_]);
    }
    if (live_.empty() || (!once_ && noisy_.quiet(marker.place))) return true;
    assert(once_ || !noisy_.retired(marker.place));
    const Pixel anchor = label_anchor(marker.centre);
    if (label_misses(anchor, font_.ink_rows(), canvas_.window())) {
      make_quiet(marker.place);
      return true;
    }
    // A label whose box holds no live pixel changes none: the box is
    // answered for by the live map's summary, before any glyph is placed.
    const DigitLayout::InkColumns columns =
        label_columns_[decimal_digits(marker.id)];
    const DigitLayout::InkRows rows = font_.ink_rows();
    if (live_.none_in_blocks(anchor.x + columns.left, anchor.y + rows.top,
                             anchor.x + columns.right - 1,
                             anchor.y + rows.bottom - 1)) {
      make_quiet(marker.place);
      return true;
    }
    // The glyphs this label shares with the last one looked at, at the same
    // anchor while no pixel has turned live, that met no live pixel there
    // meet none now (invariant 4): the walk of the glyphs starts after them.
    const std::uint64_t additions = live_.additions();
    const LabelTexts::Text text = texts_.next(marker.id);
    const bool again = last_.anchor == anchor && last_.additions == additions;
    const std::size_t from =
        again ? std::min(text.shared, last_.quiet_glyphs) : 0;
    // A label at the anchor of the one before looks up the few live pixels
    // of its box instead of the glyphs' rows (invariant 5).
    const BoxKey key{anchor, text.digits.size(), additions};
    if (again && box_.key != key) {
      gather_box(
          key, Pixel{anchor.x + columns.left, anchor.y + rows.top},
          Pixel{anchor.x + columns.right - 1, anchor.y + rows.bottom - 1});
    }
    const bool listed = box_.listed && box_.key == key;
    bool changed = false;
    // Glyphs from `from` on, counted; the count of those before the first
    // that met a live pixel is no more than the digits before it.
    std::size_t k = from;
    std::size_t first_met = text.digits.size();
    const auto look = [&](std::size_t d, const CoverageMap& map, Pixel at) {
      const Pixel glyph{anchor.x + at.x, anchor.y + at.y};
      GlyphMemo& memo = missed_[k++][d];
      // Unless the same ink met no live pixel there and none turned live
      // since (invariant 3).
      if (memo.at == glyph && memo.additions == additions) return;
      const GlyphBlend blend =
          listed ? blend_listed(map, glyph)
                 : blend_glyph(inks_[d], map, glyph.x, glyph.y);
      changed |= blend.changed;
      if (!blend.met) {
        memo = {glyph, additions};
      } else if (first_met == text.digits.size()) {
        first_met = k - 1;
      }
    };
    font_.each_glyph_from(text.digits, from, look);
    last_ = {anchor, additions, first_met};
    // A label that changed nothing changes nothing when it comes again, as
    // long as no pixel changes in between; one that changed a pixel may
    // make others change theirs again.
    if (!changed) {
      make_quiet(marker.place);
    } else if (grid_.active()) {
      wake_changed();
    }
    return true;
  }

 private:
  // The labels whose boxes are alike: one anchor and one number of
  // digits, while additions() stays the same.
  struct BoxKey {
    Pixel anchor{std::numeric_limits<Coord>::min(), 0};  // none yet
    std::size_t digits = 0;
    std::uint64_t additions = 0;
    friend bool operator==(const BoxKey&, const BoxKey&) = default;
  };
  // The most pixels listed: bigfile's label boxes hold 11 live pixels on
  // average, and 4 % of them more than 64; a box with more is left to the
  // glyphs' rows.
  static constexpr std::size_t kListed = 64;
  static_assert(kListed <= std::numeric_limits<std::uint8_t>::max());
  // The live pixels of the box of the labels of `key` when it was
  // gathered, once for a run of such labels: while additions() stays, the
  // pixels live in the box are among them.
  struct BoxPixels {
    BoxKey key;
    bool listed = false;        // false: more than kListed, or not gathered
    std::vector<Pixel> pixels;  // by column
    Coord x0 = 0;               // the box's first column on the map
    // Per column c of the box, and one past its last, the first pixel at
    // x0 + c or further on.
    std::vector<std::uint8_t> first;
  };

  void make_quiet(std::uint32_t place) {
    if (once_) return;
    if (noisy_.make_quiet(place) && grid_.active()) grid_.list(place);
  }
  void wake_changed() {
    grid_.wake_changed([&](std::uint32_t place) { return noisy_.quiet(place); },
                       [&](std::uint32_t place) { noisy_.wake(place); });
  }

  // The pixels last covered by the visible shape come into the labels'
  // reach once the walk has passed it: the words it painted that were not
  // settled, so the cost is theirs, not the shape's outline.  Their colour
  // is the shape's, never the text colour, so all of them are live, and
  // they change for the labels as painted pixels do.
  void reach(const Visible& shape) {
    for (std::uint32_t k = shape.first; k < shape.end; ++k) {
      const std::uint64_t bits = settling_.open(k);
      if (bits == 0) continue;  // settled
      const auto [y, w] = canvas_.word_at(settling_.word(k));
      live_.add(y, w, bits);
      if (grid_.active()) grid_.note(y, w, bits);
    }
    if (grid_.active()) wake_changed();
  }

  // What blending a glyph did.
  struct GlyphBlend {
    bool changed = false;
    bool met = false;  // false: no pixel under the ink was live
  };

  // Blends one glyph of a label, its top-left at (gx, gy), over the live
  // pixels of the window under its ink; gives whether a pixel changed and
  // whether any was live.
  GlyphBlend blend_glyph(const GlyphInk& ink, const CoverageMap& map, Coord gx,
                         Coord gy) {
    // Labels stand at most 10 rows below kPlotHigh and are a line high:
    // all their rows lie on the canvas (kCoverRows).
    assert(gy + map.rows <= live_.rows());
    if (live_.none_in(gx, gy, gx + map.width - 1, gy + map.rows - 1)) {
      return {};
    }
    GlyphBlend blend;
    // Blending writes pixels through bytes, so what the loop reads is held
    // here, not read through the map again.
    const std::uint8_t* const coverage = map.coverage.data();
    const Coord map_width = map.width;
    each_ink_row(live_, ink.bits, ink.columns, ink.words, map.rows, gx, gy,
                 [&](Coord y, Coord w, std::uint64_t hit, Coord r) {
                   blend.met = true;
                   blend.changed |= blend_live(
                       y, w, hit, gx, coverage + buffer_index(0, r, map_width));
                 });
    return blend;
  }

  // Lists the live pixels of the box [corner, far] (inclusive, clipped to
  // the map) for labels of `key`, by column, unless there are more than
  // kListed.
  void gather_box(const BoxKey& key, Pixel corner, Pixel far) {
    box_.key = key;
    box_.listed = false;
    box_.pixels.clear();
    const Coord x0 = std::max(corner.x, 0);
    const Coord y0 = std::max(corner.y, 0);
    const Coord x1 = std::min(far.x, live_.width() - 1);
    const Coord y1 = std::min(far.y, live_.rows() - 1);
    for (Coord y = y0; y <= y1; ++y) {
      const std::uint64_t* row = live_.row(y);
      for (Coord w = x0 / 64; w <= x1 / 64; ++w) {
        std::uint64_t bits =
            row[buffer_index(w)] & column_mask(w == x0 / 64 ? x0 % 64 : 0,
                                               w == x1 / 64 ? x1 % 64 : 63);
        for (; bits != 0; bits &= bits - 1) {
          if (box_.pixels.size() == kListed) return;
          box_.pixels.push_back({w * 64 + std::countr_zero(bits), y});
        }
      }
    }
    std::sort(box_.pixels.begin(), box_.pixels.end(),
              [](Pixel a, Pixel b) { return a.x < b.x; });
    box_.x0 = x0;
    box_.first.resize(buffer_index(std::max(x1 - x0 + 2, 1)));
    std::size_t i = 0;
    for (std::size_t c = 0; c < box_.first.size(); ++c) {
      while (i < box_.pixels.size() &&
             box_.pixels[i].x < x0 + static_cast<Coord>(c)) {
        ++i;
      }
      box_.first[c] = static_cast<std::uint8_t>(i);
    }
    box_.listed = true;
  }

  // blend_glyph over the listed pixels of the box that are still live.
  GlyphBlend blend_listed(const CoverageMap& map, Pixel glyph) {
    GlyphBlend blend;
    const Coord last = static_cast<Coord>(box_.first.size()) - 1;
    const Coord from = std::clamp(glyph.x - box_.x0, 0, last);
    const Coord to = std::clamp(glyph.x + map.width - box_.x0, 0, last);
    for (std::size_t i = box_.first[buffer_index(from)],
                     end = box_.first[buffer_index(to)];
         i < end; ++i) {
      const Pixel p = box_.pixels[i];
      const Coord r = p.y - glyph.y;
      if (r < 0 || r >= map.rows) continue;
      const Coord w = p.x / 64;
      const std::uint64_t bit = std::uint64_t{1} << (p.x % 64);
      if ((live_.row(p.y)[buffer_index(w)] & bit) == 0) continue;
      const std::uint8_t* const cover_row =
          map.coverage.data() + buffer_index(0, r, map.width);
      if (cover_row[p.x - glyph.x] == 0) continue;
      blend.met = true;
      blend.changed |= blend_live(p.y, w, bit, glyph.x, cover_row);
    }
    return blend;
  }

  // Blends the glyph's ink over the live pixels `hit` of word w in row y
  // (the ink's bits there that are live), with `cover_row` its coverage
  // row, which starts at column gx; gives whether a pixel changed.  A pixel
  // that no label can change any more drops out of the live bits.
  bool blend_live(Coord y, Coord w, std::uint64_t hit, Coord gx,
                  const std::uint8_t* cover_row) {
    const Surface::MaskedBlend blended =
        surface_.blend_masked(y, w, hit, cover_row, gx, kTextColour);
    if (blended.reached != 0) live_.drop_bits(y, w, blended.reached);
    if (blended.changed == 0) return false;
    if (grid_.active()) grid_.note(y, w, blended.changed);
    return true;
  }

  // Per digit at the k-th place of a label, the last place on the canvas
  // where its ink met no live pixel, and live_.additions() then.  Labels
  // of neighbouring places stand at one anchor and share their ids'
  // leading digits: while no pixel turns live, such a glyph meets none
  // again and is passed over.
  struct GlyphMemo {
    Pixel at{std::numeric_limits<Coord>::min(), 0};  // none yet
    std::uint64_t additions = 0;
  };

  // The label looked at last: its anchor, the live map's additions() when
  // its glyphs were looked at, and how many of its first digits have
  // glyphs that met no live pixel (or none).
  struct LastLabel {
    Pixel anchor{std::numeric_limits<Coord>::min(), 0};  // none yet
    std::uint64_t additions = 0;
    std::size_t quiet_glyphs = 0;
  };

  const Canvas& canvas_;
  Surface& surface_;  // the canvas's, which the labels blend over
  const DigitLayout& font_;
  const NodeRuns& markers_;     // those whose label may reach the window
  std::vector<GlyphInk> inks_;  // per digit
  // Per number of digits, the columns that such a label's ink can reach.
  std::array<DigitLayout::InkColumns, kMaxDecimalDigits + 1> label_columns_;
  std::array<std::array<GlyphMemo, 10>, kMaxDecimalDigits> missed_;
  LabelTexts texts_;
  LastLabel last_;
  BoxPixels box_;
  Settling settling_;
  std::size_t events_left_;  // settling_.visible()[0, events_left_) to come
  LiveMap live_;
  // Whether every place's label comes once and no loop is drawn (the plan
  // has no slots and no loops): a place is then never met after its label,
  // so the walk keeps no noisy set of the places, one byte each.
  bool once_;
  NoisySet noisy_;
  QuietGrid grid_;
};

}  // namespace

void paint_labels(Canvas& canvas, const DigitLayout& font,
                  const LabelPlan& plan, OpaquePaint painted,
                  const ChartShapes& shapes, const NodeRuns& markers) {
  // The label pass reads the canvas and writes only to its surface.
  LabelPass labels(std::as_const(canvas), canvas.surface(), font, plan,
                   std::move(painted), shapes, markers);
  shapes.walk(Direction::kForward, labels, ChartPart::kMarkers);
}

}  // namespace graph_loops
