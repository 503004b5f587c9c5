#include "fast_opaque_pass.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace graph_loops {

namespace {

// Pass 1, walked backward.  Stops as soon as everything before is hidden.
// A loop segment is open while some loop draws it and no copy of it has
// been painted or found hidden yet.
//
// Invariants, at every shape of the walk:
//  1. segments_open_ counts the path positions whose segment is open.
//  2. Following open_segment_ from p + 1 (pointer jumping) leads to one past
//     the last open position up to p, or to 0 for none; following
//     open_marker_ from p leads to a position at or before the first one
//     from p on whose disc is not known hidden (the path's length for
//     none), never past it.
//  3. A disc whose centre is marked hidden, or a segment not open, has
//     every pixel in the window decided: a copy of it painted there, or
//     was found hidden, later in the order.
class OpaquePass {
 public:
  OpaquePass(Canvas& c, const ChartShapes& chart_shapes,
             const NodeRuns& markers);

  // The walk's visitor (chart.hpp).
  void enter(ChartPart part) { in_links_ = part == ChartPart::kLinks; }
  LoopWants loop(std::size_t, const LoopView&);
  std::size_t segment_from(std::size_t p, Direction direction);
  std::size_t marker_from(std::size_t p);
  // A marker whose disc is outside the window paints nothing there.
  std::size_t node_from(std::size_t v, Direction direction) const {
    return markers_.from(v, direction);
  }
  bool line(const LineShape& line);
  bool marker(const MarkerShape& marker);

  // What the pass painted, once the walk is done.
  [[nodiscard]] OpaquePaint take_painted() {
    assert(segments_hold());
    assert(canvas_.invariants_hold());
    return std::move(painted_);
  }

 private:
  void reserve_painted();
  // The shapes of the markers and loops keep the words they paint.
  [[nodiscard]] OpaquePaint* kept() { return in_links_ ? nullptr : &painted_; }
  void hide_segment(std::uint32_t p);
  // Invariants 1 and 2 of the segments, counted afresh (for assert).
  [[nodiscard, maybe_unused]] bool segments_hold();

  Canvas& canvas_;
  const ChartShapes& shapes_;
  const NodeRuns& markers_;           // those whose disc may reach the window
  std::vector<bool> disc_hidden_;     // centre pixel -> a disc there is
                                      // hidden
  std::vector<bool> segment_hidden_;  // path position -> not open
  // At 0 the segments up to the closing ones are passed over loop by loop.
  std::size_t segments_open_ = 0;
  OpaquePaint painted_;
  std::vector<Span> spans_;
  std::vector<RowRange> open_rows_;
  bool in_links_ = false;
  // Pointer jumping over path positions, so that a loop's hidden segments
  // and markers cost nothing (invariant 2).
  std::vector<std::uint32_t> open_segment_;
  std::vector<std::uint32_t> open_marker_;
};

// The visitor's steps are inline, as they would be in the class, so that
// the walk's shapes need not be made whole for a call (nodes-1m: the
// markers' pass cost 2.6 times the instructions out of line).
//
// Pass 1 walks backward only: the last open position up to p.
inline std::size_t OpaquePass::segment_from(
    std::size_t p, [[maybe_unused]] Direction direction) {
  assert(direction == Direction::kBackward);
  const std::uint32_t r =
      find_root(open_segment_, static_cast<std::uint32_t>(p + 1));
  return r == 0 ? kNoPosition : r - 1;
}

inline std::size_t OpaquePass::marker_from(std::size_t p) {
  const auto n = static_cast<std::uint32_t>(open_marker_.size() - 1);
  for (std::uint32_t q = find_root(open_marker_, static_cast<std::uint32_t>(p));
       ; q = find_root(open_marker_, q + 1)) {
    if (q >= n) return n;
    const std::uint32_t place = shapes_.path_place(q);
    if (place != kNoNode) {
      const Pixel c = shapes_.positions().pixel(place);
      if (!disc_hidden_[buffer_index(c.x, c.y, canvas_.width())]) {
        return q;
      }
    }
    open_marker_[q] = q + 1;  // hidden for good
  }
}

OpaquePass::OpaquePass(Canvas& c, const ChartShapes& chart_shapes,
                       const NodeRuns& markers)
    : canvas_(c),
      shapes_(chart_shapes),
      markers_(markers),
      disc_hidden_(buffer_index(0, c.rows(), c.width()), false) {
  reserve_painted();
  const GoodLoops& good = shapes_.good();
  if (good.empty()) return;
  segment_hidden_.assign(good.path.size(), true);
  // The positions that some loop joins to the next one: counted over the
  // runs without walking them.
  std::vector<std::int32_t> starts(good.path.size() + 1, 0);
  for (const LoopView& loop : good.loops) {
    ++starts[loop.start];
    --starts[loop.start + loop.run - 1];
  }
  std::int32_t open = 0;
  const std::size_t n = good.path.size();
  open_segment_.resize(n + 1);
  open_segment_[0] = 0;
  open_marker_.resize(n + 1);
  for (std::size_t p = 0; p < n; ++p) {
    open += starts[p];
    if (open > 0) {
      segment_hidden_[p] = false;
      ++segments_open_;
    }
    open_segment_[p + 1] =
        static_cast<std::uint32_t>(segment_hidden_[p] ? p : p + 1);
    open_marker_[p] = static_cast<std::uint32_t>(p);
  }
  open_marker_[n] = static_cast<std::uint32_t>(n);
  assert(segments_hold());
}

// Room for the words the visible shapes paint without growing, which
// would copy them and touch fresh pages twice; pages not written are
// never touched.  A crowded picture paints some 5 entries for each word
// of the canvas (labels-20k-long-loops: 50,704 for 828 rows of 13 words,
// complete-600 102,301), so 8 leave room.
void OpaquePass::reserve_painted() {
  constexpr std::size_t kEntriesPerWord = 8;
  const RowRange window = canvas_.window();
  const std::size_t room =
      buffer_index(0, std::max(window.y1 - window.y0, 0), canvas_.words()) *
      kEntriesPerWord;
  painted_.word.reserve(room);
  painted_.bits.reserve(room);
}

bool OpaquePass::segments_hold() {
  std::size_t open = 0;
  std::uint32_t last_open = 0;  // one past the last open position so far
  for (std::size_t p = 0; p < segment_hidden_.size(); ++p) {
    if (!segment_hidden_[p]) {
      ++open;
      last_open = static_cast<std::uint32_t>(p + 1);
    }
    if (find_root(open_segment_, static_cast<std::uint32_t>(p + 1)) !=
        last_open) {
      return false;
    }
  }
  return open == segments_open_;
}

inline LoopWants OpaquePass::loop(std::size_t, const LoopView&) {
  if (canvas_.all_hidden()) return LoopWants::stop_walk();
  LoopWants wanted;
  wanted.closing = canvas_.line_region_left() != 0;
  wanted.segments = wanted.closing && segments_open_ != 0;
  wanted.markers = canvas_.disc_region_left() != 0;
  return wanted;
}

inline void OpaquePass::hide_segment(std::uint32_t p) {
  if (p != kNoNode && !segment_hidden_[p]) {
    segment_hidden_[p] = true;
    open_segment_[p + 1] = p;
    assert(segments_open_ > 0);
    --segments_open_;
  }
}

inline bool OpaquePass::line(const LineShape& line) {
  if (canvas_.line_region_left() == 0) return !canvas_.all_hidden();
  if (line.segment != kNoNode && segment_hidden_[line.segment]) return true;
  // The band's pixels lie within half its width of the segment, plus the
  // rounding of its corners and the half pixel to their centres.  Both
  // ends of every line are places whose discs come later, so they
  // are decided by now: the band's pixels near its ends are.  The runs
  // answer for most of the rest of a hidden line; the rows they cannot
  // vouch for are looked at pixel by pixel.
  const Coord reach = band_reach(line.width);
  // Its rows, with a row to spare for the rounding at either end.
  if (canvas_.outside_window(std::min(line.a.y, line.b.y) - reach - 1,
                             std::max(line.a.y, line.b.y) + reach + 1)) {
    hide_segment(line.segment);
    return true;
  }
  if (canvas_.hides_line(line.a, line.b, reach, kMarkerRadius - reach,
                         open_rows_)) {
    hide_segment(line.segment);
    return true;
  }
  const BandOutline band(line.a, line.b, line.width);
  if (std::all_of(
          open_rows_.begin(), open_rows_.end(), [&](const RowRange& rows) {
            return canvas_.decided().rows_decided(band, rows.y0, rows.y1);
          })) {
    hide_segment(line.segment);
    return true;
  }
  const auto first = static_cast<std::uint32_t>(painted_.word.size());
  if (canvas_.paint(band, line.colour, kept()) && !in_links_) {
    painted_.visible.push_back(
        {line.key, first, static_cast<std::uint32_t>(painted_.word.size())});
  }
  // Every pixel of the band is decided now, so every earlier copy of a
  // loop segment is hidden, whether this one painted or not.
  hide_segment(line.segment);
  return true;
}

inline bool OpaquePass::marker(const MarkerShape& marker) {
  if (canvas_.disc_region_left() == 0) return !canvas_.all_hidden();
  // The same disc is hidden wherever it comes earlier: one bit per centre.
  const std::size_t at =
      buffer_index(marker.centre.x, marker.centre.y, canvas_.width());
  if (disc_hidden_[at]) return true;
  if (canvas_.outside_window(marker.centre.y + canvas_.disc_top(),
                             marker.centre.y + canvas_.disc_bottom())) {
    disc_hidden_[at] = true;
    return true;
  }
  canvas_.disc_at(marker.centre, spans_);
  const auto first = static_cast<std::uint32_t>(painted_.word.size());
  if (canvas_.paint(spans_, marker.disc_colour, kept()) && !in_links_) {
    painted_.visible.push_back(
        {marker.key, first, static_cast<std::uint32_t>(painted_.word.size())});
  }
  // Every pixel of the disc is decided now, so every earlier disc at
  // this centre is hidden, whether this one painted or not.
  disc_hidden_[at] = true;
  return true;
}

}  // namespace

OpaquePaint paint_opaque(Canvas& canvas, const ChartShapes& shapes,
                         const NodeRuns& markers) {
  OpaquePass opaque(canvas, shapes, markers);
  shapes.walk(Direction::kBackward, opaque);
  return opaque.take_painted();
}

}  // namespace graph_loops
