// The graph picture: nodes on a circle, their links, the good loops in the
// highlight colour and the loop lengths in a band below, saved as graph.png.
// This is what the run driver uses, with the work ahead (picture_ahead.hpp);
// the painting is picture_painter.hpp, the chart and its walk chart.hpp,
// the painters in_order_painter.hpp and fast_painter.hpp, the save
// picture_file.hpp.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "graph_input.hpp"
#include "loop_types.hpp"
#include "output.hpp"
#include "picture_painter.hpp"

namespace graph_loops {

class PictureAhead;
class PngEncoder;

// How the painted surface goes into its file: save_picture
// (picture_file.hpp) for the program, something else in tests.
using SavePicture = std::function<std::expected<void, DrawError>(
    const Surface&, PngEncoder&, const std::string&)>;

// Draws the whole picture into `target` (graph.png for the program) and
// prints "Graph saved to <target>\n" on success.  On an error it prints
// nothing; the picture as drawn so far is still saved on the way out.  A
// save that fails after the painting went well is tried once more; the
// first failure is the error, whatever the second try gives.  Memory that
// runs out while drawing is such an error, "out of memory: ...".
[[nodiscard]] std::expected<void, DrawError> draw_image(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, const std::string& target = "graph.png",
    PaintOrder order = PaintOrder::kAuto);
// The same, saved by `save` in place of save_picture.
[[nodiscard]] std::expected<void, DrawError> draw_image(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, const SavePicture& save,
    const std::string& target = "graph.png",
    PaintOrder order = PaintOrder::kAuto);
// The same with the fonts and places that `ahead` has made.
[[nodiscard]] std::expected<void, DrawError> draw_image(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, PictureAhead& ahead, const std::string& target = "graph.png",
    PaintOrder order = PaintOrder::kAuto);

}  // namespace graph_loops
