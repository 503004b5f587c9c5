#include "picture.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "chart.hpp"
#include "fast_painter.hpp"
#include "in_order_painter.hpp"
#include "picture_file.hpp"
#include "png_encoder.hpp"
#include "side_by_side.hpp"

namespace graph_loops {

std::size_t count_text_lines(std::string_view text) {
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

std::expected<void, DrawError> draw_text_band(Chart& chart,
                                              std::string_view summary) {
  std::int32_t row = kBandFirstRow;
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
    row += static_cast<std::int32_t>(kBandLineHeight);
  }
  return {};
}

namespace {

const DrawError kOutOfMemory{"out of memory: drawing the picture"};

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
  surface.fill_rect(0, 0, static_cast<std::int32_t>(surface.width()),
                    static_cast<std::int32_t>(surface.height()),
                    kBackgroundColour);
}

}  // namespace

std::expected<void, DrawError> paint_picture(
    Surface& surface, TextPainter& text, const NodeList& nodes,
    const GoodLoops& good, const PositionMap& positions,
    std::string_view summary, PaintOrder order, SecondThread* second) {
  if (order == PaintOrder::kAuto) {
    order = estimated_shapes(nodes, good) < kFastPainterShapes
                ? PaintOrder::kInOrder
                : PaintOrder::kFast;
  }
  // The fast painter's second thread makes its canvas while the background
  // is painted and the shapes are made.
  std::optional<FastPainter> fast;
  if (order == PaintOrder::kFast) fast.emplace(surface, positions, second);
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

namespace {

// What the loader does ahead: both faces, and the digits that every label
// and the band's lengths are made of.
void load_picture_fonts(TextPainter& text) {
  (void)text.layout("0123456789", kLabelFont);
  (void)text.layout("0123456789", kBandFont);
}

// The picture drawn and saved; text_of() gives the text painter, asked for
// only once the pixels are to be painted.
template <class TextOf>
std::expected<void, DrawError> draw_image_with(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, TextOf text_of, const std::string& target, PaintOrder order,
    std::unique_ptr<PositionMap> positions, SecondThread* second);

}  // namespace

PictureAhead::PictureAhead() : text_(std::make_unique<TextPainter>()) {}

void PictureAhead::start() {
  // Without a thread the painter loads its faces on first use.
  if (second_.started() || !second_.start()) return;
  // A thread just started takes its first task.
  (void)second_.give([this] {
    try {
      load_picture_fonts(*text_);
    } catch (...) {
      spoilt_ = true;
    }
  });
}

// The thread's own end waits for the loader.
PictureAhead::~PictureAhead() = default;

void PictureAhead::wait() {
  if (second_.started()) second_.wait();
}

void PictureAhead::wait(const NodeList& nodes) {
  if (!second_.done() && !positions_) {
    try {
      // On this thread alone: the loader has the other core.
      positions_ =
          std::make_unique<PositionMap>(nodes, PositionMap::kOneThread);
    } catch (const std::bad_alloc&) {
      // The picture lays them out itself.
    }
  }
  wait();
}

TextPainter& PictureAhead::text() {
  wait();
  // A painter left half-way by a lack of memory is not trusted; a new one
  // starts from nothing.
  if (spoilt_) {
    text_ = std::make_unique<TextPainter>();
    spoilt_ = false;
  }
  return *text_;
}

std::unique_ptr<PositionMap> PictureAhead::take_positions(
    const NodeList& nodes) {
  if (!positions_ || !positions_->of(nodes)) return nullptr;
  return std::move(positions_);
}

std::expected<void, DrawError> draw_image(const NodeList& nodes,
                                          const GoodLoops& good,
                                          std::string summary, Output& out,
                                          const std::string& target,
                                          PaintOrder order) {
  TextPainter text;
  return draw_image_with(
      nodes, good, std::move(summary), out,
      [&]() -> TextPainter& { return text; }, target, order, nullptr, nullptr);
}

std::expected<void, DrawError> draw_image(const NodeList& nodes,
                                          const GoodLoops& good,
                                          std::string summary, Output& out,
                                          PictureAhead& ahead,
                                          const std::string& target,
                                          PaintOrder order) {
  // The fonts are asked for once the rest is ready to paint.
  return draw_image_with(
      nodes, good, std::move(summary), out,
      [&]() -> TextPainter& { return ahead.text(); }, target, order,
      ahead.take_positions(nodes), &ahead.second());
}

namespace {

template <class TextOf>
std::expected<void, DrawError> draw_image_with(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, TextOf text_of, const std::string& target, PaintOrder order,
    std::unique_ptr<PositionMap> positions, SecondThread* second) {
  const std::size_t lines = count_text_lines(summary);
  const std::uint64_t height = std::uint64_t{kChartHeight} + kBandBaseHeight +
                               std::uint64_t{kBandLineHeight} * lines;
  if (height > 0x7fffffffu) {
    return std::unexpected(DrawError{"a picture of " + std::to_string(height) +
                                     " rows is too tall"});
  }
  // Everything the save needs is had before a file is made.
  std::optional<PngEncoder> encoder;
  try {
    encoder.emplace(kPictureWidth);
    if (!positions) positions = std::make_unique<PositionMap>(nodes);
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
    painted = paint_picture(*created, text_of(), nodes, good, *positions,
                            summary, order, second);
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

}  // namespace

}  // namespace graph_loops
