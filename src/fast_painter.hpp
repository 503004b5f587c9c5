// The fast painter: the chart's shapes with the same pixels as the in-order
// painter (in_order_painter.hpp) gives, at a cost that follows what stays
// visible rather than every shape drawn.  It relies on the facts of the
// painting order listed beside the walk (chart.hpp) and writes pixels only
// through the surface.
//
// It is two passes over the one walk: the opaque shapes back to front
// (fast_opaque_pass.hpp), then the labels front to back (fast_label_pass.hpp);
// each header states its invariants and what it costs.  Its files, all
// named fast_*:
//   fast_painter.*        the two windows on two threads; this overview;
//   fast_opaque_pass.*    pass 1, over fast_decided_map.* (what is decided,
//                         and runs of columns decided through bands);
//   fast_label_pass.*     pass 2, the walk of the labels, made of
//                         fast_label_plan.* (what is known before it),
//                         fast_settling.*, fast_noisy_set.hpp and
//                         fast_quiet_grid.hpp, over fast_live_map.hpp and
//                         fast_glyph_ink.hpp (the digits' ink as bit rows);
//   fast_bits.hpp         word masks, shifts and pointer jumping.
//
// Its words, in every one of these files:
//   window    the rows [y0, y1) of the covered rows that one canvas paints;
//             every pixel outside it counts as decided and is never live.
//   decided   (pass 1) a pixel that a later opaque shape has taken: walked
//             back to front, a shape paints only pixels not decided yet.
//   visible   (pass 1) a marker or loop shape that painted some pixels; the
//             words it painted are its entry of the OpaquePaint.
//   place     the pixel of an id on the circle (PositionMap); every label
//             of an id stands at its place, so labels are counted by place.
//   slot      the number of a place whose label comes again (a loop's, a
//             twin id's), with its label box (LabelPlan).
//   open      (settling) a pixel not yet passed, walking back, by its last
//             opaque shape or by a label covering it fully.
//   settled   a pixel given the text colour before the walk forward because
//             a label after its last opaque shape covers it fully.
//   live      (pass 2) a pixel in the window, whose last opaque shape has
//             come, that is not settled and not of the text colour: the
//             only pixels a label to come can change.
//   reach     a visible shape's pixels come into the labels' reach once the
//             walk forward has passed it: they turn live.
//   quiet     a place whose last label changed no pixel and whose label box
//             has not changed since; its label is passed over.
//   wake      a change in a quiet place's box makes it not quiet again.
//   retired   a place whose last marker the walk has passed.
//   noisy     a place neither quiet nor retired; a loop none of whose
//             places is noisy is passed over whole.
#pragma once

#include <atomic>
#include <cstdint>

#include "chart.hpp"
#include "fast_decided_map.hpp"
#include "fast_label_pass.hpp"
#include "fonts.hpp"
#include "side_by_side.hpp"

namespace graph_loops {

// The fast painter, set up as soon as the places are known: the second
// window's thread, `second`, which its owner has started and handed down,
// makes its canvas then, while the caller makes the shapes and paints the
// background, and then waits to be handed the shapes.  Where `second` is
// not running (no second thread is allowed, side_by_side.hpp, or none
// could be had) or is still busy, one canvas holds all the covered rows.
// Pixels are written only once paint() is called.
class FastPainter {
 public:
  FastPainter(Surface& surface, const PositionMap& positions,
              SecondThread& second);
  // A second window still waiting is told that there is nothing to paint;
  // it is waited for either way.
  ~FastPainter();
  FastPainter(const FastPainter&) = delete;
  FastPainter& operator=(const FastPainter&) = delete;

  // Paints the links, the node markers and the good loops of `shapes`, whose
  // places are the ones given at the start, pixel for pixel as
  // paint_in_order would, with `digits` the label font's.  The labels' plan
  // (plan_labels, fast_label_pass.hpp), which both windows read, is made by the
  // first of them to be done with its opaque pass.  Once only.  Memory that
  // runs out throws std::bad_alloc, with both threads done.
  void paint(const ChartShapes& shapes, const DigitLayout& digits);

 private:
  struct Job {
    const ChartShapes* shapes;
    const DigitLayout* digits;
  };
  // The first row of the second window: the circle's centre row.
  [[nodiscard]] static Coord split_row();
  // The second window: its canvas, then the job (nullptr: none).
  void run_second(RowRange window);
  const LabelPlan& plan_for(const Job& job);
  void give(const Job* job);

  Surface& surface_;
  const PositionMap& positions_;
  SecondThread* second_ = nullptr;  // painting the second window, or none
  const Job* job_ = nullptr;        // written before job_given_ is set
  std::atomic<std::uint32_t> job_given_{0};
  // The labels' plan: none, being made by one window, or made.
  enum : std::uint32_t { kNoPlan, kPlanning, kPlanMade };
  std::atomic<std::uint32_t> plan_state_{kNoPlan};
  LabelPlan plan_;
};

// The same for the covered rows [window.y0, window.y1) alone, leaving every
// other pixel as it is, with `plan` the labels' plan for the surface
// (plan_labels, fast_label_pass.hpp); what each window's thread does.
void paint_fast_window(Surface& surface, const ChartShapes& shapes,
                       const DigitLayout& digits, const LabelPlan& plan,
                       RowRange window);

}  // namespace graph_loops
