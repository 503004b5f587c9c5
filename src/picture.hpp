// The graph picture: nodes on a circle, their links, the good loops in the
// highlight colour and the loop lengths in a band below, saved as graph.png.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fonts.hpp"
#include "graph_input.hpp"
#include "loop_search.hpp"
#include "output.hpp"
#include "surface.hpp"

namespace graph_loops {

inline constexpr Rgb kBackgroundColour{38, 38, 36};
inline constexpr Rgb kTextColour{250, 249, 245};
inline constexpr Rgb kNodeColour{72, 72, 68};
inline constexpr Rgb kLoopColour{217, 119, 87};

inline constexpr std::uint32_t kPictureWidth = 800;
inline constexpr std::uint32_t kChartHeight = 800;
inline constexpr std::uint32_t kBandBaseHeight = 100;
inline constexpr std::uint32_t kBandLineHeight = 40;
inline constexpr std::uint32_t kLinkWidth = 4;
inline constexpr std::uint32_t kLoopWidth = 5;
inline constexpr std::int32_t kMarkerSize = 30;
inline constexpr FontSpec kBandFont{30, false};
inline constexpr FontSpec kLabelFont{40, true};

// A point of the chart: x and y from 0 to 800, y upwards.
struct ChartPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const ChartPoint&, const ChartPoint&) = default;
};

// Node id -> its point; where ids repeat, the last node's point.
using PositionMap = std::unordered_map<Id, ChartPoint>;

// The nodes evenly spaced on a circle of radius 300 around (400, 400),
// counter-clockwise from (700, 400); every node counts towards the spacing.
[[nodiscard]] PositionMap layout_positions(const NodeList& nodes);

// Lines as the text band counts them: cut after every "\n"; a last piece
// counts only when it is not empty.
[[nodiscard]] std::size_t count_text_lines(std::string_view text);

// Chart units to the pixel of the plotting square (10..790 both ways, y
// flipped), each coordinate rounded as p0 + floor(t*d + 0.001) for a rising
// axis and p0 + ceil(t*d - 0.001) for a falling one, then held inside the
// square.
[[nodiscard]] Pixel to_pixel(ChartPoint point);

// The two shapes of a node marker, in drawing order: a filled disc and the
// node's id as its label, in pixels.
struct NodeMarker {
  Pixel centre;
  std::int32_t radius = 0;
  Rgb disc_colour;
  std::string label;  // the id in decimal
  Pixel label_anchor;  // top-left corner, 10 pixels left of and above centre
};

// The marker of the node with `id` at pixel q with the given size (the
// disc's radius, 0 for a negative size) and disc colour; the label's font
// and colour are fixed (kLabelFont, kTextColour).
[[nodiscard]] NodeMarker make_node_marker(Id id, Pixel q, std::int32_t size,
                                          Rgb disc_colour);

// The surface and the text painter that the layers draw with.
struct Chart {
  Surface& surface;
  TextPainter& text;
};

// The layers, bottom to top.  Each gives success or its first error.
[[nodiscard]] std::expected<void, DrawError> draw_links(
    Chart& chart, const NodeList& nodes, const PositionMap& positions);
[[nodiscard]] std::expected<void, DrawError> draw_node_marker(
    Chart& chart, Id id, ChartPoint point, Rgb disc_colour);
[[nodiscard]] std::expected<void, DrawError> draw_node_markers(
    Chart& chart, const NodeList& nodes, const PositionMap& positions);
[[nodiscard]] std::expected<void, DrawError> draw_good_loops(
    Chart& chart, const GoodLoops& good, const NodeList& nodes,
    const PositionMap& positions);
[[nodiscard]] std::expected<void, DrawError> draw_text_band(
    Chart& chart, std::string_view summary);

// Paints the links, the node markers and the good loops, every shape in
// turn (kInOrder below).
[[nodiscard]] std::expected<void, DrawError> paint_in_order(
    Chart& chart, const NodeList& nodes, const GoodLoops& good,
    const PositionMap& positions);

// Paints the links, the node markers and the good loops as kLayered below
// does.  The label font must be known to work (the digits lay out).
[[nodiscard]] std::expected<void, DrawError> paint_layered(
    Chart& chart, const NodeList& nodes, const GoodLoops& good,
    const PositionMap& positions);

// How draw_image paints the chart.  kInOrder draws every shape of every
// layer in turn, exactly as the layers above do.  kLayered gives the same
// pixels at a cost that grows with the distinct shapes rather than with their
// repetitions: a shape that an identical later one paints over is skipped,
// and a label is blended only where no later opaque shape covers it.
enum class PaintOrder { kInOrder, kLayered };

// Draws the whole picture into `target` (graph.png for the program) and
// prints "Graph saved to <target>\n" on success.  On an error it prints
// nothing; the picture as drawn so far is still written on the way out.
// Memory that runs out while drawing is such an error, "out of memory:
// drawing the picture".
[[nodiscard]] std::expected<void, DrawError> draw_image(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, const std::string& target = "graph.png",
    PaintOrder order = PaintOrder::kLayered);

}  // namespace graph_loops
