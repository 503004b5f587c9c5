#include "picture.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "fast_painter.hpp"
#include "picture_file.hpp"
#include "png_encoder.hpp"

namespace graph_loops {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::int32_t kPlotLow = 10;
constexpr std::int32_t kPlotHigh = 790;

std::int32_t map_axis(double v, double lo, double hi, std::int32_t p0,
                      std::int32_t p1) {
  const double t = (v - lo) / (hi - lo);
  const double d = static_cast<double>(p1 - p0);
  const double moved =
      d > 0 ? std::floor(t * d + 0.001) : std::ceil(t * d - 0.001);
  // Far-off values saturate instead of overflowing; the clamp below holds
  // them in the square anyway.
  const double pixel = std::fmax(std::fmin(p0 + moved, 1e9), -1e9);
  std::int32_t result = static_cast<std::int32_t>(pixel);
  if (std::isnan(pixel)) result = kPlotLow;
  if (result < kPlotLow) result = kPlotLow;
  if (result > kPlotHigh) result = kPlotHigh;
  return result;
}

ChartPoint circle_point(std::size_t i, std::size_t n) {
  const double angle = static_cast<double>(i) * kTwoPi / static_cast<double>(n);
  return {std::cos(angle) * 300 + 400, std::sin(angle) * 300 + 400};
}

}  // namespace

PositionMap::PositionMap(const NodeList& nodes)
    : nodes_(&nodes), place_of_(nodes.size()) {
  const std::size_t n = nodes.size();
  assert(n < kNoNode);
  places_.reserve(n);
  grow(64);
  for (std::size_t v = 0; v < n; ++v) {
    const Id id = nodes.id(v);
    std::size_t slot = home(id);
    while (slots_[slot] != kNoNode &&
           nodes.id(places_[slots_[slot]].node) != id) {
      slot = (slot + 1) & mask_;
    }
    if (slots_[slot] == kNoNode) {
      slots_[slot] = static_cast<std::uint32_t>(places_.size());
      places_.push_back({});
    }
    const std::uint32_t p = slots_[slot];
    place_of_[v] = p;
    // The later node of a repeated id takes the place.
    const Pixel q = to_pixel(circle_point(v, n));
    places_[p] = {static_cast<std::uint32_t>(v), static_cast<std::int16_t>(q.x),
                  static_cast<std::int16_t>(q.y)};
    // At most half full, sized by the distinct ids rather than the nodes.
    if (2 * places_.size() > slots_.size()) grow(2 * slots_.size());
  }
}

void PositionMap::grow(std::size_t size) {
  slots_.assign(size, kNoNode);
  mask_ = size - 1;
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (std::size_t p = 0; p < places_.size(); ++p) {
    std::size_t slot = home(nodes_->id(places_[p].node));
    while (slots_[slot] != kNoNode) slot = (slot + 1) & mask_;
    slots_[slot] = static_cast<std::uint32_t>(p);
  }
}

std::uint32_t PositionMap::place(Id id) const {
  if (slots_.empty()) return kNoNode;
  for (std::size_t slot = home(id);; slot = (slot + 1) & mask_) {
    const std::uint32_t p = slots_[slot];
    if (p == kNoNode || nodes_->id(places_[p].node) == id) return p;
  }
}

ChartPoint PositionMap::at(Id id) const {
  const std::uint32_t p = place(id);
  assert(p != kNoNode);
  return circle_point(places_[p].node, nodes_->size());
}

std::size_t count_text_lines(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

Pixel to_pixel(ChartPoint point) {
  return {map_axis(point.x, 0.0, 800.0, 10, 789),
          map_axis(point.y, 0.0, 800.0, 789, 10)};
}

NodeMarker make_node_marker(Id id, Pixel q, std::int32_t size,
                            Rgb disc_colour) {
  return {q, size < 0 ? 0 : size, disc_colour, decimal_text(id),
          label_anchor(q)};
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
  seen_.assign(positions.size(), 0);
}

namespace {

// Paints each shape as it comes: the plain reference painter.
struct InOrderPainter {
  Chart& chart;
  std::optional<DrawError> error;

  void enter(ChartPart) {}
  unsigned loop(std::size_t, const LoopView&) { return kWholeLoop; }
  std::size_t segment_from(std::size_t p, Direction) { return p; }
  std::size_t marker_from(std::size_t p) { return p; }
  bool line(const LineShape& line) {
    chart.surface.fill_line(line.a, line.b, line.width, line.colour);
    return true;
  }
  bool marker(const MarkerShape& marker) {
    auto drawn = draw_node_marker(chart, marker);
    if (!drawn) error = std::move(drawn.error());
    return drawn.has_value();
  }
  [[nodiscard]] std::expected<void, DrawError> result() const {
    if (error) return std::unexpected(*error);
    return {};
  }
};

std::expected<void, DrawError> paint_part(Chart& chart,
                                          const ChartShapes& shapes,
                                          ChartPart part) {
  InOrderPainter painter{chart, {}};
  shapes.walk_part(part, Direction::kForward, painter);
  return painter.result();
}

}  // namespace

std::expected<void, DrawError> draw_node_marker(Chart& chart,
                                                const MarkerShape& shape) {
  const NodeMarker marker =
      make_node_marker(shape.id, shape.centre, kMarkerSize, shape.disc_colour);
  chart.surface.fill_disc(marker.centre, marker.radius, marker.disc_colour);
  return chart.text.draw_text_at(chart.surface, marker.label,
                                 marker.label_anchor, kLabelFont, kTextColour);
}

std::expected<void, DrawError> draw_links(Chart& chart,
                                          const ChartShapes& shapes) {
  return paint_part(chart, shapes, ChartPart::kLinks);
}

std::expected<void, DrawError> draw_node_markers(Chart& chart,
                                                 const ChartShapes& shapes) {
  return paint_part(chart, shapes, ChartPart::kMarkers);
}

std::expected<void, DrawError> draw_good_loops(Chart& chart,
                                               const ChartShapes& shapes) {
  return paint_part(chart, shapes, ChartPart::kLoops);
}

std::expected<void, DrawError> paint_in_order(Chart& chart,
                                              const ChartShapes& shapes) {
  InOrderPainter painter{chart, {}};
  shapes.walk(Direction::kForward, painter);
  return painter.result();
}

std::expected<void, DrawError> draw_text_band(Chart& chart,
                                              std::string_view summary) {
  std::int32_t row = 830;
  while (!summary.empty()) {
    const std::size_t end = summary.find('\n');
    std::string_view line = summary.substr(0, end);
    summary.remove_prefix(end == std::string_view::npos ? summary.size()
                                                        : end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (auto drawn = chart.text.draw_text_at(chart.surface, line, {20, row},
                                             kBandFont, kTextColour);
        !drawn) {
      return drawn;
    }
    row += static_cast<std::int32_t>(kBandLineHeight);
  }
  return {};
}

namespace {

const DrawError kOutOfMemory{DrawStep::kMemory,
                             "out of memory: drawing the picture"};

// Below this many shapes the in-order painter is done before the fast one
// has set up its maps.
constexpr std::uint64_t kFastPainterShapes = 4000;

std::uint64_t estimated_shapes(const NodeList& nodes, const GoodLoops& good) {
  std::uint64_t shapes = nodes.link_count() + 2 * nodes.size();
  for (const LoopView& loop : good.loops) shapes += 3 * loop.run;
  return shapes;
}

void fill_background(Surface& surface) {
  surface.fill_rect(0, 0, static_cast<std::int32_t>(surface.width()),
                    static_cast<std::int32_t>(surface.height()),
                    kBackgroundColour);
}

std::expected<void, DrawError> paint(Surface& surface, const NodeList& nodes,
                                     const GoodLoops& good,
                                     const PositionMap& positions,
                                     std::string_view summary,
                                     PaintOrder order) {
  fill_background(surface);
  TextPainter text;
  Chart chart{surface, text};
  const ChartShapes shapes(nodes, good, positions);
  if (order == PaintOrder::kAuto) {
    order = estimated_shapes(nodes, good) < kFastPainterShapes
                ? PaintOrder::kInOrder
                : PaintOrder::kFast;
  }
  // Labels are decimal ids, so a face that lays out the ten digits can draw
  // every label.  Without one, the in-order painter meets the failure at the
  // first label, with the picture as it stands at that point.
  if (order == PaintOrder::kFast && shapes.has_nodes() &&
      !text.layout("0123456789", kLabelFont)) {
    order = PaintOrder::kInOrder;
  }
  if (order == PaintOrder::kFast) {
    paint_fast(chart, shapes);
  } else if (auto drawn = paint_in_order(chart, shapes); !drawn) {
    return drawn;
  }
  return draw_text_band(chart, summary);
}

}  // namespace

std::expected<void, DrawError> draw_image(const NodeList& nodes,
                                          const GoodLoops& good,
                                          std::string summary, Output& out,
                                          const std::string& target,
                                          PaintOrder order) {
  const std::size_t lines = count_text_lines(summary);
  const std::uint64_t height = std::uint64_t{kChartHeight} + kBandBaseHeight +
                               std::uint64_t{kBandLineHeight} * lines;
  if (height > 0x7fffffffu) {
    return std::unexpected(DrawError{
        DrawStep::kCreate,
        "a picture of " + std::to_string(height) + " rows is too tall"});
  }
  // Everything the save needs is had before a file is made.
  std::optional<PngEncoder> encoder;
  PositionMap positions;
  try {
    encoder.emplace(kPictureWidth);
    positions = PositionMap(nodes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
  auto created =
      Surface::create(kPictureWidth, static_cast<std::uint32_t>(height));
  if (!created) return std::unexpected(created.error());
  // Whatever stops the painting, the picture as drawn so far is saved; a
  // save that fails is tried once more, and only its first error counts.
  std::expected<void, DrawError> painted;
  try {
    painted = paint(*created, nodes, good, positions, summary, order);
  } catch (const std::bad_alloc&) {
    painted = std::unexpected(kOutOfMemory);
  }
  auto saved = save_picture(*created, *encoder, target);
  if (!painted) {
    return painted;
  }
  if (!saved) {
    (void)save_picture(*created, *encoder, target);
    return saved;
  }
  out.put("Graph saved to " + target + "\n");
  return {};
}

}  // namespace graph_loops
