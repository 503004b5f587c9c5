#include "chart.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <span>
#include <vector>

#include "side_by_side.hpp"

namespace graph_loops {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// What map_axis rounds: t d + 0.001 on a rising axis, which it rounds
// down, and t d - 0.001 on a falling one, which it rounds up.
inline double axis_unrounded(double v, double lo, double hi, Coord p0,
                             Coord p1) {
  const double t = (v - lo) / (hi - lo);
  const double d = static_cast<double>(p1 - p0);
  return d > 0 ? t * d + 0.001 : t * d - 0.001;
}

// p0 moved by `moved` pixels, held in the square.
inline Coord axis_pixel(double moved, Coord p0) {
  // Far-off values saturate instead of overflowing, and a NaN goes high;
  // the clamp below holds them in the square anyway.  Compares, not
  // std::fmin and std::fmax, which are calls here.
  const double sum = p0 + moved;
  const double pixel = sum < 1e9 ? (sum > -1e9 ? sum : -1e9) : 1e9;
  Coord result = static_cast<Coord>(pixel);
  if (result < kPlotLow) result = kPlotLow;
  if (result > kPlotHigh) result = kPlotHigh;
  return result;
}

Coord map_axis(double v, double lo, double hi, Coord p0, Coord p1) {
  const double u = axis_unrounded(v, lo, hi, p0, p1);
  return axis_pixel(p1 > p0 ? std::floor(u) : std::ceil(u), p0);
}

double circle_angle(std::size_t i, std::size_t n) {
  return static_cast<double>(i) * kTwoPi / static_cast<double>(n);
}

// The pixel's column and row of a point of the circle at the angle whose
// cosine or sine is given: to_pixel of the point, one axis at a time.
inline Coord circle_column(double cosine) {
  return map_axis(cosine * kCircleRadius + kCircleCentreX, 0.0, kChartUnits,
                  kPlotLow, kPlotLast);
}
inline Coord circle_row(double sine) {
  return map_axis(sine * kCircleRadius + kCircleCentreY, 0.0, kChartUnits,
                  kPlotLast, kPlotLow);
}

// Node i of n's pixel, a sine and a cosine of its own.
Pixel circle_pixel(std::size_t i, std::size_t n) {
  const double angle = circle_angle(i, n);
  return {circle_column(std::cos(angle)), circle_row(std::sin(angle))};
}

}  // namespace

// Node a + j (a a multiple of kStride) takes the cosine and sine of its
// angle from a's by the sum formulas, with the table of the steps j; they
// come within kSlack of those that circle_pixel takes: each sine and cosine
// is within an ulp (2.2e-16) of the exact one of its angle, each angle
// within 3 roundings (2.1e-15) of the exact 2 pi i / n, and the sum formula
// adds 4 roundings, 8e-15 in all.  What map_axis rounds then lies within
// kMargin of what it rounds for circle_pixel's: the steps to it scale a
// change of the cosine or sine by 300 / 800 * 779 = 292.1, so 1e-12 moves
// it by 2.93e-10 at most, and each of its five roundings adds at most an
// ulp of a value below 800, 1.2e-13, as each of the four roundings of the
// product that takes the quotient's place here, whose factor is itself
// within an ulp of 779 / 800 (that moves the value by 8e-14 at most).
// Where that value lies farther than kMargin from a whole number, both
// round to the same pixel; elsewhere circle_pixel itself is asked.
constexpr double kColumnScale = (kPlotLast - kPlotLow) / kChartUnits;
constexpr double kRowScale = (kPlotLow - kPlotLast) / kChartUnits;
static_assert(CirclePixels::kMargin > kCircleRadius / kChartUnits *
                                              (kPlotLast - kPlotLow) *
                                              CirclePixels::kSlack +
                                          (5 + 4) * 1.2e-13 + 8e-14);
CirclePixels::CirclePixels(std::size_t n)
    : n_(n), cos_(std::min(n, kStride)), sin_(cos_.size()) {
  for (std::size_t j = 0; j < cos_.size(); ++j) {
    const double angle = circle_angle(j, n);
    cos_[j] = std::cos(angle);
    sin_[j] = std::sin(angle);
  }
}

void CirclePixels::fill(std::size_t from, std::span<Pixel> out) const {
  const std::size_t to = from + out.size();
  assert(to <= n_);
  for (std::size_t a = from - from % kStride; a < to; a += kStride) {
    const double angle = circle_angle(a, n_);
    const double cos_a = std::cos(angle);
    const double sin_a = std::sin(angle);
    const std::size_t end = std::min(a + kStride, to);
    for (std::size_t v = std::max(a, from); v < end; ++v) {
      const std::size_t j = v - a;
      const double c = cos_a * cos_[j] - sin_a * sin_[j];
      const double s = sin_a * cos_[j] + cos_a * sin_[j];
      // axis_unrounded's quotient by the chart's width as a product.
      const double ux =
          (c * kCircleRadius + kCircleCentreX) * kColumnScale + 0.001;
      const double uy =
          (s * kCircleRadius + kCircleCentreY) * kRowScale - 0.001;
      // On the circle ux lies in 97..682 and uy in -682..-97, so that
      // truncation rounds ux down and uy up, and the fractions are exact.
      const auto down = static_cast<Coord>(ux);
      const auto up = static_cast<Coord>(uy);
      const double fx = ux - down;
      const double fy = up - uy;
      out[v - from] =
          fx > kMargin && fx < 1 - kMargin && fy > kMargin && fy < 1 - kMargin
              ? Pixel{axis_pixel(down, kPlotLow), axis_pixel(up, kPlotLast)}
              : circle_pixel(v, n_);
    }
  }
}

bool PositionMap::ids_in_a_row(const NodeList& nodes) {
  const std::size_t n = nodes.size();
  if (n == 0 || nodes.highest_id() - nodes.lowest_id() != Id{n} - 1) {
    return false;
  }
  const Id lowest = nodes.lowest_id();
  for (std::size_t v = 0; v < n; ++v) {
    if (nodes.id(v) != lowest + v) return false;
  }
  return true;
}

PositionMap::PositionMap(const NodeList& nodes, Threads threads)
    : nodes_(&nodes),
      in_a_row_(ids_in_a_row(nodes)),
      lowest_(nodes.lowest_id()),
      place_of_(in_a_row_ ? 0 : nodes.size()) {
  const std::size_t n = nodes.size();
  assert(n < kNoNode);
  // First every node's pixel: the sines and roundings are most of the
  // work, and they split in halves on two threads for a big graph.  With
  // ids in a row node v's place is v, and the pixel goes there; else it is
  // held in place_of_ until its place is known.  Pixels lie in the plot
  // square, so x and y take 16 bits each.
  static_assert(kPlotHigh < 0x8000);
  if (in_a_row_) places_.resize(n);
  const CirclePixels circle(n);
  auto pixels = [&](std::size_t from, std::size_t to) {
    std::array<Pixel, CirclePixels::kStride> chunk;
    for (std::size_t v = from; v < to; v += chunk.size()) {
      const std::span<Pixel> got(chunk.data(), std::min(chunk.size(), to - v));
      circle.fill(v, got);
      for (std::size_t k = 0; k < got.size(); ++k) {
        if (in_a_row_) {
          places_[v + k] = {static_cast<std::uint32_t>(v + k),
                            static_cast<std::int16_t>(got[k].x),
                            static_cast<std::int16_t>(got[k].y)};
        } else {
          place_of_[v + k] = static_cast<std::uint32_t>(got[k].x) << 16 |
                             static_cast<std::uint32_t>(got[k].y);
        }
      }
    }
  };
  if (n < kSplitPixels || threads == kOneThread || !second_thread_allowed() ||
      !run_side_by_side([&] { pixels(0, n / 2); }, [&] { pixels(n / 2, n); })) {
    pixels(0, n);
  }
  if (in_a_row_) {
    summarise_pixels();
    return;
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
  summarise_pixels();
}

void PositionMap::summarise_pixels() {
  // The runs first, a compare a place: each place's pixel is one of them,
  // so the farthest place is the farthest of them.
  std::uint32_t last = 0xffffffffu;  // no pixel of the plot square
  for (const Place& place : places_) {
    const std::uint32_t packed =
        std::uint32_t{static_cast<std::uint16_t>(place.x)} << 16 |
        static_cast<std::uint16_t>(place.y);
    if (packed == last) continue;
    last = packed;
    if (pixel_runs_.size() == kListedPixels) {
      runs_listed_ = false;
      pixel_runs_ = {};
      break;
    }
    pixel_runs_.push_back({place.x, place.y});
  }
  const Pixel centre = to_pixel({kCircleCentreX, kCircleCentreY});
  const auto reach = [&](Coord x, Coord y) {
    const std::int64_t dx = x - centre.x;
    const std::int64_t dy = y - centre.y;
    farthest2_ = std::max(farthest2_, dx * dx + dy * dy);
  };
  if (runs_listed_) {
    for (const Pixel q : pixel_runs_) reach(q.x, q.y);
  } else {
    for (const Place& place : places_) reach(place.x, place.y);
  }
}

std::uint32_t PositionMap::place(Id id) const {
  if (places_.empty()) return kNoNode;
  if (in_a_row_) {
    const Id at = id - lowest_;
    return at < places_.size() ? static_cast<std::uint32_t>(at) : kNoNode;
  }
  return index_.find(id);
}

Pixel to_pixel(ChartPoint point) {
  return {map_axis(point.x, 0.0, kChartUnits, kPlotLow, kPlotLast),
          map_axis(point.y, 0.0, kChartUnits, kPlotLast, kPlotLow)};
}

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
