#include "picture.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "chart.hpp"
#include "fonts.hpp"
#include "picture_ahead.hpp"
#include "picture_file.hpp"
#include "png_encoder.hpp"
#include "side_by_side.hpp"
#include "text_escape.hpp"

namespace graph_loops {

namespace {

const DrawError kOutOfMemory{"out of memory: drawing the picture"};

// The picture drawn and saved by save(surface, encoder, target); text_of()
// gives the text painter, asked for only once the pixels are to be painted.
// The fast painter's second window runs on `second`, whose owner hands it
// down; it is started here when the fast painter is chosen and it is not
// running yet.
template <class TextOf, class Save>
std::expected<void, DrawError> draw_image_with(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, TextOf text_of, Save save, const std::string& target,
    PaintOrder order, std::unique_ptr<PositionMap> positions,
    SecondThread& second, Crew* crew);

}  // namespace

std::expected<void, DrawError> draw_image(const NodeList& nodes,
                                          const GoodLoops& good,
                                          std::string summary, Output& out,
                                          const std::string& target,
                                          PaintOrder order) {
  return draw_image(nodes, good, std::move(summary), out,
                    SavePicture(save_picture), target, order);
}

std::expected<void, DrawError> draw_image(const NodeList& nodes,
                                          const GoodLoops& good,
                                          std::string summary, Output& out,
                                          const SavePicture& save,
                                          const std::string& target,
                                          PaintOrder order) {
  TextPainter text;
  // Stopped before the painter that its task uses goes.
  SecondThread second;
  return draw_image_with(
      nodes, good, std::move(summary), out,
      [&]() -> TextPainter& { return text; }, save, target, order, nullptr,
      second, nullptr);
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
      [&]() -> TextPainter& { return ahead.text(); }, save_picture, target,
      order, ahead.take_positions(nodes), ahead.second(), &ahead.crew());
}

namespace {

template <class TextOf, class Save>
std::expected<void, DrawError> draw_image_with(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, TextOf text_of, Save save, const std::string& target,
    PaintOrder order, std::unique_ptr<PositionMap> positions,
    SecondThread& second, Crew* crew) {
  const std::size_t lines = count_text_lines(summary);
  const std::uint64_t height = std::uint64_t{kChartHeight} + kBandBaseHeight +
                               std::uint64_t{kBandLineHeight} * lines;
  if (height > std::uint64_t{std::numeric_limits<Coord>::max()}) {
    return std::unexpected(DrawError{"a picture of " + std::to_string(height) +
                                     " rows is too tall"});
  }
  // Everything the save needs is had before a file is made.
  std::optional<PngEncoder> encoder;
  try {
    encoder.emplace(std::uint32_t{kPictureWidth});
    if (!positions) positions = std::make_unique<PositionMap>(nodes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
  // A row count, within a coordinate's range as checked above.
  auto created = Surface::create(kPictureWidth, static_cast<Coord>(height));
  if (!created) return std::unexpected(created.error());
  order = choose_painter(nodes, good, order);
  if (order == PaintOrder::kFast && !second.started()) (void)second.start();
  // Whatever stops the painting, the picture as drawn so far is saved; a
  // save that fails after a whole painting is tried once more, and only its
  // first error counts.
  std::expected<void, DrawError> painted;
  try {
    painted = paint_picture(*created, text_of(), nodes, good, *positions,
                            summary, order, second, crew);
  } catch (const std::bad_alloc&) {
    painted = std::unexpected(kOutOfMemory);
  }
  auto saved = save(*created, *encoder, target);
  if (!painted) {
    return painted;
  }
  if (!saved) {
    (void)save(*created, *encoder, target);
    return saved;
  }
  out.put("Graph saved to " + escape_text(target) + "\n");
  return {};
}

}  // namespace

}  // namespace graph_loops
