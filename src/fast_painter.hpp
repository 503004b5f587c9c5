// The fast painter: the chart's shapes with the same pixels as the in-order
// painter (in_order_painter.hpp) gives, at a cost that follows what stays
// visible rather than every shape drawn.  It relies on the facts of the
// painting order listed beside the walk (chart.hpp) and writes pixels only
// through the surface.
//
// It is two passes over the one walk: the opaque shapes back to front
// (opaque_pass.hpp), then the labels front to back (label_pass.hpp); each
// header states its invariants and what it costs.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "chart.hpp"
#include "decided_map.hpp"
#include "fonts.hpp"
#include "label_pass.hpp"

namespace graph_loops {

// The fast painter, set up as soon as the places are known: the second
// window's thread starts then and makes its canvas while the caller makes
// the shapes and paints the background, and then waits to be handed the
// shapes.  Where no second thread is allowed (side_by_side.hpp) or none can
// be had, one canvas holds all the covered rows.  Pixels are written only
// once paint() is called.
class FastPainter {
 public:
  FastPainter(Surface& surface, const PositionMap& positions);
  // A thread still waiting is told that there is nothing to paint; it is
  // joined either way.
  ~FastPainter();
  FastPainter(const FastPainter&) = delete;
  FastPainter& operator=(const FastPainter&) = delete;

  // Paints the links, the node markers and the good loops of `shapes`, whose
  // places are the ones given at the start, pixel for pixel as
  // paint_in_order would, with `digits` the label font's.  The labels' plan
  // (plan_labels, label_pass.hpp), which both windows read, is made by the
  // first of them to be done with its opaque pass.  Once only.  Memory that
  // runs out throws std::bad_alloc, with both threads done.
  void paint(const ChartShapes& shapes, const DigitLayout& digits);

 private:
  struct Job {
    const ChartShapes* shapes;
    const DigitLayout* digits;
  };
  // The first row of the second window: the circle's centre row.
  [[nodiscard]] static std::int32_t split_row();
  // The second window's thread: its canvas, then the job (nullptr: none).
  void run_second(DecidedMap::Rows window);
  const LabelPlan& plan_for(const Job& job);
  void give(const Job* job);
  void hand_over(const Job* job);

  Surface& surface_;
  const PositionMap& positions_;
  std::thread second_;
  std::mutex lock_;  // for the hand-over
  std::condition_variable handed_;
  bool job_set_ = false;
  const Job* job_ = nullptr;
  std::exception_ptr second_failed_;
  std::mutex plan_lock_;  // held while the plan is made
  bool plan_made_ = false;
  LabelPlan plan_;
};

// The same for the covered rows [window.y0, window.y1) alone, leaving every
// other pixel as it is, with `plan` the labels' plan for the surface
// (plan_labels, label_pass.hpp); what each window's thread does.
void paint_fast_window(Surface& surface, const ChartShapes& shapes,
                       const DigitLayout& digits, const LabelPlan& plan,
                       DecidedMap::Rows window);

}  // namespace graph_loops
