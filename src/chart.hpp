// The chart: the picture's colours, sizes and layout, the shapes of the
// chart (link lines, node markers, good loops) and the one walk that gives
// them in painting order.  Every painter is a visitor of that walk; the
// facts of the order that a painter may rely on stand beside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "big_memory.hpp"
#include "fonts.hpp"
#include "graph_input.hpp"
#include "id_index.hpp"
#include "loop_search.hpp"
#include "surface.hpp"

namespace graph_loops {

inline constexpr Rgb kBackgroundColour{38, 38, 36};
inline constexpr Rgb kTextColour{250, 249, 245};
inline constexpr Rgb kNodeColour{72, 72, 68};
inline constexpr Rgb kLoopColour{217, 119, 87};

// The picture: 800 pixels wide, the chart area its top 800 rows, then the
// text band of kBandBaseHeight rows and kBandLineHeight more per line.
inline constexpr std::uint32_t kPictureWidth = 800;
inline constexpr std::uint32_t kChartHeight = 800;
inline constexpr std::uint32_t kBandBaseHeight = 100;
inline constexpr std::uint32_t kBandLineHeight = 40;
// The anchor of the band's first line; each next one kBandLineHeight lower.
inline constexpr std::int32_t kBandLeft = 20;
inline constexpr std::int32_t kBandFirstRow = 830;

// The plotting square: the chart area less a margin of 10 pixels, so the
// pixels kPlotLow..kPlotHigh both ways; chart units 0..800 map onto
// kPlotLow..kPlotLast (to_pixel), and every point is held in the square.
inline constexpr std::int32_t kPlotLow = 10;
inline constexpr std::int32_t kPlotLast = 789;
inline constexpr std::int32_t kPlotHigh = 790;
inline constexpr double kChartUnits = 800.0;

// The nodes' circle, in chart units.
inline constexpr double kCircleCentreX = 400.0;
inline constexpr double kCircleCentreY = 400.0;
inline constexpr double kCircleRadius = 300.0;

inline constexpr std::uint32_t kLinkWidth = 4;
inline constexpr std::uint32_t kLoopWidth = 5;
inline constexpr std::int32_t kMarkerRadius = 30;
inline constexpr FontSpec kBandFont{30, false};
inline constexpr FontSpec kLabelFont{40, true};

// A point of the chart: x and y from 0 to 800, y upwards.
struct ChartPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

inline constexpr std::uint32_t kNoNode = 0xffffffffu;

// Node id -> its point; where ids repeat, the last node's point.  The nodes
// stand evenly spaced on a circle of radius 300 around (400, 400),
// counter-clockwise from (700, 400); every node counts towards the spacing.
//
// Each distinct id is a place, numbered from 0 in order of first
// appearance, which holds the id's last node and that node's pixel.  An
// open-addressing table finds an id's place; every node knows its place.
// So an id costs a few bytes, and the NodeList must outlive the map.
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
    return place_of_[v];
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

  const NodeList* nodes_ = nullptr;
  BigVector<Place> places_;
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
  std::uint32_t width = 0;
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

// What a visitor wants of one good loop (ChartShapes::walk_part): its
// segments up to the closing one, the closing segment, its markers; or that
// the walk stop.
inline constexpr unsigned kLoopSegments = 1;
inline constexpr unsigned kLoopClosing = 2;
inline constexpr unsigned kLoopMarkers = 4;
inline constexpr unsigned kWholeLoop = 7;
inline constexpr unsigned kStopWalk = 8;
inline constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
enum class Direction { kForward, kBackward };

// The chart's shapes in painting order, bottom to top:
//   kLinks    every link line, node by node in NodeList order, each node's
//             links in the order written (both ends need a place);
//   kMarkers  every node's marker in NodeList order;
//   kLoops    per good loop in order, its segments from entry 0 to the
//             closing entry, then the markers of the nodes whose id is on
//             the loop, in NodeList order.
// The links and markers come only when there are nodes.  This walk is the
// one definition of that order: every painter is a visitor of it, with
//   bool line(const LineShape&);  bool marker(const MarkerShape&);
//   void enter(ChartPart);
//   unsigned loop(std::size_t l, const LoopView&);  // which of its shapes
//   std::size_t segment_from(std::size_t p, Direction);
//   std::size_t marker_from(std::size_t p);
// returning false (kStopWalk) to stop the walk.  Within a loop, a visitor
// may pass over segments and markers it knows to be of no use to it:
// segment_from gives the first path position from p on (backward: the last
// up to p; kNoPosition for none) whose segment it wants, marker_from the
// first position from p on whose id's markers it wants.  Backward walks the
// same shapes from the last to the first.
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
  template <class Visitor>
  bool walk(Direction direction, Visitor& visit,
            ChartPart first = ChartPart::kLinks) const {
    if (direction == Direction::kForward) {
      for (int part = static_cast<int>(first); part <= 2; ++part) {
        if (!walk_part(static_cast<ChartPart>(part), direction, visit)) {
          return false;
        }
      }
      return true;
    }
    for (int part = 2; part >= 0; --part) {
      if (!walk_part(static_cast<ChartPart>(part), direction, visit)) {
        return false;
      }
    }
    return true;
  }

  template <class Visitor>
  bool walk_part(ChartPart part, Direction direction, Visitor& visit) const;

 private:
  // What one walk of the loops keeps as it goes, so that walks can run side
  // by side on other threads: per place the stamp of the last loop that
  // listed it (made on the first loop), and the loop's nodes.
  struct LoopScratch {
    BigVector<std::uint32_t> seen;
    std::uint32_t stamp = 0;
    std::vector<std::uint32_t> on_loop;
  };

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

template <class Visitor>
bool ChartShapes::walk_part(ChartPart part, Direction direction,
                            Visitor& visit) const {
  const bool forward = direction == Direction::kForward;
  const std::size_t n = nodes_.size();
  switch (part) {
    case ChartPart::kLinks: {
      if (!has_nodes()) return true;
      visit.enter(part);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t v = forward ? i : n - 1 - i;
        const Pixel a = positions_.pixel(positions_.place_of_node(v));
        const std::span<const Id> links = nodes_.links(v);
        for (std::size_t j = 0; j < links.size(); ++j) {
          const std::size_t k = forward ? j : links.size() - 1 - j;
          const std::uint32_t to = positions_.place(links[k]);
          if (to == kNoNode) continue;
          if (!visit.line({a,
                           positions_.pixel(to),
                           kLinkWidth,
                           kNodeColour,
                           kNoNode,
                           {part, static_cast<std::uint32_t>(v),
                            static_cast<std::uint32_t>(k)}})) {
            return false;
          }
        }
      }
      return true;
    }
    case ChartPart::kMarkers: {
      if (!has_nodes()) return true;
      visit.enter(part);
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint32_t>(forward ? i : n - 1 - i);
        const std::uint32_t at = positions_.place_of_node(v);
        if (!visit.marker({positions_.pixel(at),
                           nodes_.id(v),
                           kNodeColour,
                           at,
                           v,
                           {part, v, 0}})) {
          return false;
        }
      }
      return true;
    }
    case ChartPart::kLoops: {
      if (good_.empty()) return true;
      visit.enter(part);
      LoopScratch scratch;
      const std::size_t count = good_.loops.size();
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t l = forward ? i : count - 1 - i;
        const LoopView& loop = good_.loops[l];
        const unsigned wanted = visit.loop(l, loop);
        if (wanted & kStopWalk) return false;
        // Segment k joins entry k to entry k + 1; the last closes the loop.
        auto segment = [&](std::size_t k) {
          const std::size_t p = loop.start + k;
          const std::size_t q = k + 1 == loop.run ? loop.start : p + 1;
          const std::uint32_t a = path_place_[p];
          const std::uint32_t b = path_place_[q];
          if (a == kNoNode || b == kNoNode) return true;
          return visit.line(
              {positions_.pixel(a),
               positions_.pixel(b),
               kLoopWidth,
               kLoopColour,
               q == p + 1 ? static_cast<std::uint32_t>(p) : kNoNode,
               {part, static_cast<std::uint32_t>(l),
                static_cast<std::uint32_t>(k)}});
        };
        // The segments up to the closing one start at the positions from
        // loop.start to `last`.
        auto segments = [&] {
          if (!(wanted & kLoopSegments) || loop.run < 2) return true;
          const std::size_t last = loop.start + loop.run - 2;
          if (forward) {
            for (std::size_t p = visit.segment_from(loop.start, direction);
                 p <= last; p = visit.segment_from(p + 1, direction)) {
              if (!segment(p - loop.start)) return false;
            }
            return true;
          }
          for (std::size_t p = visit.segment_from(last, direction);
               p != kNoPosition && p >= loop.start;
               p = p == loop.start ? kNoPosition
                                   : visit.segment_from(p - 1, direction)) {
            if (!segment(p - loop.start)) return false;
          }
          return true;
        };
        auto markers = [&] {
          if (!(wanted & kLoopMarkers) || !has_nodes()) return true;
          loop_nodes(loop, scratch,
                     [&](std::size_t p) { return visit.marker_from(p); });
          const std::vector<std::uint32_t>& on_loop = scratch.on_loop;
          const std::size_t m = on_loop.size();
          for (std::size_t j = 0; j < m; ++j) {
            const std::size_t k = forward ? j : m - 1 - j;
            const std::uint32_t v = on_loop[k];
            const std::uint32_t at = positions_.place_of_node(v);
            if (!visit.marker({positions_.pixel(at),
                               nodes_.id(v),
                               kLoopColour,
                               at,
                               v,
                               {part, static_cast<std::uint32_t>(l),
                                std::uint64_t{loop.run} + v}})) {
              return false;
            }
          }
          return true;
        };
        const bool closing = (wanted & kLoopClosing) != 0;
        if (forward) {
          if (!segments() || (closing && !segment(loop.run - 1)) ||
              !markers()) {
            return false;
          }
        } else if (!markers() || (closing && !segment(loop.run - 1)) ||
                   !segments()) {
          return false;
        }
      }
      return true;
    }
  }
  return true;
}

}  // namespace graph_loops
