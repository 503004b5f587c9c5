// The nodes whose markers a window of the fast painter looks at: those whose
// disc or label may reach its rows, as runs of consecutive nodes.  The nodes
// stand on the circle in NodeList order, so the centres of a band of rows
// make a few runs, and a walk of the markers jumps from run to run instead
// of turning down every marker outside the window one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chart.hpp"
#include "fast_canvas.hpp"
#include "fonts.hpp"

namespace graph_loops {

class NodeRuns {
 public:
  // Past this many runs the nodes are taken whole: their order on the
  // circle is not NodeList order (ids repeated, say), and a run a node
  // would cost more than the test it saves.
  static constexpr std::size_t kMostRuns = 4096;

  // Every node of `count`.
  [[nodiscard]] static NodeRuns all(std::size_t count);
  // The nodes of `shapes` whose centre's row lies in [low, high].
  [[nodiscard]] static NodeRuns centred_in(const ChartShapes& shapes, Coord low,
                                           Coord high);

  // The first node wanted from v on, walking `direction` (backward: the
  // last one up to v); kNoPosition for none.  A walk asks for the node
  // after each one it visits, so a node of the run last found is answered
  // at once.
  [[nodiscard]] std::size_t from(std::size_t v, Direction direction) const {
    if (last_ < runs_.size() && runs_[last_].begin <= v &&
        v < runs_[last_].end) {
      return v;
    }
    return search(v, direction);
  }
  // Calls visit(v) for each node wanted, in the walk's order.
  template <class Visit>
  void each(Direction direction, Visit visit) const {
    if (direction == Direction::kForward) {
      for (const Run& run : runs_) {
        for (std::size_t v = run.begin; v < run.end; ++v) visit(v);
      }
    } else {
      for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        for (std::size_t v = run->end; v-- > run->begin;) visit(v);
      }
    }
  }

 private:
  struct Run {
    std::size_t begin;
    std::size_t end;
  };
  // from() where v is not in runs_[last_]; sets last_ to the run found.
  [[nodiscard]] std::size_t search(std::size_t v, Direction direction) const;

  std::vector<Run> runs_;         // in order, apart, none empty
  mutable std::size_t last_ = 0;  // the run from() found last
};

// The nodes whose markers may reach the canvas's window: a disc there, or a
// label with the rows `label_rows` from its anchor.
[[nodiscard]] NodeRuns markers_in_reach(const Canvas& canvas,
                                        const ChartShapes& shapes,
                                        DigitLayout::InkRows label_rows);

}  // namespace graph_loops
