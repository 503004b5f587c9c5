#include "picture_painter.hpp"

#include <cstdint>
#include <optional>

#include "chart.hpp"
#include "fast_painter.hpp"
#include "fonts.hpp"
#include "in_order_painter.hpp"

namespace graph_loops {

std::size_t count_text_lines(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

std::expected<void, DrawError> draw_text_band(Chart& chart,
                                              std::string_view summary) {
  Coord row = kBandFirstRow;
  while (!summary.empty()) {
    const std::size_t end = summary.find('\n');
    std::string_view line = summary.substr(0, end);
    summary.remove_prefix(end == std::string_view::npos ? summary.size()
                                                        : end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (auto drawn = chart.text.draw_text_at(
            chart.surface, line, {kBandLeft, row}, kBandFont, kTextColour);
        !drawn) {
      return drawn;
    }
    row += kBandLineHeight;
  }
  return {};
}

namespace {

// Below this many shapes the in-order painter is done before the fast one
// has set up its maps: the bench rows painter/* have the two cross at
// about 3,700 shapes on complete graphs and 8,000 on graphs of 3 links a
// node; the lower one is kept, as both give the same pixels.
constexpr std::uint64_t kFastPainterShapes = 4000;

std::uint64_t estimated_shapes(const NodeList& nodes, const GoodLoops& good) {
  std::uint64_t shapes = nodes.link_count() + 2 * nodes.size();
  for (const LoopView& loop : good.loops) shapes += 3 * loop.run;
  return shapes;
}

void fill_background(Surface& surface) {
  surface.fill_rect(0, 0, surface.width(), surface.height(), kBackgroundColour);
}

}  // namespace

PaintOrder choose_painter(const NodeList& nodes, const GoodLoops& good,
                          PaintOrder order) {
  if (order != PaintOrder::kAuto) return order;
  return estimated_shapes(nodes, good) < kFastPainterShapes
             ? PaintOrder::kInOrder
             : PaintOrder::kFast;
}

std::expected<void, DrawError> paint_picture(
    Surface& surface, TextPainter& text, const NodeList& nodes,
    const GoodLoops& good, const PositionMap& positions,
    std::string_view summary, PaintOrder order, SecondThread& second,
    Crew* crew) {
  order = choose_painter(nodes, good, order);
  // The fast painter's second thread makes its canvas while the background
  // is painted and the shapes are made.
  std::optional<FastPainter> fast;
  if (order == PaintOrder::kFast)
    fast.emplace(surface, positions, second, 0, crew);
  fill_background(surface);
  Chart chart{surface, text};
  const ChartShapes shapes(nodes, good, positions);
  // Labels are decimal ids, so a face that lays out the ten digits can draw
  // every label.  Without one, the in-order painter meets the failure at the
  // first label, with the picture as it stands at that point.
  std::expected<DigitLayout, DrawError> digits;
  if (order == PaintOrder::kFast && shapes.has_nodes()) {
    digits = text.digits(kLabelFont);
    if (!digits) {
      order = PaintOrder::kInOrder;
      fast.reset();
    }
  }
  if (order == PaintOrder::kFast) {
    fast->paint(shapes, *digits);
  } else if (auto drawn = paint_in_order(chart, shapes); !drawn) {
    return drawn;
  }
  return draw_text_band(chart, summary);
}

}  // namespace graph_loops
