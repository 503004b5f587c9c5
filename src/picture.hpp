// The graph picture: nodes on a circle, their links, the good loops in the
// highlight colour and the loop lengths in a band below, saved as graph.png.
// This is what the run driver uses; the chart and its walk are chart.hpp,
// the painters in_order_painter.hpp and fast_painter.hpp, the save
// picture_file.hpp.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "graph_input.hpp"
#include "loop_search.hpp"
#include "output.hpp"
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

// Paints the whole picture onto `surface`, which draw_image makes 800 x
// (900 + 40 per summary line): the background, the chart with the painter
// `order` asks for, the text band.  Gives the first drawing error, with the
// picture as painted up to it; memory that runs out throws std::bad_alloc.
// The fast painter's second window runs on `second` when that has been
// started, else on a thread of its own.
[[nodiscard]] std::expected<void, DrawError> paint_picture(
    Surface& surface, TextPainter& text, const NodeList& nodes,
    const GoodLoops& good, const PositionMap& positions,
    std::string_view summary, PaintOrder order, SecondThread* second = nullptr);

// What the picture makes ahead of its turn, while the machine would
// otherwise wait.  Its text painter's faces for the label and band fonts can
// be looked up and loaded, digits rendered, on a second thread:
// fontconfig's start-up (reading its configuration and its cache, some
// 10 ms) then overlaps the reading and parsing of a big data text.  Without
// start(), or where no thread can be started, the painter loads what it needs
// when it is first used, as it always does.  A failure to load is not kept: the
// painter meets it again when the picture asks for the font.  While the loader
// is still at work when the data has been parsed, the nodes' places are laid
// out for the picture.  The same thread paints the fast painter's second
// window later on, so that the picture need not wait for a new thread to
// get a core (side_by_side.hpp).
class PictureAhead {
 public:
  // Below this much data text, reading and parsing take less than the
  // loader (some 2.5 ms at the parse/bigfile bench row's 440 MB/s), and a
  // thread made before the search slows the search itself by some 10 %
  // (complete-300 into a pipe, median of alternated runs: 11.9 ms against 10.3
  // with a thread made and joined before it), so the fonts wait for the
  // picture.
  static constexpr std::size_t kEarlyBytes = std::size_t{1} << 20;

  PictureAhead();
  ~PictureAhead();  // waits for the loader, and stops its thread
  PictureAhead(const PictureAhead&) = delete;
  PictureAhead& operator=(const PictureAhead&) = delete;

  // Starts the loader, unless a second thread is not allowed
  // (side_by_side.hpp) or none can be had.
  void start();
  // Waits for the loader to be done, laying out the places of `nodes` first
  // if it is still at work.  Memory that runs out for the places leaves them
  // to the picture.
  void wait(const NodeList& nodes);
  // The painter, once the loader is done with it.
  [[nodiscard]] TextPainter& text();
  // The places of `nodes` as laid out while waiting, or nullptr: the
  // picture then lays them out itself.
  [[nodiscard]] std::unique_ptr<PositionMap> take_positions(
      const NodeList& nodes);
  // The thread for the painter's second window: started once start() has
  // been called and a thread could be had.
  [[nodiscard]] SecondThread& second() { return second_; }

 private:
  void wait();

  std::unique_ptr<TextPainter> text_;
  bool spoilt_ = false;  // the loader stopped on an exception
  std::unique_ptr<PositionMap> positions_;
  // Stopped before the painter that its task uses goes.
  SecondThread second_;
};

// Draws the whole picture into `target` (graph.png for the program) and
// prints "Graph saved to <target>\n" on success.  On an error it prints
// nothing; the picture as drawn so far is still saved on the way out (and a
// failed save is tried once more, its outcome ignored).  Memory that runs out
// while drawing is such an error, "out of memory: ...".
[[nodiscard]] std::expected<void, DrawError> draw_image(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, const std::string& target = "graph.png",
    PaintOrder order = PaintOrder::kAuto);
// The same with the fonts and places that `ahead` has made.
[[nodiscard]] std::expected<void, DrawError> draw_image(
    const NodeList& nodes, const GoodLoops& good, std::string summary,
    Output& out, PictureAhead& ahead, const std::string& target = "graph.png",
    PaintOrder order = PaintOrder::kAuto);

}  // namespace graph_loops
