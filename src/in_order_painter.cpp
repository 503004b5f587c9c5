/*
 * Hands the shape walk a painter that skips nothing and fills lines and markers as they come; a
 * label's failure is held in the painter until the walk returns, then given to the caller.
 */
#include "in_order_painter.hpp"

#include <optional>
#include <utility>

namespace graph_loops {

namespace {

// Paints each shape as it comes: the plain reference painter.
struct InOrderPainter {
  Chart& chart;
  // Set by marker() when a label fails, as its bool answer cannot carry the reason; empty means no
  // label failed.
  std::optional<DrawError> error;

  void enter(ChartPart) {}
  LoopWants loop(std::size_t, const LoopView&) { return LoopWants::whole(); }
  // Giving back the index it was asked about passes over no segment; the next two do the same for
  // markers and nodes.
  std::size_t segment_from(std::size_t p, Direction) { return p; }
  std::size_t marker_from(std::size_t p) { return p; }
  std::size_t node_from(std::size_t v, Direction) { return v; }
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

}  // namespace

std::expected<void, DrawError> draw_node_marker(Chart& chart,
                                                const MarkerShape& shape) {
  // The disc goes first, or it would cover the label; it stays painted when the label fails.
  chart.surface.fill_disc(shape.centre, kMarkerRadius, shape.disc_colour);
  return chart.text.draw_text_at(chart.surface, decimal_text(shape.id),
                                 label_anchor(shape.centre), kLabelFont,
                                 kTextColour);
}

std::expected<void, DrawError> paint_in_order(Chart& chart,
                                              const ChartShapes& shapes) {
  InOrderPainter painter{chart, {}};
  shapes.walk(Direction::kForward, painter);
  return painter.result();
}

}  // namespace graph_loops
