#include "chart.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "side_by_side.hpp"

namespace graph_loops {

namespace {

constexpr double kTwoPi = 6.283185307179586;

Coord map_axis(double v, double lo, double hi, Coord p0, Coord p1) {
  const double t = (v - lo) / (hi - lo);
  const double d = static_cast<double>(p1 - p0);
  const double moved =
      d > 0 ? std::floor(t * d + 0.001) : std::ceil(t * d - 0.001);
  // Far-off values saturate instead of overflowing, and so does a NaN, which
  // std::fmin passes over; the clamp below holds them in the square anyway.
  const double pixel = std::fmax(std::fmin(p0 + moved, 1e9), -1e9);
  Coord result = static_cast<Coord>(pixel);
  if (result < kPlotLow) result = kPlotLow;
  if (result > kPlotHigh) result = kPlotHigh;
  return result;
}

ChartPoint circle_point(std::size_t i, std::size_t n) {
  const double angle = static_cast<double>(i) * kTwoPi / static_cast<double>(n);
  return {std::cos(angle) * kCircleRadius + kCircleCentreX,
          std::sin(angle) * kCircleRadius + kCircleCentreY};
}

// to_pixel, inline where the map calls it for every node (nodes-1m: 85
// instructions a node out of line).
inline Pixel plot_pixel(ChartPoint point) {
  return {map_axis(point.x, 0.0, kChartUnits, kPlotLow, kPlotLast),
          map_axis(point.y, 0.0, kChartUnits, kPlotLast, kPlotLow)};
}

}  // namespace

PositionMap::PositionMap(const NodeList& nodes, Threads threads)
    : nodes_(&nodes), place_of_(nodes.size()) {
  const std::size_t n = nodes.size();
  assert(n < kNoNode);
  // First every node's pixel, held in place_of_ until its place goes there:
  // the sines and roundings are most of the work, and they split in halves
  // on two threads for a big graph.  Pixels lie in the plot square, so x
  // and y take 16 bits each.
  static_assert(kPlotHigh < 0x8000);
  auto pixels = [&](std::size_t from, std::size_t to) {
    for (std::size_t v = from; v < to; ++v) {
      const Pixel q = plot_pixel(circle_point(v, n));
      place_of_[v] = static_cast<std::uint32_t>(q.x) << 16 |
                     static_cast<std::uint32_t>(q.y);
    }
  };
  if (n < kSplitPixels || threads == kOneThread || !second_thread_allowed() ||
      !run_side_by_side([&] { pixels(0, n / 2); }, [&] { pixels(n / 2, n); })) {
    pixels(0, n);
  }
  places_.reserve(n);
  if (!index_.reserve_dense(nodes.lowest_id(), nodes.highest_id(), n)) {
    index_.reserve(std::min(n, kReservedPlaces));
  }
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint32_t packed = place_of_[v];
    const auto found = index_.insert(nodes.id(v));
    if (found.added) places_.push_back({});
    place_of_[v] = found.number;
    // The later node of a repeated id takes the place.
    places_[found.number] = {static_cast<std::uint32_t>(v),
                             static_cast<std::int16_t>(packed >> 16),
                             static_cast<std::int16_t>(packed & 0xffff)};
  }
}

std::uint32_t PositionMap::place(Id id) const {
  if (places_.empty()) return kNoNode;
  return index_.find(id);
}

Pixel to_pixel(ChartPoint point) { return plot_pixel(point); }

ChartShapes::ChartShapes(const NodeList& nodes, const GoodLoops& good,
                         const PositionMap& positions)
    : nodes_(nodes), good_(good), positions_(positions) {
  if (good.empty()) return;
  path_place_.resize(good.path.size());
  for (std::size_t p = 0; p < good.path.size(); ++p) {
    path_place_[p] = positions.place(good.path[p]);
  }
  if (!has_nodes()) return;
  // Per place its nodes, chained from the first to the last.
  first_node_.assign(positions.size(), kNoNode);
  next_twin_.assign(nodes.size(), kNoNode);
  std::vector<std::uint32_t> last(positions.size(), kNoNode);
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    const std::uint32_t at = positions.place_of_node(v);
    if (last[at] == kNoNode) {
      first_node_[at] = static_cast<std::uint32_t>(v);
    } else {
      next_twin_[last[at]] = static_cast<std::uint32_t>(v);
    }
    last[at] = static_cast<std::uint32_t>(v);
  }
}

}  // namespace graph_loops
