#include "fast_opaque_pass.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace graph_loops {

Canvas::Canvas(Surface& s, const PositionMap& positions, RowRange rows_wanted)
    : surface(s),
      width(s.width()),
      rows(covered_rows(s)),
      words((width + 63) / 64),
      window{std::clamp(rows_wanted.y0, 0, rows),
             std::clamp(rows_wanted.y1, 0, rows)},
      decided(width, rows),
      centre(to_pixel({kCircleCentreX, kCircleCentreY})),
      line_region(buffer_index(0, rows, words), 0),
      disc_region(buffer_index(0, rows, words), 0) {
  disc_spans({0, 0}, kMarkerRadius, unit_disc);
  for (const Span& span : unit_disc) {
    disc_top = std::min(disc_top, span.y);
    disc_bottom = std::max(disc_bottom, span.y);
  }
  add_line_region(add_disc_region(positions));
  decide_unreached();
}

std::int64_t Canvas::add_disc_region(const PositionMap& positions) {
  std::int64_t farthest2 = 0;
  std::vector<Span> spans;
  Pixel last{-1, -1};
  for (std::uint32_t p = 0; p < positions.size(); ++p) {
    const Pixel q = positions.pixel(p);
    farthest2 = std::max(farthest2, distance2(q));
    // Places next to each other on the circle often share a pixel: a disc
    // is added once for such a run (adding one twice changes nothing).  A
    // disc wholly outside the window adds nothing.
    if (q == last || outside_window(q.y + disc_top, q.y + disc_bottom)) {
      continue;
    }
    last = q;
    disc_at(q, spans);
    each_word(spans, [&](Coord y, Coord w, std::uint64_t bits) {
      disc_region[buffer_index(w, y, words)] |= bits;
    });
  }
  return farthest2;
}

void Canvas::add_line_region(std::int64_t farthest2) {
  // Every line's pixels lie within band_reach of its segment, and the
  // segment within `farthest` of the centre; loop bands are the widest.
  static_assert(kLoopWidth >= kLinkWidth);
  const auto farthest = static_cast<std::int64_t>(
      std::ceil(std::sqrt(static_cast<double>(farthest2))));
  const std::int64_t reach = farthest + band_reach(kLoopWidth);
  const std::int64_t reach2 = reach * reach;
  // Row by row: the pixels with dx^2 + dy^2 <= reach2.
  for (Coord y = window.y0; y < window.y1; ++y) {
    const std::int64_t dy = y - centre.y;
    const std::int64_t room = reach2 - dy * dy;
    if (room < 0) continue;
    // At most the reach: a place's distance from the centre and a line's.
    const auto half = static_cast<Coord>(floor_sqrt(room));
    const Span span{y, centre.x - half, centre.x + half + 1};
    each_word({&span, 1}, [&](Coord row, Coord w, std::uint64_t bits) {
      line_region[buffer_index(w, row, words)] |= bits;
    });
  }
}

void Canvas::decide_unreached() {
  // Pixels that no shape reaches, and those outside the window, count as
  // decided from the start.
  const std::uint64_t last_word = column_mask(0, (width - 1) % 64);
  for (Coord y = 0; y < rows; ++y) {
    const bool outside = y < window.y0 || y >= window.y1;
    for (Coord w = 0; w < words; ++w) {
      const std::size_t at = buffer_index(w, y, words);
      if (outside) {
        line_region[at] = 0;
        disc_region[at] = 0;
      }
      line_region_left += line_region[at] != 0;
      disc_region_left += disc_region[at] != 0;
      const std::uint64_t unreached =
          ~(line_region[at] | disc_region[at]) &
          (w + 1 == words ? last_word : ~std::uint64_t{0});
      if (unreached != 0) (void)decided.add(y, w, unreached);
    }
  }
}

void Canvas::disc_at(Pixel q, std::vector<Span>& out) const {
  out.resize(unit_disc.size());
  for (std::size_t k = 0; k < unit_disc.size(); ++k) {
    out[k] = {unit_disc[k].y + q.y, unit_disc[k].x_begin + q.x,
              unit_disc[k].x_end + q.x};
  }
}

bool Canvas::paint(const BandOutline& band, Rgb colour, OpaquePaint* kept) {
  bool painted = false;
  band.rows(band.top(), band.bottom(), [&](Coord y, Coord x0, Coord x1) {
    const Span run{y, x0, x1};
    painted |= paint({&run, 1}, colour, kept);
    return true;
  });
  return painted;
}

namespace {

// Takes the pixels `fresh` out of a region's word, counting the word off
// once none is left.
void leave_region(std::uint64_t& word, std::uint64_t fresh,
                  std::size_t& words_left) {
  if ((word & fresh) == 0) return;
  word &= ~fresh;
  words_left -= word == 0;
}

}  // namespace

bool Canvas::paint(std::span<const Span> spans, Rgb colour, OpaquePaint* kept) {
  bool painted = false;
  each_word(spans, [&](Coord y, Coord w, std::uint64_t bits) {
    const std::uint64_t fresh = decided.add(y, w, bits);
    if (fresh == 0) return;
    const std::size_t at = buffer_index(w, y, words);
    if (kept != nullptr) {
      kept->word.push_back(static_cast<std::uint32_t>(at));
      kept->bits.push_back(fresh);
    }
    leave_region(disc_region[at], fresh, disc_region_left);
    leave_region(line_region[at], fresh, line_region_left);
    painted = true;
    surface.fill_masked(y, w, fresh, colour);
  });
  return painted;
}

namespace {

// Pass 1, walked backward.  Stops as soon as everything before is hidden.
struct OpaquePass {
  Canvas& canvas;
  std::vector<bool> disc_hidden;     // centre pixel -> a disc there is
                                     // hidden
  std::vector<bool> segment_hidden;  // path position -> its segment is
  // Path positions whose segment some loop draws and that are not known
  // hidden; at 0 those segments are passed over loop by loop.
  std::size_t segments_open = 0;
  OpaquePaint painted;
  std::vector<Span> spans;
  std::vector<RowRange> open_rows;
  bool in_links = false;

  // Pointer jumping over path positions, so that a loop's hidden segments
  // and markers cost nothing: open_segment[p + 1] leads to the last
  // position up to p whose segment is open (0 for none), open_marker[p] to
  // the first position from p on whose disc is not known hidden (the path's
  // length for none).
  const ChartShapes& shapes;
  std::vector<std::uint32_t> open_segment;
  std::vector<std::uint32_t> open_marker;

  // Pass 1 walks backward only: the last open position up to p.
  std::size_t segment_from(std::size_t p,
                           [[maybe_unused]] Direction direction) {
    assert(direction == Direction::kBackward);
    const std::uint32_t r =
        find_root(open_segment, static_cast<std::uint32_t>(p + 1));
    return r == 0 ? kNoPosition : r - 1;
  }

  std::size_t marker_from(std::size_t p) {
    const auto n = static_cast<std::uint32_t>(open_marker.size() - 1);
    for (std::uint32_t q =
             find_root(open_marker, static_cast<std::uint32_t>(p));
         ; q = find_root(open_marker, q + 1)) {
      if (q >= n) return n;
      const std::uint32_t place = shapes.path_place(q);
      if (place != kNoNode) {
        const Pixel c = shapes.positions().pixel(place);
        if (!disc_hidden[buffer_index(c.x, c.y, canvas.width)]) {
          return q;
        }
      }
      open_marker[q] = q + 1;  // hidden for good
    }
  }

  OpaquePass(Canvas& c, const ChartShapes& chart_shapes)
      : canvas(c),
        disc_hidden(buffer_index(0, c.rows, c.width), false),
        shapes(chart_shapes) {
    reserve_painted();
    const GoodLoops& good = shapes.good();
    if (good.empty()) return;
    segment_hidden.assign(good.path.size(), true);
    // The positions that some loop joins to the next one: counted over the
    // runs without walking them.
    std::vector<std::int32_t> starts(good.path.size() + 1, 0);
    for (const LoopView& loop : good.loops) {
      ++starts[loop.start];
      --starts[loop.start + loop.run - 1];
    }
    std::int32_t open = 0;
    const std::size_t n = good.path.size();
    open_segment.resize(n + 1);
    open_segment[0] = 0;
    open_marker.resize(n + 1);
    for (std::size_t p = 0; p < n; ++p) {
      open += starts[p];
      if (open > 0) {
        segment_hidden[p] = false;
        ++segments_open;
      }
      open_segment[p + 1] =
          static_cast<std::uint32_t>(segment_hidden[p] ? p : p + 1);
      open_marker[p] = static_cast<std::uint32_t>(p);
    }
    open_marker[n] = static_cast<std::uint32_t>(n);
  }

  // Room for the words the visible shapes paint without growing, which
  // would copy them and touch fresh pages twice; pages not written are
  // never touched.  A crowded picture paints some 5 entries for each word
  // of the canvas (labels-20k-long-loops: 50,704 for 828 rows of 13 words,
  // complete-600 102,301), so 8 leave room.
  void reserve_painted() {
    constexpr std::size_t kEntriesPerWord = 8;
    const std::size_t room =
        buffer_index(0, std::max(canvas.window.y1 - canvas.window.y0, 0),
                     canvas.words) *
        kEntriesPerWord;
    painted.word.reserve(room);
    painted.bits.reserve(room);
  }

  // The shapes of the markers and loops keep the words they paint.
  [[nodiscard]] OpaquePaint* kept() { return in_links ? nullptr : &painted; }

  [[nodiscard]] bool all_hidden() const {
    return canvas.line_region_left == 0 && canvas.disc_region_left == 0;
  }

  void enter(ChartPart part) { in_links = part == ChartPart::kLinks; }

  LoopWants loop(std::size_t, const LoopView&) {
    if (all_hidden()) return LoopWants::stop_walk();
    LoopWants wanted;
    wanted.closing = canvas.line_region_left != 0;
    wanted.segments = wanted.closing && segments_open != 0;
    wanted.markers = canvas.disc_region_left != 0;
    return wanted;
  }

  void hide_segment(std::uint32_t p) {
    if (p != kNoNode && !segment_hidden[p]) {
      segment_hidden[p] = true;
      open_segment[p + 1] = p;
      --segments_open;
    }
  }

  bool line(const LineShape& line) {
    if (canvas.line_region_left == 0) return !all_hidden();
    if (line.segment != kNoNode && segment_hidden[line.segment]) return true;
    // The band's pixels lie within half its width of the segment, plus the
    // rounding of its corners and the half pixel to their centres.  Both
    // ends of every line are places whose discs come later, so they
    // are decided by now: the band's pixels near its ends are.  The runs
    // answer for most of the rest of a hidden line; the rows they cannot
    // vouch for are looked at pixel by pixel.
    const Coord reach = band_reach(line.width);
    // Its rows, with a row to spare for the rounding at either end.
    if (canvas.outside_window(std::min(line.a.y, line.b.y) - reach - 1,
                              std::max(line.a.y, line.b.y) + reach + 1)) {
      hide_segment(line.segment);
      return true;
    }
    if (canvas.decided.hides_line(line.a, line.b, reach, kMarkerRadius - reach,
                                  open_rows)) {
      hide_segment(line.segment);
      return true;
    }
    const BandOutline band(line.a, line.b, line.width);
    if (std::all_of(
            open_rows.begin(), open_rows.end(), [&](const RowRange& rows) {
              return canvas.decided.rows_decided(band, rows.y0, rows.y1);
            })) {
      hide_segment(line.segment);
      return true;
    }
    const auto first = static_cast<std::uint32_t>(painted.word.size());
    if (canvas.paint(band, line.colour, kept()) && !in_links) {
      painted.visible.push_back(
          {line.key, first, static_cast<std::uint32_t>(painted.word.size())});
    }
    // Every pixel of the band is decided now, so every earlier copy of a
    // loop segment is hidden, whether this one painted or not.
    hide_segment(line.segment);
    return true;
  }

  bool marker(const MarkerShape& marker) {
    if (canvas.disc_region_left == 0) return !all_hidden();
    // The same disc is hidden wherever it comes earlier: one bit per centre.
    const std::size_t at =
        buffer_index(marker.centre.x, marker.centre.y, canvas.width);
    if (disc_hidden[at]) return true;
    if (canvas.outside_window(marker.centre.y + canvas.disc_top,
                              marker.centre.y + canvas.disc_bottom)) {
      disc_hidden[at] = true;
      return true;
    }
    canvas.disc_at(marker.centre, spans);
    const auto first = static_cast<std::uint32_t>(painted.word.size());
    if (canvas.paint(spans, marker.disc_colour, kept()) && !in_links) {
      painted.visible.push_back(
          {marker.key, first, static_cast<std::uint32_t>(painted.word.size())});
    }
    // Every pixel of the disc is decided now, so every earlier disc at
    // this centre is hidden, whether this one painted or not.
    disc_hidden[at] = true;
    return true;
  }
};

}  // namespace

OpaquePaint paint_opaque(Canvas& canvas, const ChartShapes& shapes) {
  OpaquePass opaque(canvas, shapes);
  shapes.walk(Direction::kBackward, opaque);
  return std::move(opaque.painted);
}

}  // namespace graph_loops
