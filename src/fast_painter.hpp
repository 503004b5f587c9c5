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
//   fast_painter.*        the windows on threads of their own; this overview;
//   fast_canvas.*         the canvas a window is painted on: what is
//                         decided (fast_decided_map.*, with runs of columns
//                         decided through bands) and what shapes can reach;
//   fast_opaque_pass.*    pass 1, which alone paints the canvas;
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
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "chart.hpp"
#include "fast_decided_map.hpp"
#include "fast_label_pass.hpp"
#include "fonts.hpp"
#include "side_by_side.hpp"

namespace graph_loops {

// The fast painter, set up as soon as the places are known.  The covered
// rows are split into windows, one per core the run may use up to
// kMostWindows for a big chart, two for a smaller one, one on one core;
// each window's thread makes its canvas at once, while the caller makes
// the shapes and paints the background, and then waits to be handed the
// shapes.  The last window runs on `second`, which its owner has started
// and handed down, the ones between on the threads of `crew` where it has
// them ready or else on threads of their own, the first on the caller's.  Where
// `second` is not running (no second thread is allowed, side_by_side.hpp, or
// none could be had) or is still busy, one canvas holds all the covered rows; a
// window whose thread cannot be had is painted by the caller after its own.
// Pixels are written only once paint() is called.
class FastPainter {
 public:
  // At most this many windows: past 8, the walk that every window makes of
  // every shape costs more than the window's share of the labels saves.
  static constexpr std::size_t kMostWindows = 8;
  // Below this many places, two windows at most: a thread more costs some
  // 0.1 ms to start and up to a few ms to get a core, more than its share
  // of the labels-100k-long-loops bench row's label pass.
  static constexpr std::size_t kManyWindowsPlaces = std::size_t{1} << 17;

  // The windows for a chart of `places` places, where a second thread runs
  // (kManyWindowsPlaces, kMostWindows).
  [[nodiscard]] static std::size_t windows_for(std::size_t places);
  // `windows`, when not 0, is the number of windows wanted instead of the
  // one the cores and the places give (still one without `second`).
  FastPainter(Surface& surface, const PositionMap& positions,
              SecondThread& second, std::size_t windows = 0,
              Crew* crew = nullptr);
  // Windows still waiting are told that there is nothing to paint; they
  // are waited for either way.
  ~FastPainter();
  FastPainter(const FastPainter&) = delete;
  FastPainter& operator=(const FastPainter&) = delete;

  // Paints the links, the node markers and the good loops of `shapes`, whose
  // places are the ones given at the start, pixel for pixel as
  // paint_in_order would, with `digits` the label font's.  The labels' plan
  // (plan_labels, fast_label_pass.hpp), which every window reads, is made by
  // the first of them to be done with its opaque pass.  Once only.  Memory
  // that runs out throws std::bad_alloc, with every thread done.
  void paint(const ChartShapes& shapes, const DigitLayout& digits);

  // The windows for `count` of them: the covered rows cut where the circle
  // holds as many places above the cut as below it in each window, the
  // circle's centre row for two.
  [[nodiscard]] static std::vector<RowRange> split_rows(std::size_t count);

 private:
  struct Job {
    const ChartShapes* shapes;
    const DigitLayout* digits;
  };
  // A window painted on a thread of its own or of the crew, and what it
  // threw.
  struct Helper {
    RowRange window;
    std::thread thread;
    SecondThread* member = nullptr;  // the crew's thread, if any
    std::exception_ptr failed;
  };
  // A window's canvas, then the job (nullptr: none).
  void run_window(RowRange window);
  const LabelPlan& plan_for(const Job& job);
  void give(const Job* job);
  // Waits for every window's thread; gives the first failure.
  std::exception_ptr join_all();

  Surface& surface_;
  const PositionMap& positions_;
  // The caller's windows: its own, then those no thread could be had for.
  std::vector<RowRange> own_;
  SecondThread* second_ = nullptr;  // painting the last window, or none
  std::vector<std::unique_ptr<Helper>> helpers_;
  const Job* job_ = nullptr;  // written before job_given_ is set
  std::atomic<std::uint32_t> job_given_{0};
  // The labels' plan: none, being made by one window, or made.
  enum : std::uint32_t { kNoPlan, kPlanning, kPlanMade };
  std::atomic<std::uint32_t> plan_state_{kNoPlan};
  LabelPlan plan_;
};

}  // namespace graph_loops
