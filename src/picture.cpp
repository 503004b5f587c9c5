#include "picture.hpp"

#include <cmath>
#include <new>
#include <vector>

namespace graph_loops {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::int32_t kPlotLow = 10;
constexpr std::int32_t kPlotHigh = 790;
constexpr std::int32_t kLabelOffset = -10;

std::int32_t map_axis(double v, double lo, double hi, std::int32_t p0,
                      std::int32_t p1) {
  const double t = (v - lo) / (hi - lo);
  const double d = static_cast<double>(p1 - p0);
  const double moved = d > 0 ? std::floor(t * d + 0.001)
                             : std::ceil(t * d - 0.001);
  // Far-off values saturate instead of overflowing; the clamp below holds
  // them in the square anyway.
  const double pixel = std::fmax(std::fmin(p0 + moved, 1e9), -1e9);
  std::int32_t result = static_cast<std::int32_t>(pixel);
  if (std::isnan(pixel)) result = kPlotLow;
  if (result < kPlotLow) result = kPlotLow;
  if (result > kPlotHigh) result = kPlotHigh;
  return result;
}

const ChartPoint* find_point(const PositionMap& positions, Id id) {
  const auto it = positions.find(id);
  return it == positions.end() ? nullptr : &it->second;
}

}  // namespace

PositionMap layout_positions(const NodeList& nodes) {
  PositionMap positions;
  positions.reserve(nodes.size());
  const double n = static_cast<double>(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const double angle = static_cast<double>(i) * kTwoPi / n;
    positions[nodes.id(i)] = {std::cos(angle) * 300 + 400,
                              std::sin(angle) * 300 + 400};
  }
  return positions;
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

std::expected<void, DrawError> draw_links(Chart& chart, const NodeList& nodes,
                                          const PositionMap& positions) {
  if (nodes.empty() || positions.empty()) return {};
  for (const NodeRef node : nodes) {
    const ChartPoint* from = find_point(positions, node.id);
    if (from == nullptr) continue;
    const Pixel a = to_pixel(*from);
    for (const Id link : node.links) {
      const ChartPoint* to = find_point(positions, link);
      if (to == nullptr) continue;
      chart.surface.fill_line(a, to_pixel(*to), kLinkWidth, kNodeColour);
    }
  }
  return {};
}

NodeMarker make_node_marker(Id id, Pixel q, std::int32_t size,
                            Rgb disc_colour) {
  return {q, size < 0 ? 0 : size, disc_colour, decimal_text(id),
          {q.x + kLabelOffset, q.y + kLabelOffset}};
}

std::expected<void, DrawError> draw_node_marker(Chart& chart, Id id,
                                                ChartPoint point,
                                                Rgb disc_colour) {
  const NodeMarker marker =
      make_node_marker(id, to_pixel(point), kMarkerSize, disc_colour);
  chart.surface.fill_disc(marker.centre, marker.radius, marker.disc_colour);
  return chart.text.draw_text_at(chart.surface, marker.label,
                                 marker.label_anchor, kLabelFont, kTextColour);
}

std::expected<void, DrawError> draw_node_markers(Chart& chart,
                                                 const NodeList& nodes,
                                                 const PositionMap& positions) {
  if (nodes.empty() || positions.empty()) return {};
  for (const NodeRef node : nodes) {
    const ChartPoint* point = find_point(positions, node.id);
    if (point == nullptr) continue;
    if (auto drawn = draw_node_marker(chart, node.id, *point, kNodeColour);
        !drawn) {
      return drawn;
    }
  }
  return {};
}

std::expected<void, DrawError> draw_good_loops(Chart& chart,
                                               const GoodLoops& good,
                                               const NodeList& nodes,
                                               const PositionMap& positions) {
  for (const LoopView& loop : good.loops) {
    for (std::size_t k = 0; k + 1 < loop.entry_count(); ++k) {
      const ChartPoint* a = find_point(positions, good.entry(loop, k));
      const ChartPoint* b = find_point(positions, good.entry(loop, k + 1));
      if (a == nullptr || b == nullptr) continue;
      chart.surface.fill_line(to_pixel(*a), to_pixel(*b), kLoopWidth,
                              kLoopColour);
    }
    if (nodes.empty() || positions.empty()) continue;
    // Which nodes are on this loop, by node index, without scanning the loop
    // once per node.
    std::unordered_map<Id, bool> ids;
    ids.reserve(loop.run);
    for (std::size_t k = 0; k < loop.run; ++k) ids[good.entry(loop, k)] = true;
    for (const Id id : nodes.ids()) {
      if (!ids.contains(id)) continue;
      const ChartPoint* point = find_point(positions, id);
      if (point == nullptr) continue;
      if (auto drawn = draw_node_marker(chart, id, *point, kLoopColour);
          !drawn) {
        return drawn;
      }
    }
  }
  return {};
}

std::expected<void, DrawError> paint_in_order(Chart& chart,
                                              const NodeList& nodes,
                                              const GoodLoops& good,
                                              const PositionMap& positions) {
  if (!nodes.empty() && !positions.empty()) {
    if (auto drawn = draw_links(chart, nodes, positions); !drawn) return drawn;
    if (auto drawn = draw_node_markers(chart, nodes, positions); !drawn) {
      return drawn;
    }
  }
  if (good.empty()) return {};
  return draw_good_loops(chart, good, nodes, positions);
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

const DrawError kOutOfMemory{"out of memory: drawing the picture"};

std::expected<void, DrawError> paint(Surface& surface, const NodeList& nodes,
                                     const GoodLoops& good,
                                     const PositionMap& positions,
                                     std::string_view summary,
                                     PaintOrder order) {
  surface.fill_rect(0, 0, static_cast<std::int32_t>(surface.width()),
                    static_cast<std::int32_t>(surface.height()),
                    kBackgroundColour);
  TextPainter text;
  Chart chart{surface, text};
  const bool labels = !nodes.empty() && !positions.empty();
  // Labels are decimal ids, so a face that lays out the ten digits can draw
  // every label.  Without one, the in-order painter meets the failure at the
  // first label, with the picture as it stands at that point.
  if (order == PaintOrder::kLayered && labels &&
      !text.layout("0123456789", kLabelFont)) {
    order = PaintOrder::kInOrder;
  }
  if (order == PaintOrder::kLayered) {
    if (auto drawn = paint_layered(chart, nodes, good, positions); !drawn) {
      return drawn;
    }
  } else if (auto drawn = paint_in_order(chart, nodes, good, positions);
             !drawn) {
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
    return std::unexpected(DrawError{"a picture of " + std::to_string(height) +
                                     " rows is too tall"});
  }
  PositionMap positions;
  try {
    positions = layout_positions(nodes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
  auto created = Surface::create(kPictureWidth,
                                 static_cast<std::uint32_t>(height), target);
  if (!created) return std::unexpected(created.error());
  // Whatever stops the painting, the surface saves what it holds when it
  // goes.
  try {
    if (auto painted =
            paint(*created, nodes, good, positions, summary, order);
        !painted) {
      return painted;
    }
    if (auto saved = created->save(); !saved) return saved;
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
  out.put("Graph saved to " + target + "\n");
  return {};
}

}  // namespace graph_loops
