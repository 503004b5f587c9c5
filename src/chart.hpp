// The chart: the picture's colours, sizes and layout, the shapes of the
// chart (link lines, node markers, good loops) and the one walk that gives
// them in painting order.  Every painter is a visitor of that walk; the
// facts of the order that a painter may rely on stand beside it.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "big_memory.hpp"
#include "fonts.hpp"
#include "graph_input.hpp"
#include "id_index.hpp"
#include "loop_types.hpp"
#include "surface.hpp"

namespace graph_loops {

inline constexpr Rgb kBackgroundColour{38, 38, 36};
inline constexpr Rgb kTextColour{250, 249, 245};
inline constexpr Rgb kNodeColour{72, 72, 68};
inline constexpr Rgb kLoopColour{217, 119, 87};

// The picture: 800 pixels wide, the chart area its top 800 rows, then the
// text band of kBandBaseHeight rows and kBandLineHeight more per line.
inline constexpr Coord kPictureWidth = 800;
inline constexpr Coord kChartHeight = 800;
inline constexpr Coord kBandBaseHeight = 100;
inline constexpr Coord kBandLineHeight = 40;
// The anchor of the band's first line; each next one kBandLineHeight lower.
inline constexpr Coord kBandLeft = 20;
inline constexpr Coord kBandFirstRow = 830;

// The plotting square: the chart area less a margin of 10 pixels, so the
// pixels kPlotLow..kPlotHigh both ways; chart units 0..800 map onto
// kPlotLow..kPlotLast (to_pixel), and every point is held in the square.
inline constexpr Coord kPlotLow = 10;
inline constexpr Coord kPlotLast = 789;
inline constexpr Coord kPlotHigh = 790;
inline constexpr double kChartUnits = 800.0;

// The nodes' circle, in chart units.
inline constexpr double kCircleCentreX = 400.0;
inline constexpr double kCircleCentreY = 400.0;
inline constexpr double kCircleRadius = 300.0;

inline constexpr Coord kLinkWidth = 4;
inline constexpr Coord kLoopWidth = 5;
inline constexpr Coord kMarkerRadius = 30;
inline constexpr FontSpec kBandFont{30, false};
inline constexpr FontSpec kLabelFont{40, true};

// A point of the chart: x and y from 0 to 800, y upwards.
struct ChartPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

inline constexpr std::uint32_t kNoNode = 0xffffffffu;

// The pixels of nodes evenly spaced on the circle, n of them counter-
// clockwise from (700, 400): node i at the angle 2 pi i / n, its point
// (400 + 300 cos, 400 + 300 sin) in chart units, to_pixel of that point;
// the same pixels as a sine and cosine per node give, with one of each per
// kStride nodes (how, in chart.cpp).
class CirclePixels {
 public:
  static constexpr std::size_t kStride = 512;
  // How far the cosine and sine worked out from a table may lie from the
  // ones of the node's own angle: some hundred times what they can; and
  // how far from a whole number the value to be rounded must lie for the
  // pixel to be the same as the node's own angle gives (chart.cpp).
  static constexpr double kSlack = 1e-12;
  static constexpr double kMargin = 1e-9;

  explicit CirclePixels(std::size_t n);
  // The pixels of the nodes from `from` on into `out`, one each; they
  // must be nodes of the n.
  void fill(std::size_t from, std::span<Pixel> out) const;

 private:
  std::size_t n_;
  std::vector<double> cos_;  // per step j < kStride, of j's angle
  std::vector<double> sin_;
};

// Node id -> its point; where ids repeat, the last node's point.  The nodes
// stand evenly spaced on a circle of radius 300 around (400, 400),
// counter-clockwise from (700, 400); every node counts towards the spacing.
//
// Each distinct id is a place, numbered from 0 in order of first
// appearance, which holds the id's last node and that node's pixel.  An
// open-addressing table finds an id's place; every node knows its place.
// So an id costs a few bytes, and the NodeList must outlive the map.  Where
// node v has id lowest + v for every v, as in files numbered line by line,
// place v is node v and the id is its own index: neither table is made.
class PositionMap {
 public:
  // From this many nodes on, the pixels are worked out on two threads:
  // starting and joining one takes 50 to 90 us here, a node's pixel some
  // 35 ns (20,000 nodes: 1.64 ms for the map, 1.36 with the pixels split).
  static constexpr std::size_t kSplitPixels = 16384;
  // The index has room for this many places from the start, so that most
  // graphs never grow it; a file of one id repeated gets no more than
  // 256 KiB for it.
  static constexpr std::size_t kReservedPlaces = 32768;

  // Whether the pixels may be split over two threads from kSplitPixels
  // nodes on; kOneThread while another thread has the other core.
  enum Threads { kSplitWhenBig, kOneThread };

  PositionMap() = default;
  explicit PositionMap(const NodeList& nodes, Threads threads = kSplitWhenBig);
  // The index reads ids through the map itself, so the map stays where it
  // was made.
  PositionMap(const PositionMap&) = delete;
  PositionMap& operator=(const PositionMap&) = delete;

  // The number of distinct ids, which is the number of places.
  [[nodiscard]] std::size_t size() const { return places_.size(); }
  [[nodiscard]] bool empty() const { return places_.empty(); }
  // The id's place, or kNoNode.
  [[nodiscard]] std::uint32_t place(Id id) const;
  // The place of node v's id.
  [[nodiscard]] std::uint32_t place_of_node(std::size_t v) const {
    return in_a_row_ ? static_cast<std::uint32_t>(v) : place_of_[v];
  }
  // The pixel of a place: to_pixel of its point.
  [[nodiscard]] Pixel pixel(std::uint32_t place) const {
    return {places_[place].x, places_[place].y};
  }
  // The last node with the place's id.
  [[nodiscard]] std::uint32_t node_of_place(std::uint32_t place) const {
    return places_[place].node;
  }
  // Whether these are the places of `nodes`.
  [[nodiscard]] bool of(const NodeList& nodes) const {
    return nodes_ == &nodes;
  }
  // The greatest squared distance of a place's pixel from the circle's
  // centre pixel (0 for none).
  [[nodiscard]] std::int64_t farthest2() const { return farthest2_; }
  // The places' pixels in order, each run of places at one pixel once, as
  // long as there are no more than kListedPixels such runs (places next to
  // each other on the circle share pixels: a circle of 300 has some 3,800
  // pixel steps); nullopt where there are more.
  static constexpr std::size_t kListedPixels = 16384;
  [[nodiscard]] std::optional<std::span<const Pixel>> pixel_runs() const {
    if (!runs_listed_) return std::nullopt;
    return std::span<const Pixel>(pixel_runs_);
  }

 private:
  struct Place {
    std::uint32_t node;  // the last node with the id
    std::int16_t x;
    std::int16_t y;
  };
  // A place's id, from its node.
  struct IdOfPlace {
    const PositionMap* map;
    Id operator()(std::uint32_t p) const {
      return map->nodes_->id(map->places_[p].node);
    }
  };

  // Whether node v has id lowest + v for every v.
  [[nodiscard]] static bool ids_in_a_row(const NodeList& nodes);
  // farthest2_ and the pixel runs, from the places made.
  void summarise_pixels();

  const NodeList* nodes_ = nullptr;
  // Ids in a row (ids_in_a_row): place v is node v, with id lowest_ + v,
  // and place_of_ and index_ stay empty.
  bool in_a_row_ = false;
  Id lowest_ = 0;
  BigVector<Place> places_;
  std::int64_t farthest2_ = 0;
  bool runs_listed_ = true;
  std::vector<Pixel> pixel_runs_;
  BigVector<std::uint32_t> place_of_;  // node -> its place
  IdIndex<IdOfPlace> index_{IdOfPlace{this}};
};

// Chart units to the pixel of the plotting square (10..790 both ways, y
// flipped), each coordinate rounded as p0 + floor(t*d + 0.001) for a rising
// axis and p0 + ceil(t*d - 0.001) for a falling one, then held inside the
// square.
[[nodiscard]] Pixel to_pixel(ChartPoint point);

// Where a marker's label stands: its top-left corner, 10 pixels left of and
// above the marker's pixel q.
[[nodiscard]] inline Pixel label_anchor(Pixel q) {
  return {q.x - 10, q.y - 10};
}

// The surface and the text painter that the layers draw with.
struct Chart {
  Surface& surface;
  TextPainter& text;
};

enum class ChartPart { kLinks, kMarkers, kLoops };

// Where a shape stands in the painting order; keys compare as the shapes
// come.  `outer` is the node (links, markers) or the loop; `inner` the link,
// or within a loop the segment k (0 .. run - 1, the last one closing) and
// then the marker of node v, run + v.
struct ShapeKey {
  ChartPart part = ChartPart::kLinks;
  std::uint32_t outer = 0;
  std::uint64_t inner = 0;

  friend auto operator<=>(const ShapeKey&, const ShapeKey&) = default;
};

// One straight line of the chart in pixels: a link or a loop segment.
// `segment` is the path position p of a loop segment from entry p to entry
// p + 1, or kNoNode for a link or a loop's closing segment.
struct LineShape {
  Pixel a;
  Pixel b;
  Coord width = 0;
  Rgb colour;
  std::uint32_t segment = kNoNode;
  ShapeKey key;
};

// One node marker: its disc and then its label.  `place` is its id's place
// in the PositionMap, `node` the node it is drawn for.
struct MarkerShape {
  Pixel centre;
  Id id = 0;
  Rgb disc_colour;
  std::uint32_t place = kNoNode;
  std::uint32_t node = kNoNode;
  ShapeKey key;
};

// What a visitor wants of one good loop (ChartVisitor::loop): its segments
// up to the closing one, the closing segment, its markers; or that the walk
// stop.
struct LoopWants {
  bool segments = false;
  bool closing = false;
  bool markers = false;
  bool stop = false;

  [[nodiscard]] static constexpr LoopWants whole() {
    return {true, true, true, false};
  }
  [[nodiscard]] static constexpr LoopWants stop_walk() {
    return {false, false, false, true};
  }
};

inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
enum class Direction { kForward, kBackward };

// The indices [0, n) in the order of a walk: ascending forward, descending
// backward.  The one place where a walk's direction turns into indices.
class WalkOrder {
 public:
  WalkOrder(std::size_t n, Direction direction)
      : n_(n), backward_(direction == Direction::kBackward) {}

  class Iterator {
   public:
    Iterator(std::size_t i, const WalkOrder& order) : i_(i), order_(&order) {}
    [[nodiscard]] std::size_t operator*() const {
      return order_->backward_ ? order_->n_ - 1 - i_ : i_;
    }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    [[nodiscard]] bool operator==(const Iterator& other) const {
      return i_ == other.i_;
    }

   private:
    std::size_t i_;
    const WalkOrder* order_;
  };
  [[nodiscard]] Iterator begin() const { return {0, *this}; }
  [[nodiscard]] Iterator end() const { return {n_, *this}; }

  // The path positions [lo, hi] in this order, for a walk that jumps over
  // positions: where it starts, and the position after p (kNoPosition past
  // the end).
  [[nodiscard]] std::size_t first_of(std::size_t lo, std::size_t hi) const {
    return backward_ ? hi : lo;
  }
  [[nodiscard]] std::size_t after(std::size_t p, std::size_t lo,
                                  std::size_t hi) const {
    if (backward_) return p == lo ? kNoPosition : p - 1;
    return p == hi ? kNoPosition : p + 1;
  }

 private:
  std::size_t n_;
  bool backward_;
};

// The chart's shapes in painting order, bottom to top:
//   kLinks    every link line, node by node in NodeList order, each node's
//             links in the order written (both ends need a place);
//   kMarkers  every node's marker in NodeList order;
//   kLoops    per good loop in order, its segments from entry 0 to the
//             closing entry, then the markers of the nodes whose id is on
//             the loop, in NodeList order.
// The links and markers come only when there are nodes.  This walk is the
// one definition of that order: every painter is a ChartVisitor of it.
// Backward walks the same shapes from the last to the first.
//
// Facts of this order that painters may rely on (the fast painter does):
//  1. Every link line comes before every label and every loop shape: the
//     links are the first part.
//  2. Both ends of every line are places whose discs (radius kMarkerRadius)
//     come later: a link joins two nodes' places, whose markers are all in
//     kMarkers; a loop segment joins two places of its loop, whose markers
//     end that loop.
//  3. Every label repeats its place's own label: a marker draws its node's
//     id at the place of that id, in kMarkers and in kLoops alike.
//  4. ShapeKey orders the shapes as they come: by part, then outer (node or
//     loop), then inner (link k; in a loop its segments 0 .. run - 1, then
//     run + v for the marker of node v).
// A visitor of the walk: enter(part) as each part starts; line() and
// marker() for each shape, false to stop the walk; loop(l, loop) before
// each good loop, for which of its shapes it wants (or to stop).  Within a
// loop, a visitor may pass over segments and markers it knows to be of no
// use to it: segment_from(p, direction) gives the first path position from
// p on (backward: the last up to p; kNoPosition for none) whose segment it
// wants, marker_from(p) the first position from p on whose id's markers it
// wants (one past the path for none).  Of the markers of kMarkers likewise,
// node_from(v, direction) gives the first node from v on (backward: the
// last up to v; kNoPosition for none) whose marker it wants.
template <class V>
concept ChartVisitor = requires(V& visit, ChartPart part, const LineShape& line,
                                const MarkerShape& marker, std::size_t index,
                                const LoopView& loop, Direction direction) {
  visit.enter(part);
  { visit.line(line) } -> std::same_as<bool>;
  { visit.marker(marker) } -> std::same_as<bool>;
  { visit.loop(index, loop) } -> std::same_as<LoopWants>;
  { visit.segment_from(index, direction) } -> std::same_as<std::size_t>;
  { visit.marker_from(index) } -> std::same_as<std::size_t>;
  { visit.node_from(index, direction) } -> std::same_as<std::size_t>;
};

class ChartShapes {
 public:
  ChartShapes(const NodeList& nodes, const GoodLoops& good,
              const PositionMap& positions);

  [[nodiscard]] const NodeList& nodes() const { return nodes_; }
  [[nodiscard]] const GoodLoops& good() const { return good_; }
  [[nodiscard]] const PositionMap& positions() const { return positions_; }
  [[nodiscard]] bool has_nodes() const {
    return !nodes_.empty() && !positions_.empty();
  }
  // With good loops: the place of path position p's id, or kNoNode.
  [[nodiscard]] std::uint32_t path_place(std::size_t p) const {
    return path_place_[p];
  }

  // Walks the parts from `first` on (forward) or all of them (backward);
  // false when the visitor stopped it.
  template <ChartVisitor Visitor>
  bool walk(Direction direction, Visitor& visit,
            ChartPart first = ChartPart::kLinks) const {
    for (const std::size_t part : WalkOrder(3, direction)) {
      if (part < static_cast<std::size_t>(first)) continue;
      if (!walk_part(static_cast<ChartPart>(part), direction, visit)) {
        return false;
      }
    }
    return true;
  }

  // One part of the walk; false when the visitor stopped it.
  template <ChartVisitor Visitor>
  bool walk_part(ChartPart part, Direction direction, Visitor& visit) const {
    switch (part) {
      case ChartPart::kLinks:
        return walk_links(direction, visit);
      case ChartPart::kMarkers:
        return walk_markers(direction, visit);
      case ChartPart::kLoops:
        return walk_loops(direction, visit);
    }
    return true;
  }

 private:
  // What one walk of the loops keeps as it goes, so that walks can run side
  // by side on other threads: per place the stamp of the last loop that
  // listed it (made on the first loop), and the loop's nodes.
  struct LoopScratch {
    BigVector<std::uint32_t> seen;
    std::uint32_t stamp = 0;
    std::vector<std::uint32_t> on_loop;
  };

  template <ChartVisitor Visitor>
  bool walk_links(Direction direction, Visitor& visit) const;
  template <ChartVisitor Visitor>
  bool walk_markers(Direction direction, Visitor& visit) const;
  template <ChartVisitor Visitor>
  bool walk_loops(Direction direction, Visitor& visit) const;
  // One loop's parts: its segments up to the closing one, the closing
  // segment, its markers.
  template <ChartVisitor Visitor>
  bool walk_segments(std::size_t l, Direction direction, Visitor& visit) const;
  template <ChartVisitor Visitor>
  bool walk_segment(std::size_t l, std::size_t k, Visitor& visit) const;
  template <ChartVisitor Visitor>
  bool walk_loop_markers(std::size_t l, Direction direction,
                         LoopScratch& scratch, Visitor& visit) const;

  // The nodes whose id is on the loop, in NodeList order, into
  // scratch.on_loop; only those of the positions that next(p) (the first
  // wanted position from p on) gives.
  template <class Next>
  void loop_nodes(const LoopView& loop, LoopScratch& scratch, Next next) const;

  const NodeList& nodes_;
  const GoodLoops& good_;
  const PositionMap& positions_;
  // With good loops only: per path position its id's place, and the nodes
  // of each place as a chain in NodeList order.
  BigVector<std::uint32_t> path_place_;
  BigVector<std::uint32_t> first_node_;  // place -> its first node
  BigVector<std::uint32_t> next_twin_;   // node -> next with its id
};

template <class Next>
void ChartShapes::loop_nodes(const LoopView& loop, LoopScratch& scratch,
                             Next next) const {
  std::vector<std::uint32_t>& out = scratch.on_loop;
  out.clear();
  if (scratch.seen.empty()) scratch.seen.assign(positions_.size(), 0);
  if (++scratch.stamp == 0) {
    std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
    scratch.stamp = 1;
  }
  bool in_order = true;
  const std::size_t end = loop.start + loop.run;
  for (std::size_t p = next(loop.start); p < end; p = next(p + 1)) {
    const std::uint32_t at = path_place_[p];
    if (at == kNoNode || scratch.seen[at] == scratch.stamp) continue;
    scratch.seen[at] = scratch.stamp;
    const std::size_t first = out.size();
    for (std::uint32_t v = first_node_[at]; v != kNoNode; v = next_twin_[v]) {
      out.push_back(v);
    }
    if (first > 0 && out[first - 1] > out[first]) in_order = false;
  }
  if (!in_order) std::sort(out.begin(), out.end());
}

template <ChartVisitor Visitor>
bool ChartShapes::walk_links(Direction direction, Visitor& visit) const {
  if (!has_nodes()) return true;
  visit.enter(ChartPart::kLinks);
  for (const std::size_t v : WalkOrder(nodes_.size(), direction)) {
    const Pixel a = positions_.pixel(positions_.place_of_node(v));
    const LinkRange links = nodes_.links(v);
    for (const std::size_t k : WalkOrder(links.size(), direction)) {
      const std::uint32_t to = positions_.place(links[k]);
      if (to == kNoNode) continue;
      if (!visit.line({a,
                       positions_.pixel(to),
                       kLinkWidth,
                       kNodeColour,
                       kNoNode,
                       {ChartPart::kLinks, static_cast<std::uint32_t>(v),
                        static_cast<std::uint32_t>(k)}})) {
        return false;
      }
    }
  }
  return true;
}

template <ChartVisitor Visitor>
bool ChartShapes::walk_markers(Direction direction, Visitor& visit) const {
  if (!has_nodes()) return true;
  visit.enter(ChartPart::kMarkers);
  const std::size_t last = nodes_.size() - 1;
  const WalkOrder order(0, direction);
  for (std::size_t i = visit.node_from(order.first_of(0, last), direction);
       i != kNoPosition && i <= last;) {
    const auto v = static_cast<std::uint32_t>(i);
    const std::uint32_t at = positions_.place_of_node(v);
    if (!visit.marker({positions_.pixel(at),
                       nodes_.id(v),
                       kNodeColour,
                       at,
                       v,
                       {ChartPart::kMarkers, v, 0}})) {
      return false;
    }
    i = order.after(i, 0, last);
    if (i != kNoPosition) i = visit.node_from(i, direction);
  }
  return true;
}

template <ChartVisitor Visitor>
bool ChartShapes::walk_loops(Direction direction, Visitor& visit) const {
  if (good_.empty()) return true;
  visit.enter(ChartPart::kLoops);
  LoopScratch scratch;
  for (const std::size_t l : WalkOrder(good_.loops.size(), direction)) {
    const LoopWants wanted = visit.loop(l, good_.loops[l]);
    if (wanted.stop) return false;
    // Most loops of a label walk want nothing; looking at their three parts
    // anyway cost complete-600 1 % of its instructions.
    if (!wanted.segments && !wanted.closing && !wanted.markers) continue;
    // Forward: the segments, the closing one, the markers; backward the
    // other way round.
    for (const std::size_t step : WalkOrder(3, direction)) {
      bool going = true;
      if (step == 0 && wanted.segments) {
        going = walk_segments(l, direction, visit);
      } else if (step == 1 && wanted.closing) {
        going = walk_segment(l, good_.loops[l].run - 1, visit);
      } else if (step == 2 && wanted.markers) {
        going = walk_loop_markers(l, direction, scratch, visit);
      }
      if (!going) return false;
    }
  }
  return true;
}

// Segment k joins entry k to entry k + 1; the last closes the loop.
template <ChartVisitor Visitor>
bool ChartShapes::walk_segment(std::size_t l, std::size_t k,
                               Visitor& visit) const {
  const LoopView& loop = good_.loops[l];
  const std::size_t p = loop.start + k;
  const std::size_t q = k + 1 == loop.run ? loop.start : p + 1;
  const std::uint32_t a = path_place_[p];
  const std::uint32_t b = path_place_[q];
  if (a == kNoNode || b == kNoNode) return true;
  return visit.line({positions_.pixel(a),
                     positions_.pixel(b),
                     kLoopWidth,
                     kLoopColour,
                     q == p + 1 ? static_cast<std::uint32_t>(p) : kNoNode,
                     {ChartPart::kLoops, static_cast<std::uint32_t>(l),
                      static_cast<std::uint32_t>(k)}});
}

// The segments up to the closing one start at the positions from
// loop.start to loop.start + run - 2.
template <ChartVisitor Visitor>
bool ChartShapes::walk_segments(std::size_t l, Direction direction,
                                Visitor& visit) const {
  const LoopView& loop = good_.loops[l];
  if (loop.run < 2) return true;
  const WalkOrder order(0, direction);
  const std::size_t lo = loop.start;
  const std::size_t hi = loop.start + loop.run - 2;
  for (std::size_t p = visit.segment_from(order.first_of(lo, hi), direction);
       p != kNoPosition && lo <= p && p <= hi;) {
    if (!walk_segment(l, p - lo, visit)) return false;
    p = order.after(p, lo, hi);
    if (p != kNoPosition) p = visit.segment_from(p, direction);
  }
  return true;
}

template <ChartVisitor Visitor>
bool ChartShapes::walk_loop_markers(std::size_t l, Direction direction,
                                    LoopScratch& scratch,
                                    Visitor& visit) const {
  if (!has_nodes()) return true;
  const LoopView& loop = good_.loops[l];
  loop_nodes(loop, scratch,
             [&](std::size_t p) { return visit.marker_from(p); });
  const std::vector<std::uint32_t>& on_loop = scratch.on_loop;
  for (const std::size_t k : WalkOrder(on_loop.size(), direction)) {
    const std::uint32_t v = on_loop[k];
    const std::uint32_t at = positions_.place_of_node(v);
    if (!visit.marker({positions_.pixel(at),
                       nodes_.id(v),
                       kLoopColour,
                       at,
                       v,
                       {ChartPart::kLoops, static_cast<std::uint32_t>(l),
                        std::uint64_t{loop.run} + v}})) {
      return false;
    }
  }
  return true;
}

}  // namespace graph_loops
