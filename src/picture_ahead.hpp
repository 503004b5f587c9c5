// The picture's work ahead of its turn: its fonts loaded and its places
// laid out on a second thread while the data is read and searched, and the
// thread kept for the fast painter's second window.
#pragma once

#include <cstddef>
#include <memory>

#include "graph_input.hpp"
#include "side_by_side.hpp"

namespace graph_loops {

class PositionMap;
class TextPainter;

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
  // The threads for the painter's windows beyond two, made by wait() for
  // a big chart where the run may use more than two cores.
  [[nodiscard]] Crew& crew() { return crew_; }

 private:
  void wait();

  std::unique_ptr<TextPainter> text_;
  bool spoilt_ = false;  // the loader stopped on an exception
  std::unique_ptr<PositionMap> positions_;
  // Stopped before the painter that its task uses goes.
  SecondThread second_;
  Crew crew_;
};

}  // namespace graph_loops
