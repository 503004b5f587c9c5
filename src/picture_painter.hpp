// The picture's painting, once its surface is made: the background, the
// chart with the painter chosen for it, the text band.  What draw_image
// (picture.hpp) calls, and the tests and benchmarks of the painters.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "graph_input.hpp"
#include "loop_types.hpp"
#include "side_by_side.hpp"
#include "surface.hpp"

namespace graph_loops {

struct Chart;
class PositionMap;
class TextPainter;

// Lines as the text band counts them: cut after every "\n"; a last piece
// counts only when it is not empty.
[[nodiscard]] std::size_t count_text_lines(std::string_view text);

// The lines of the summary in the band below the chart, each anchored 20
// pixels from the left, the first at row 830 and each next 40 rows lower,
// in the band font; gives the first text error.
[[nodiscard]] std::expected<void, DrawError> draw_text_band(
    Chart& chart, std::string_view summary);

// How draw_image paints the chart.  kInOrder paints every shape in turn;
// kFast paints with the fast painter (fast_painter.hpp), the same pixels at
// a cost that follows what stays visible; kAuto takes the fast painter for
// scenes large enough to gain from it.
enum class PaintOrder { kAuto, kInOrder, kFast };

// The painter that `order` asks for, kAuto resolved for the scene of
// `nodes` and `good`.
[[nodiscard]] PaintOrder choose_painter(const NodeList& nodes,
                                        const GoodLoops& good,
                                        PaintOrder order);

// Paints the whole picture onto `surface`, which draw_image makes 800 x
// (900 + 40 per summary line): the background, the chart with the painter
// `order` asks for, the text band.  Gives the first drawing error, with the
// picture as painted up to it; memory that runs out throws std::bad_alloc.
// The fast painter's second window runs on `second` when its owner has
// started it, and windows beyond two on the threads of `crew` that are
// ready; else one thread paints all the rows.
[[nodiscard]] std::expected<void, DrawError> paint_picture(
    Surface& surface, TextPainter& text, const NodeList& nodes,
    const GoodLoops& good, const PositionMap& positions,
    std::string_view summary, PaintOrder order, SecondThread& second,
    Crew* crew = nullptr);

}  // namespace graph_loops
