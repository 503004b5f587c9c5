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
// are painted as windows, each by both walks on a thread of its own;
// a window's maps count every pixel outside it as decided and never live,
// so a shape or label outside it costs O(1) there, and the markers whose
// disc and label miss it are not walked there at all (fast_node_runs.hpp).
// The threads share only what is read (the shapes, the digit tables) and
// write disjoint rows of the surface.
//
// Pixels are in surface coordinates (x right, y down).  Only the surface
// writes pixels; the bit maps and runs here are the painter's own.

#include <algorithm>
#include <cassert>
#include <cmath>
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
  const NodeRuns markers = markers_in_reach(canvas, shapes, digits.ink_rows());
  OpaquePaint painted = paint_opaque(canvas, shapes, markers);
  if (!shapes.has_nodes()) return;
  paint_labels(canvas, digits, plan_of(), std::move(painted), shapes, markers);
}

}  // namespace

FastPainter::FastPainter(Surface& surface, const PositionMap& positions,
                         SecondThread& second, std::size_t windows, Crew* crew)
    : surface_(surface), positions_(positions) {
  if (windows == 0) windows = windows_for(positions.size());
  const std::size_t count = !second.started() || !second.done() ? 1 : windows;
  const std::vector<RowRange> cuts = split_rows(count);
  // All that may run out of memory comes first: once a window's thread
  // runs, nothing here throws, so the destructor always waits for it.
  own_.reserve(count);
  own_.push_back(cuts.front());
  if (count == 1) return;
  helpers_.reserve(count - 2);
  for (std::size_t k = 1; k + 1 < count; ++k) {
    helpers_.push_back(std::make_unique<Helper>());
    helpers_.back()->window = cuts[k];
  }
  // The last window on the second thread, the ones between on threads of
  // their own; a window without one is the caller's.
  second_ = &second;
  const RowRange last = cuts.back();
  if (!second_->give([this, last] { run_window(last); })) {
    second_ = nullptr;
    own_.push_back(last);
  }
  const std::size_t ready = crew != nullptr ? crew->ready() : 0;
  for (std::size_t k = 0; k < helpers_.size(); ++k) {
    Helper& h = *helpers_[k];
    const auto paint = [this, &h] {
      try {
        run_window(h.window);
      } catch (...) {
        h.failed = std::current_exception();
      }
    };
    if (k < ready && crew->member(k).give(paint)) {
      h.member = &crew->member(k);
      continue;
    }
    try {
      h.thread = std::thread(paint);
    } catch (...) {
      own_.push_back(h.window);  // no thread to be had
    }
  }
}

std::size_t FastPainter::windows_for(std::size_t places) {
  return places < kManyWindowsPlaces
             ? 2
             : std::clamp<std::size_t>(usable_cores(), 2, kMostWindows);
}

FastPainter::~FastPainter() {
  if (job_given_.load(std::memory_order_relaxed) == 0) give(nullptr);
  // Nothing was painted that a failure could spoil.
  (void)join_all();
}

std::vector<RowRange> FastPainter::split_rows(std::size_t count) {
  // The places stand evenly by angle, so the share of them above chart
  // height cy + r cos(a) is a / pi: the cuts stand at a = pi k / count.
  constexpr double kPi = 3.141592653589793;
  std::vector<RowRange> windows;
  Coord from = 0;
  for (std::size_t k = 1; k < count; ++k) {
    const double cosine = 2 * k == count
                              ? 0.0
                              : std::cos(kPi * static_cast<double>(k) /
                                         static_cast<double>(count));
    const Coord cut =
        to_pixel({kCircleCentreX, kCircleCentreY + kCircleRadius * cosine}).y;
    windows.push_back({from, cut});
    from = cut;
  }
  windows.push_back({from, kCoverRows});
  return windows;
}

void FastPainter::run_window(RowRange window) {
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

// Hands the windows their job (nullptr: none); once.
void FastPainter::give(const Job* job) {
  job_ = job;
  job_given_.store(1, std::memory_order_release);
  job_given_.notify_all();
}

std::exception_ptr FastPainter::join_all() {
  std::exception_ptr failed;
  if (second_ != nullptr) {
    try {
      std::exchange(second_, nullptr)->wait();
    } catch (...) {
      failed = std::current_exception();
    }
  }
  for (const std::unique_ptr<Helper>& helper : helpers_) {
    if (helper->member != nullptr) {
      helper->member->wait();  // the task keeps what it throws
    } else if (helper->thread.joinable()) {
      helper->thread.join();
    }
    if (!failed) failed = helper->failed;
  }
  helpers_.clear();
  return failed;
}

void FastPainter::paint(const ChartShapes& shapes, const DigitLayout& digits) {
  assert(&shapes.positions() == &positions_);
  const Job job{&shapes, &digits};
  give(&job);
  std::exception_ptr failed;
  try {
    for (const RowRange window : own_) {
      Canvas canvas(surface_, positions_, window);
      paint_canvas(canvas, shapes, digits,
                   [&]() -> const LabelPlan& { return plan_for(job); });
    }
  } catch (...) {
    failed = std::current_exception();
  }
  const std::exception_ptr other = join_all();
  if (!failed) failed = other;
  if (failed) std::rethrow_exception(failed);
}

}  // namespace graph_loops
