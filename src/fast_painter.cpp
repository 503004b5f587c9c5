#include "fast_painter.hpp"

// How it works.  Every link line, loop segment and disc is opaque with
// whole-pixel edges, so a pixel's final colour is that of the last opaque
// shape covering it, with the labels that come after that shape blended
// over it in order.  Hence two walks over the one shape sequence:
//
//   1. Back to front: each opaque shape paints only the pixels no later
//      shape has taken ("decided"); a marker or loop shape that paints any
//      is kept with the words it painted.  A line is passed over before
//      it is rasterised when, band of 8 rows by band, it lies in runs of
//      columns decided throughout the band (its ends lie in discs that come
//      later, so they are decided already); only the bands where that fails
//      are looked at pixel by pixel.  A disc or loop segment, once painted
//      or found hidden, hides every earlier copy of it; once the regions
//      that all lines and all discs can reach are decided, the walk stops.
//   2. Front to back, labels only: a label blends where its pixels were
//      last covered before it.  A pixel is live until it has the text
//      colour: blending the text colour over itself leaves it as it is at
//      any coverage, so no label can change it again, and it drops out
//      (nothing opaque has that colour, so only a label can give it).  A
//      label of a place whose last label changed no pixel is passed over
//      while no pixel changes, and so is a whole loop while every place to
//      come is such a place.  The walks stop or skip where nothing is left
//      to see.
//
// A pixel's colour depends on the shapes over it alone, so the covered rows
// are painted as two windows, each by both walks on a thread of its own;
// a window's maps count every pixel outside it as decided and never live,
// so a shape or label outside it costs O(1) there.  The threads share only
// what is read (the shapes, the digit tables) and write disjoint rows of
// the surface.
//
// Pixels are in surface coordinates (x right, y down).  Only the surface
// writes pixels; the bit maps and runs here are the painter's own.

#include <cassert>
#include <exception>
#include <utility>

#include "fast_label_pass.hpp"
#include "fast_opaque_pass.hpp"
#include "side_by_side.hpp"

namespace graph_loops {

namespace {

// Both passes over one canvas.  A pixel's colour depends only on the shapes
// over it, in order, so windows that do not overlap are painted apart: each
// pass sees the whole walk, and keeps only its window's pixels.  The labels'
// plan is asked for once the opaque pass is done.
template <class PlanOf>
void paint_canvas(Canvas& canvas, const ChartShapes& shapes,
                  const DigitLayout& digits, PlanOf plan_of) {
  OpaquePaint painted = paint_opaque(canvas, shapes);
  if (!shapes.has_nodes()) return;
  paint_labels(canvas, digits, plan_of(), std::move(painted), shapes);
}

}  // namespace

void paint_fast_window(Surface& surface, const ChartShapes& shapes,
                       const DigitLayout& digits, const LabelPlan& plan,
                       RowRange window) {
  Canvas canvas(surface, shapes.positions(), window);
  paint_canvas(canvas, shapes, digits,
               [&]() -> const LabelPlan& { return plan; });
}

FastPainter::FastPainter(Surface& surface, const PositionMap& positions,
                         SecondThread& second)
    : surface_(surface), positions_(positions) {
  if (!second.started() || !second.done()) return;  // one canvas for all
  second_ = &second;
  // The chart is symmetric about the circle's centre row, and so, nearly,
  // is the work.
  const RowRange window{split_row(), kCoverRows};
  if (!second_->give([this, window] { run_second(window); })) {
    second_ = nullptr;  // one canvas for all the rows
  }
}

FastPainter::~FastPainter() {
  if (second_ == nullptr) return;
  if (job_given_.load(std::memory_order_relaxed) == 0) give(nullptr);
  try {
    second_->wait();
  } catch (...) {
    // Nothing was painted that its failure could spoil.
  }
}

Coord FastPainter::split_row() {
  return to_pixel({kCircleCentreX, kCircleCentreY}).y;
}

void FastPainter::run_second(RowRange window) {
  Canvas canvas(surface_, positions_, window);
  await_change(job_given_, 0);
  const Job* job = job_;
  if (job == nullptr) return;
  paint_canvas(canvas, *job->shapes, *job->digits,
               [&]() -> const LabelPlan& { return plan_for(*job); });
}

// The plan is made by the first window to ask for it; the other waits for
// it.  A window that fails to make it leaves it to the other to try.
const LabelPlan& FastPainter::plan_for(const Job& job) {
  for (;;) {
    std::uint32_t state = kNoPlan;
    if (plan_state_.compare_exchange_strong(state, kPlanning,
                                            std::memory_order_acquire)) {
      try {
        plan_ = plan_labels(*job.shapes, *job.digits, surface_.width(),
                            covered_rows(surface_));
      } catch (...) {
        plan_state_.store(kNoPlan, std::memory_order_release);
        plan_state_.notify_all();
        throw;
      }
      plan_state_.store(kPlanMade, std::memory_order_release);
      plan_state_.notify_all();
      return plan_;
    }
    if (state == kPlanMade) return plan_;
    await_change(plan_state_, kPlanning);
  }
}

// Hands the second window its job (nullptr: none); once.
void FastPainter::give(const Job* job) {
  job_ = job;
  job_given_.store(1, std::memory_order_release);
  job_given_.notify_all();
}

void FastPainter::paint(const ChartShapes& shapes, const DigitLayout& digits) {
  assert(&shapes.positions() == &positions_);
  const Job job{&shapes, &digits};
  const bool two = second_ != nullptr;
  if (two) give(&job);
  std::exception_ptr failed;
  try {
    Canvas canvas(surface_, positions_, {0, two ? split_row() : kCoverRows});
    paint_canvas(canvas, shapes, digits,
                 [&]() -> const LabelPlan& { return plan_for(job); });
  } catch (...) {
    failed = std::current_exception();
  }
  if (two) {
    try {
      std::exchange(second_, nullptr)->wait();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace graph_loops
