#include "label_pass.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "live_map.hpp"

namespace graph_loops {

namespace {

// A glyph's ink as one bit row per pixel row, in 64-pixel words: where it
// has any coverage, and where it has full coverage.
struct GlyphInk {
  std::int32_t words = 0;
  std::vector<std::uint64_t> bits;          // rows x words
  std::vector<std::uint64_t> columns;       // per word: its ink in any row
  std::vector<std::uint64_t> full;          // rows x words
  std::vector<std::uint64_t> full_columns;  // per word
  GlyphInk() = default;
  explicit GlyphInk(const CoverageMap& glyph) : words((glyph.width + 63) / 64) {
    const auto row_words = static_cast<std::size_t>(words);
    const auto width = static_cast<std::size_t>(glyph.width);
    bits.assign(static_cast<std::size_t>(glyph.rows) * row_words, 0);
    full.assign(bits.size(), 0);
    for (std::size_t r = 0; r < static_cast<std::size_t>(glyph.rows); ++r) {
      for (std::size_t c = 0; c < width; ++c) {
        const std::uint8_t cover = glyph.coverage[r * width + c];
        const std::uint64_t bit = std::uint64_t{1} << (c % 64);
        if (cover != 0) bits[r * row_words + c / 64] |= bit;
        if (cover == 255) full[r * row_words + c / 64] |= bit;
      }
    }
    columns.assign(row_words, 0);
    full_columns.assign(row_words, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
      columns[i % row_words] |= bits[i];
      full_columns[i % row_words] |= full[i];
    }
  }
};

// The digits' inks of the label font.
std::vector<GlyphInk> digit_inks(const DigitLayout& font) {
  std::vector<GlyphInk> inks;
  for (std::size_t d = 0; d < 10; ++d) {
    inks.push_back(font.map(d) != nullptr ? GlyphInk(*font.map(d))
                                          : GlyphInk());
  }
  return inks;
}

// Calls visit(y, w, bits) for each row y of the glyph whose top-left is at
// (gx, gy) and each canvas word w that its `rows` ink (GlyphInk::bits or
// ::full, with `columns` its columns) meets in a pixel of `map`, with the
// ink's bits there that `map` holds; blocks of rows where `map` holds none
// of the ink's columns are passed over whole.  Ink word k covers columns
// gx + 64 k .. gx + 64 k + 63, which fall in canvas words first + k and
// first + k + 1; the word past a row's last one is always clear.  `visit`
// may drop bits of `map` (drop_bits), never add any.
template <class Visit>
void each_ink_row(LiveMap& map, const std::vector<std::uint64_t>& rows,
                  const std::vector<std::uint64_t>& columns, std::int32_t words,
                  std::int32_t glyph_rows, std::int32_t gx, std::int32_t gy,
                  Visit visit) {
  const std::size_t stride = map.stride();
  const std::int32_t first = gx >> 6;  // rounds down
  const auto phase = static_cast<unsigned>(gx & 63);
  const auto y_first = static_cast<std::uint32_t>(std::max(0, gy));
  const auto y_end = static_cast<std::uint32_t>(gy + glyph_rows);
  const std::uint64_t* const map_bits = map.row(0);
  const std::uint64_t* const ink_bits = rows.data();
  const auto ink_words = static_cast<std::size_t>(words);
  for (std::int32_t k = 0; k < words; ++k) {
    const std::int32_t w = first + k;
    if (w + 1 < 0 || w >= static_cast<std::int32_t>(map.words())) continue;
    // The low part lands in word w (off the canvas when w < 0), the high
    // part in word w + 1.
    const std::uint64_t low_mask = w >= 0 ? ~std::uint64_t{0} : 0;
    const auto at = static_cast<std::size_t>(std::max(w, 0));
    const auto next = static_cast<std::size_t>(w + 1);
    const WordPair ink_columns =
        shift_into(columns[static_cast<std::size_t>(k)], phase);
    const std::uint64_t low_columns = ink_columns.low & low_mask;
    for (std::uint32_t b = y_first / LiveMap::kBlockRows;
         b * LiveMap::kBlockRows < y_end; ++b) {
      const std::size_t block = std::size_t{b} * stride;
      if (!map.meets(block + at, low_columns) &&
          !map.meets(block + next, ink_columns.high)) {
        continue;
      }
      const std::uint32_t y_stop =
          std::min(y_end, (b + 1) * LiveMap::kBlockRows);
      for (std::uint32_t y = std::max(y_first, b * LiveMap::kBlockRows);
           y < y_stop; ++y) {
        const auto r =
            static_cast<std::size_t>(static_cast<std::int32_t>(y) - gy);
        const WordPair ink_row = shift_into(
            ink_bits[r * ink_words + static_cast<std::size_t>(k)], phase);
        const std::size_t row = std::size_t{y} * stride;
        // Read before the visit, which may drop bits of either word.
        const std::uint64_t hit_low =
            ink_row.low & low_mask & map_bits[row + at];
        const std::uint64_t hit_high = ink_row.high & map_bits[row + next];
        if (hit_low != 0) visit(y, static_cast<std::uint32_t>(w), hit_low, r);
        if (hit_high != 0) {
          visit(y, static_cast<std::uint32_t>(w + 1), hit_high, r);
        }
      }
    }
  }
}

// For every place the last loop whose markers include it, and the places
// in ascending order of it.  A loop's markers are the places of its path
// positions, so per position the last loop that covers it is found first:
// loops from the last back, each taking the positions that no later loop
// took (skipped over by pointer jumping).
void find_last_loops(const ChartShapes& shapes, LabelPlan& plan) {
  const std::size_t places = shapes.positions().size();
  const GoodLoops& good = shapes.good();
  if (good.empty() || places == 0) return;
  const std::size_t n = good.path.size();
  std::vector<std::uint32_t> taken_by(n, 0);  // the last loop + 1, or 0
  std::vector<std::uint32_t> next_free(n + 1);
  for (std::size_t p = 0; p <= n; ++p) {
    next_free[p] = static_cast<std::uint32_t>(p);
  }
  auto find = [&](std::uint32_t p) { return find_root(next_free, p); };
  for (std::size_t l = good.loops.size(); l-- > 0;) {
    const LoopView& loop = good.loops[l];
    const std::uint32_t end = loop.start + loop.run;
    for (std::uint32_t p = find(loop.start); p < end; p = find(p)) {
      taken_by[p] = static_cast<std::uint32_t>(l + 1);
      next_free[p] = p + 1;
    }
  }
  plan.last_loop.assign(places, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t place = shapes.path_place(p);
    if (place != kNoNode) {
      plan.last_loop[place] = std::max(plan.last_loop[place], taken_by[p]);
    }
  }
  // Counted into order: last_loop runs over 0 .. loops.
  std::vector<std::uint32_t> start(good.loops.size() + 2, 0);
  for (const std::uint32_t last : plan.last_loop) ++start[last + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  plan.by_last_loop.resize(places);
  for (std::uint32_t place = 0; place < places; ++place) {
    plan.by_last_loop[start[plan.last_loop[place]]++] = place;
  }
}

// The slots, for scenes where places come again (loops, twin ids): each
// such place's label box on the canvas of `width` x `rows` pixels.
void find_slots(const ChartShapes& shapes, const DigitLayout& font,
                std::uint32_t width, std::uint32_t rows, LabelPlan& plan) {
  const PositionMap& positions = shapes.positions();
  std::vector<std::uint8_t> labels(positions.size(), 0);  // up to 2
  for (std::size_t v = 0; v < shapes.nodes().size(); ++v) {
    std::uint8_t& count = labels[positions.place_of_node(v)];
    count = static_cast<std::uint8_t>(std::min(count + 1, 2));
  }
  for (std::uint32_t p = 0; p < positions.size(); ++p) {
    if (labels[p] < 2 && (plan.last_loop.empty() || plan.last_loop[p] == 0)) {
      continue;
    }
    if (plan.slot_of.empty()) plan.slot_of.assign(positions.size(), kNoNode);
    const std::uint32_t v = positions.node_of_place(p);
    char digits[kMaxDecimalDigits];
    const char* end = write_decimal(digits, shapes.nodes().id(v));
    const Pixel anchor = label_anchor(positions.pixel(p));
    std::int32_t x0 = std::numeric_limits<std::int32_t>::max();
    std::int32_t y0 = x0;
    std::int32_t x1 = std::numeric_limits<std::int32_t>::min();
    std::int32_t y1 = x1;
    font.each_glyph({digits, static_cast<std::size_t>(end - digits)},
                    [&](std::size_t, const CoverageMap& map, Pixel offset) {
                      x0 = std::min(x0, anchor.x + offset.x);
                      y0 = std::min(y0, anchor.y + offset.y);
                      x1 = std::max(x1, anchor.x + offset.x + map.width - 1);
                      y1 = std::max(y1, anchor.y + offset.y + map.rows - 1);
                    });
    // Clipped to the canvas; a box wholly off it lists nowhere.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, static_cast<std::int32_t>(width) - 1);
    y1 = std::min(y1, static_cast<std::int32_t>(rows) - 1);
    plan.slot_of[p] = static_cast<std::uint32_t>(plan.slot_box.size());
    plan.slot_box.push_back({x0, y0, x1, y1});
  }
}

// Per place its path positions, in order, for the noisy list.
void find_place_positions(const ChartShapes& shapes, LabelPlan& plan) {
  const std::size_t places = shapes.positions().size();
  const std::size_t n = shapes.good().path.size();
  plan.place_start.assign(places + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    if (shapes.path_place(p) != kNoNode) {
      ++plan.place_start[shapes.path_place(p) + 1];
    }
  }
  for (std::size_t k = 0; k < places; ++k) {
    plan.place_start[k + 1] += plan.place_start[k];
  }
  plan.place_positions.resize(plan.place_start[places]);
  std::vector<std::uint32_t> fill(plan.place_start.begin(),
                                  plan.place_start.end() - 1);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t place = shapes.path_place(p);
    if (place != kNoNode) {
      plan.place_positions[fill[place]++] = static_cast<std::uint32_t>(p);
    }
  }
}

// The walk of the labels (invariants in label_pass.hpp).
struct LabelPass {
  Canvas& canvas;
  const DigitLayout& font;
  const DigitLayout::InkRows ink_rows;
  const std::vector<Visible>& visible;
  std::size_t events_left;  // visible[0, events_left) to come
  LiveMap live;
  std::vector<std::uint8_t> quiet;  // place -> 1 while quiet
  std::size_t noisy = 0;            // places neither quiet nor retired
  const LabelPlan& plan;
  std::size_t next_retiring = 0;
  std::size_t retire_limit = 0;  // places with last_loop below it retired
  std::vector<GlyphInk> inks;    // per digit

  LabelPass(Canvas& c, const DigitLayout& f, const LabelPlan& p,
            const std::vector<Visible>& v, const ChartShapes& shapes)
      : canvas(c),
        font(f),
        ink_rows(f.ink_rows()),
        visible(v),
        events_left(v.size()),
        live(c.width, c.rows),
        quiet(shapes.positions().size(), 0),
        noisy(shapes.positions().size()),
        plan(p),
        inks(digit_inks(f)) {
    const std::size_t places = shapes.positions().size();
    if (!plan.slot_box.empty()) {
      slot_listed.assign(plan.slot_box.size(), 0);
      slot_seen.assign(plan.slot_box.size(), 0);
      const auto cells = static_cast<std::size_t>(cells_for(canvas.width)) *
                         static_cast<std::size_t>(cells_for(canvas.rows));
      cell_quiet.resize(cells);
      cell_emptied.assign(cells, 0);
      cell_changed.assign(cells, {1, 1, 0, 0});
    }
    if (plan.noisy_list) {
      noisy_slot.assign(places, kNoNode);
      noisy_places.reserve(places);
      for (std::uint32_t place = 0; place < places; ++place) add_noisy(place);
    }
    // Every pixel of the window starts open; settling leaves live those that
    // no marker or loop shape covers, so that what covers them comes before
    // every label, and that are not settled.  None of them has the text
    // colour yet, as no opaque shape has it.
    static_assert(kBackgroundColour != kTextColour &&
                  kNodeColour != kTextColour && kLoopColour != kTextColour);
    for (auto y = static_cast<std::uint32_t>(canvas.window.y0);
         y < static_cast<std::uint32_t>(canvas.window.y1); ++y) {
      for (std::uint32_t w = 0; w < canvas.words; ++w) live.add(y, w, ~0ull);
    }
    settle(shapes);
  }

  // Settling, before the walk (invariant 4).  Walked back from the last
  // label, a pixel is open until the walk passes its last opaque shape or a
  // label that covers it fully; a label's fully covered pixels that are
  // still open are settled: they get the text colour now and are never
  // live.  Only each place's last label can settle a pixel: any earlier
  // one of it covers the same pixels, all closed by then.  The live map
  // serves as the map of open pixels, so that once every shape of pass 1
  // has been passed it holds what the walk starts from: the window's pixels
  // that are neither shaded nor settled.
  void settle(const ChartShapes& shapes) {
    const PositionMap& positions = shapes.positions();
    // Anchors lie on the canvas or up to a few pixels left of or above it.
    const std::size_t cells_across = canvas.width / kSettleCell + 1;
    std::vector<std::uint8_t> settled_in_cell(
        cells_across * (canvas.rows / kSettleCell + 1), 0);
    std::size_t next = 0;  // visible[next] the next shape walking back
    auto label = [&](ShapeKey key, std::uint32_t place, std::uint32_t node) {
      // Shapes of the same key are the marker's disc, before its label.
      while (next < visible.size() && visible[next].key > key) {
        close(visible[next++]);
      }
      if (live.empty()) return;
      const Pixel anchor = label_anchor(positions.pixel(place));
      if (misses_window(anchor)) return;
      // Of the labels that stand in one cell of kSettleCell pixels, only
      // the last kSettleLabels settle: nearby labels cover nearly the same
      // pixels, so the ones before them would look at many rows to settle
      // few.  Settling fewer leaves those pixels to the walk, as if they
      // had not been settled at all.
      std::uint8_t& settling = settled_in_cell
          [static_cast<std::size_t>(std::max(anchor.y, 0) / kSettleCell) *
               cells_across +
           static_cast<std::size_t>(std::max(anchor.x, 0) / kSettleCell)];
      if (settling == kSettleLabels) return;
      ++settling;
      char digits[kMaxDecimalDigits];
      const std::string_view text{
          digits, static_cast<std::size_t>(
                      write_decimal(digits, shapes.nodes().id(node)) - digits)};
      font.each_glyph(
          text, [&](std::size_t d, const CoverageMap& map, Pixel at) {
            settle_glyph(inks[d], map, anchor.x + at.x, anchor.y + at.y);
          });
    };
    // The places whose last label is in a loop, from the last loop back
    // and within a loop from the last node back; then the others, whose
    // last label is their last node's marker.
    if (!plan.last_loop.empty()) {
      std::vector<std::uint32_t> looped;
      for (auto at = plan.by_last_loop.rbegin();
           at != plan.by_last_loop.rend() && plan.last_loop[*at] != 0; ++at) {
        looped.push_back(*at);
      }
      std::sort(
          looped.begin(), looped.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (plan.last_loop[a] != plan.last_loop[b]) {
              return plan.last_loop[a] > plan.last_loop[b];
            }
            return positions.node_of_place(a) > positions.node_of_place(b);
          });
      for (const std::uint32_t place : looped) {
        const std::uint32_t l = plan.last_loop[place] - 1;
        const std::uint32_t v = positions.node_of_place(place);
        label({ChartPart::kLoops, l,
               std::uint64_t{shapes.good().loops[l].run} + v},
              place, v);
      }
    }
    for (std::size_t i = shapes.nodes().size(); i-- > 0;) {
      const auto v = static_cast<std::uint32_t>(i);
      const std::uint32_t place = positions.place_of_node(v);
      if (positions.node_of_place(place) != v ||
          (!plan.last_loop.empty() && plan.last_loop[place] != 0)) {
        continue;
      }
      label({ChartPart::kMarkers, v, 0}, place, v);
    }
    while (next < visible.size()) close(visible[next++]);
  }

  // Whether the rows of a label at `anchor` all lie outside the window, so
  // that it changes nothing in it.
  [[nodiscard]] bool misses_window(Pixel anchor) const {
    return anchor.y + ink_rows.bottom <= canvas.window.y0 ||
           anchor.y + ink_rows.top >= canvas.window.y1;
  }

  // The cells and how many labels settle in each: on the labels-*-loops
  // bench rows, cells of 2, 4 and 8 pixels with 2 or 4 labels came out
  // within the noise of each other (whole runs, medians of 11), and all
  // 10 to 25 % faster than letting every label settle.
  static constexpr std::int32_t kSettleCell = 4;
  static constexpr std::uint8_t kSettleLabels = 4;

  // Walking back past a shape of pass 1: its pixels close.  Those a later
  // label settled are not its any more for the walk forward, which would
  // otherwise bring them into reach.
  void close(const Visible& shape) {
    for (std::uint32_t k = shape.first; k < shape.end; ++k) {
      const std::uint32_t y = canvas.painted_word[k] / canvas.words;
      const std::uint32_t w = canvas.painted_word[k] % canvas.words;
      const std::uint64_t open = canvas.painted_bits[k] & live.row(y)[w];
      canvas.painted_bits[k] = open;
      if (open != 0) live.drop_bits(y, w, open);
    }
  }

  void settle_glyph(const GlyphInk& ink, const CoverageMap& map,
                    std::int32_t gx, std::int32_t gy) {
    assert(gy + map.rows <= static_cast<std::int32_t>(canvas.rows));
    if (live.none_in(gx, gy, gx + map.width - 1, gy + map.rows - 1)) return;
    each_ink_row(
        live, ink.full, ink.full_columns, ink.words, map.rows, gx, gy,
        [&](std::uint32_t y, std::uint32_t w, std::uint64_t hit, std::size_t) {
          canvas.surface.fill_masked(y, w, hit, kTextColour);
          live.drop_bits(y, w, hit);
        });
  }

  // The pixels last covered by the visible shape come into the labels'
  // reach once the walk has passed it: the words it painted, so the cost is
  // theirs, not the shape's outline.  Their colour is the shape's, never
  // the text colour, so all of them are live, and they change for the
  // labels as painted pixels do.
  void reach(const Visible& shape) {
    for (std::uint32_t k = shape.first; k < shape.end; ++k) {
      const std::uint32_t y = canvas.painted_word[k] / canvas.words;
      const std::uint32_t w = canvas.painted_word[k] % canvas.words;
      const std::uint64_t bits = canvas.painted_bits[k];
      if (bits == 0) continue;  // settled
      live.add(y, w, bits);
      if (!grid()) continue;
      // A word meets one or two cells.
      const auto y_at = static_cast<std::int32_t>(y);
      const auto x0 = static_cast<std::int32_t>(
          w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits)));
      const auto x1 = static_cast<std::int32_t>(
          w * 64 + 63 - static_cast<std::uint32_t>(__builtin_clzll(bits)));
      const std::int32_t split = std::min(x1, (x0 / kCell + 1) * kCell - 1);
      note_change(x0, split, y_at);
      if (split < x1) note_change(split + 1, x1, y_at);
    }
    if (grid()) wake_changed_cells();
  }

  void enter(ChartPart) {}
  bool line(const LineShape&) { return true; }
  std::size_t segment_from(std::size_t p, Direction) { return p; }
  std::size_t marker_from(std::size_t p) { return p; }

  // The loop's markers only, and none while no shape of pass 1 that saw
  // paint lies in the loop and no pixel is live or no place of the loop is
  // noisy: then none of its labels can change a pixel.
  unsigned loop(std::size_t l, const LoopView& loop) {
    retire_before(l);
    assert(noisy == count_noisy());
    assert(noisy_slot.empty() || noisy_places.size() == noisy);
    if (events_left != 0 &&
        visible[events_left - 1].key <=
            ShapeKey{ChartPart::kLoops, static_cast<std::uint32_t>(l),
                     std::numeric_limits<std::uint32_t>::max()}) {
      return kLoopMarkers;
    }
    if (live.empty() || noisy == 0) return 0;
    if (!noisy_places.empty() && noisy_places.size() <= kFewNoisy &&
        std::none_of(noisy_places.begin(), noisy_places.end(),
                     [&](std::uint32_t place) {
                       return occurs(place, loop.start, loop.start + loop.run);
                     })) {
      return 0;
    }
    return kLoopMarkers;
  }

  // With the grid, the noisy places are also kept as a list, and the path
  // positions of every place, so that a loop without any of a few noisy
  // places is passed over whole.  How few: the label phase of workloads
  // complete-300 and complete-600, medians of 5 alternated runs, took 18.7
  // and 34.7 ms at 4, 8.1 and 14.3 at 16, 6.9 and 12.8 at 64 in one run;
  // 10.5 and 17.1 at 16, 7.2 and 15.8 at 64, 8.8 and 12.5 at 256, 7.0 and
  // 12.4 at 1024 in another; sparse-600 and labels-20k-long-loops did not
  // move.  64 keeps a loop's look at them short.
  static constexpr std::size_t kFewNoisy = 64;
  std::vector<std::uint32_t> noisy_places;
  std::vector<std::uint32_t> noisy_slot;  // place -> index there, or kNoNode

  void add_noisy(std::uint32_t place) {
    if (noisy_slot.empty()) return;
    noisy_slot[place] = static_cast<std::uint32_t>(noisy_places.size());
    noisy_places.push_back(place);
  }
  void drop_noisy(std::uint32_t place) {
    if (noisy_slot.empty()) return;
    const std::uint32_t slot = std::exchange(noisy_slot[place], kNoNode);
    assert(slot != kNoNode);
    noisy_places[slot] = noisy_places.back();
    noisy_slot[noisy_places[slot]] = slot;
    noisy_places.pop_back();
  }
  // Whether the place stands at one of the path positions [from, to).
  [[nodiscard]] bool occurs(std::uint32_t place, std::size_t from,
                            std::size_t to) const {
    const auto first = plan.place_positions.begin() + plan.place_start[place];
    const auto last =
        plan.place_positions.begin() + plan.place_start[place + 1];
    const auto at = std::lower_bound(first, last, from);
    return at != last && *at < to;
  }

  // A place is quiet when its label changed no pixel and no pixel of its
  // label box has changed since; a place is retired once its last marker
  // has passed.  `noisy` counts the places neither quiet nor retired: at 0,
  // no label to come can change a pixel before the next shape of pass 1.
  void make_quiet(std::uint32_t place) {
    if (!quiet[place]) {
      quiet[place] = 1;
      if (grid()) list_quiet(place);
      if (!retired(place)) {
        --noisy;
        drop_noisy(place);
      }
    }
  }
  // The places neither quiet nor retired, counted afresh (debug checks).
  [[nodiscard]] std::size_t count_noisy() const {
    std::size_t count = 0;
    for (std::uint32_t p = 0; p < quiet.size(); ++p) {
      count += !quiet[p] && !retired(p);
    }
    return count;
  }
  [[nodiscard]] bool retired(std::uint32_t place) const {
    return !plan.last_loop.empty() && plan.last_loop[place] < retire_limit;
  }
  // Retires the places whose last marker lies in a loop before loop l, or
  // in no loop at all.
  void retire_before(std::size_t l) {
    while (next_retiring < plan.by_last_loop.size() &&
           plan.last_loop[plan.by_last_loop[next_retiring]] < l + 1) {
      const std::uint32_t place = plan.by_last_loop[next_retiring++];
      if (!quiet[place]) {
        --noisy;
        drop_noisy(place);
      }
    }
    retire_limit = l + 1;
  }

  bool marker(const MarkerShape& marker) {
    // The shapes of pass 1 up to this marker's disc come first.  Every live
    // pixel was then last covered before the label, by invariant of `live`.
    while (events_left > 0 && visible[events_left - 1].key <= marker.key) {
      --events_left;
      reach(visible[events_left]);
    }
    if (live.empty() || quiet[marker.place]) return true;
    assert(!retired(marker.place));
    const Pixel anchor = label_anchor(marker.centre);
    if (misses_window(anchor)) {
      make_quiet(marker.place);
      return true;
    }
    char digits[kMaxDecimalDigits];
    const std::string_view text{
        digits,
        static_cast<std::size_t>(write_decimal(digits, marker.id) - digits)};
    bool changed = false;
    font.each_glyph(text,
                    [&](std::size_t d, const CoverageMap& map, Pixel offset) {
                      changed |= blend_glyph(inks[d], map, anchor.x + offset.x,
                                             anchor.y + offset.y);
                    });
    // A label that changed nothing changes nothing when it comes again, as
    // long as no pixel changes in between; one that changed a pixel may
    // make others change theirs again.
    if (!changed) {
      make_quiet(marker.place);
    } else if (grid()) {
      wake_changed_cells();
    }
    return true;
  }

  // Blends one glyph of a label, its top-left at (gx, gy), over the live
  // pixels of the window under its ink; gives whether a pixel changed.
  bool blend_glyph(const GlyphInk& ink, const CoverageMap& map, std::int32_t gx,
                   std::int32_t gy) {
    // Labels stand at most 10 rows below kPlotHigh and are a line high:
    // all their rows lie on the canvas (kCoverRows).
    assert(gy + map.rows <= static_cast<std::int32_t>(canvas.rows));
    if (live.none_in(gx, gy, gx + map.width - 1, gy + map.rows - 1)) {
      return false;
    }
    bool changed = false;
    // Blending writes pixels through bytes, so what the loop reads is held
    // here, not read through the map again.
    const std::uint8_t* const coverage = map.coverage.data();
    const auto map_width = static_cast<std::size_t>(map.width);
    each_ink_row(live, ink.bits, ink.columns, ink.words, map.rows, gx, gy,
                 [&](std::uint32_t y, std::uint32_t w, std::uint64_t hit,
                     std::size_t r) {
                   changed |=
                       blend_live(y, w, hit, gx, coverage + r * map_width);
                 });
    return changed;
  }

  // Blends the glyph's ink over the live pixels `hit` of word w in row y
  // (the ink's bits there that are live), with `cover_row` its coverage
  // row, which starts at column gx; gives whether a pixel changed.  A pixel
  // that no label can change any more drops out of the live bits.
  bool blend_live(std::uint32_t y, std::uint32_t w, std::uint64_t hit,
                  std::int32_t gx, const std::uint8_t* cover_row) {
    const Surface::MaskedBlend blended =
        canvas.surface.blend_masked(y, w, hit, cover_row, gx, kTextColour);
    if (blended.reached != 0) live.drop_bits(y, w, blended.reached);
    if (blended.changed == 0) return false;
    if (grid()) {
      // The changes in each of the word's cells.
      const auto y_at = static_cast<std::int32_t>(y);
      const auto x_at = static_cast<std::int32_t>(w * 64);
      for (std::int32_t half = 0; half < 64; half += kCell) {
        const std::uint64_t in_cell = blended.changed & (kCellColumns << half);
        if (in_cell == 0) continue;
        note_change(x_at + __builtin_ctzll(in_cell),
                    x_at + 63 - __builtin_clzll(in_cell), y_at);
      }
    }
    return true;
  }

  // Waking.  A quiet place stays quiet while no pixel of its label box
  // changes: its label reads and writes nothing outside the box.  Only a
  // place whose label comes again can be met again, so only those have
  // slots.  While quiet, such a place is listed in every cell of kCell x
  // kCell pixels that its box meets.  After a label, or a shape coming into
  // reach, each cell with changes looks at its listed places only: those
  // whose box meets the cell's box of changes wake and leave the list, the
  // others stay.  A place that goes quiet again is listed anew in the cells
  // that looked at their list since it was listed last, so a cell lists a
  // place at most twice and keeps it once after a look.  Only quiet places
  // are ever looked at, and only in cells that changed.  The cell size:
  // bench rows complete-300, complete-600 and labels-20k-long-loops (label
  // phase) came out within a few per cent at 16 and 32 pixels and slower
  // at 8.
  static constexpr std::int32_t kCell = 32;
  static_assert(64 % kCell == 0);
  // The columns of a word's first cell.
  static constexpr std::uint64_t kCellColumns = ~std::uint64_t{0} >>
                                                (64 - kCell);
  using CellBox = LabelPlan::Box;
  // The cells across `pixels` pixels.
  [[nodiscard]] static std::int32_t cells_for(std::uint32_t pixels) {
    return (static_cast<std::int32_t>(pixels) + kCell - 1) / kCell;
  }
  std::vector<std::uint64_t> slot_listed;  // slot -> when listed, 0: never
  std::vector<std::vector<std::uint32_t>> cell_quiet;  // cell -> places
  std::vector<std::uint64_t> cell_emptied;  // cell -> when emptied, 0: never
  std::vector<CellBox> cell_changed;        // cell -> the box of its changes
  std::vector<std::uint32_t> changed_cells;
  std::vector<std::uint64_t> slot_seen;  // slot -> the clock of a pass
  std::uint64_t clock = 0;
  // Whether any place's label comes again.  Without, a quiet place is never
  // met again, so a changed pixel need wake nobody.
  [[nodiscard]] bool grid() const { return !cell_quiet.empty(); }

  void list_quiet(std::uint32_t place) {
    const std::uint32_t slot = plan.slot_of[place];
    if (slot == kNoNode) return;
    const std::uint64_t listed = slot_listed[slot];
    const CellBox& box = plan.slot_box[slot];
    if (box.x0 > box.x1 || box.y0 > box.y1) return;  // off the canvas
    for (std::int32_t cy = box.y0 / kCell; cy <= box.y1 / kCell; ++cy) {
      for (std::int32_t cx = box.x0 / kCell; cx <= box.x1 / kCell; ++cx) {
        const auto cell =
            static_cast<std::size_t>(cy * cells_for(canvas.width) + cx);
        if (listed == 0 || cell_emptied[cell] > listed) {
          cell_quiet[cell].push_back(place);
        }
      }
    }
    slot_listed[slot] = ++clock;
  }

  void wake(std::uint32_t place) {
    if (quiet[place]) {
      quiet[place] = 0;
      if (!retired(place)) {
        ++noisy;
        add_noisy(place);
      }
    }
  }

  // A changed pixel, or pixels x0..x1 of row y that come into reach, all
  // in one cell: the cell's box of changes grows to hold them.
  void note_change(std::int32_t x0, std::int32_t x1, std::int32_t y) {
    const auto cell = static_cast<std::size_t>(
        (y / kCell) * cells_for(canvas.width) + x0 / kCell);
    if (cell_quiet[cell].empty()) return;
    CellBox& box = cell_changed[cell];
    if (box.x0 > box.x1) {
      box = {x0, y, x1, y};
      changed_cells.push_back(static_cast<std::uint32_t>(cell));
    } else {
      box = {std::min(box.x0, x0), std::min(box.y0, y), std::max(box.x1, x1),
             std::max(box.y1, y)};
    }
  }

  // Wakes, in each cell with changes, the listed places whose box meets the
  // cell's box of changes; the others stay listed, once each.  Those woken
  // leave the list and are listed anew when they go quiet again.
  void wake_changed_cells() {
    for (const std::uint32_t cell : changed_cells) {
      const CellBox changed = std::exchange(cell_changed[cell], {1, 1, 0, 0});
      const std::uint64_t pass = ++clock;
      std::vector<std::uint32_t>& listed = cell_quiet[cell];
      std::size_t kept = 0;
      for (const std::uint32_t place : listed) {
        const std::uint32_t slot = plan.slot_of[place];
        if (!quiet[place] || slot_seen[slot] == pass) continue;
        slot_seen[slot] = pass;
        const CellBox& box = plan.slot_box[slot];
        if (box.x1 < changed.x0 || changed.x1 < box.x0 || box.y1 < changed.y0 ||
            changed.y1 < box.y0) {
          listed[kept++] = place;
        } else {
          wake(place);
        }
      }
      listed.resize(kept);
      cell_emptied[cell] = ++clock;
    }
    changed_cells.clear();
  }
};

}  // namespace

LabelPlan plan_labels(const ChartShapes& shapes, const DigitLayout& font,
                      std::uint32_t width, std::uint32_t rows) {
  LabelPlan plan;
  find_last_loops(shapes, plan);
  find_slots(shapes, font, width, rows, plan);
  // The list costs 4 bytes a path position: kept where the path is not
  // much longer than there are places, so that it adds at most 16 bytes a
  // place to the place's own tables (a memory rule, not a speed one).
  plan.noisy_list = !plan.slot_box.empty() && !shapes.good().empty() &&
                    shapes.good().path.size() <= 4 * shapes.positions().size();
  if (plan.noisy_list) find_place_positions(shapes, plan);
  return plan;
}

void paint_labels(Canvas& canvas, const DigitLayout& font,
                  const LabelPlan& plan, const std::vector<Visible>& visible,
                  const ChartShapes& shapes) {
  LabelPass labels(canvas, font, plan, visible, shapes);
  shapes.walk(Direction::kForward, labels, ChartPart::kMarkers);
}

}  // namespace graph_loops
