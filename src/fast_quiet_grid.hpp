// The quiet grid of the label walk (fast_label_pass.hpp): it wakes the quiet
// places whose label box a change meets.  A quiet place's last label
// changed no pixel, and a label reads and writes nothing outside its box,
// so the place stays quiet while no pixel of its box changes.  Only a place
// whose label comes again (a loop's, a twin id's) can be met again, so only
// those have slots and boxes (LabelPlan).
//
// The canvas is cut into cells of kCell x kCell pixels.  While quiet, a
// place is listed in every cell that its box meets.  A change (a pixel that
// a label changed, pixels that come into the labels' reach) grows its
// cell's box of changes; wake_changed() then looks, in each cell with
// changes, at the places listed there only: those whose box meets the
// cell's box of changes wake and leave the list, the others stay.  A place
// that goes quiet again is listed anew in the cells that looked at their
// list since it was listed last; the others still hold it.
//
// Invariants:
//  1. Every quiet place with a slot is listed in each cell its box meets:
//     list() lists it where it is not listed yet, and a look drops only
//     places that are awake or that it wakes.
//  2. A cell lists a place at most twice, and at most once after a look
//     (a look keeps each quiet place once).
//  3. changed_cells_ holds each cell whose box of changes is not empty,
//     once, and no other; every other cell's box is empty.
//
// What it costs: O(C) a place going quiet, for the C cells its box meets;
// O(1) a change; and a cell with changes looks at the places listed in it,
// each of which either wakes (paid for by its going quiet) or stays.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "chart.hpp"
#include "fast_label_plan.hpp"
#include "surface.hpp"

namespace graph_loops {

class QuietGrid {
 public:
  // The cell size: bench rows complete-300, complete-600 and
  // labels-20k-long-loops (label phase) came out within a few per cent at
  // 16 and 32 pixels and slower at 8.
  static constexpr Coord kCell = 32;

  // Nothing listed and nothing changed, on a canvas of `width` x `rows`
  // pixels; inactive when no place has a slot.
  QuietGrid(const LabelPlan& plan, Coord width, Coord rows)
      : plan_(plan), cells_across_(cells_for(width)) {
    if (plan.slot_box.empty()) return;
    slot_listed_.assign(plan.slot_box.size(), 0);
    slot_seen_.assign(plan.slot_box.size(), 0);
    const std::size_t cells = buffer_index(0, cells_for(rows), cells_across_);
    cell_quiet_.resize(cells);
    cell_emptied_.assign(cells, 0);
    cell_changed_.assign(cells, kNoBox);
  }

  // Whether any place's label comes again.  Without, a quiet place is never
  // met again, so a change need wake nobody.
  [[nodiscard]] bool active() const { return !cell_quiet_.empty(); }

  // Lists a place that has just gone quiet (invariant 1); nothing for a
  // place without a slot or whose box lies off the canvas.
  void list(std::uint32_t place) {
    const std::uint32_t slot = plan_.slot_of[place];
    if (slot == kNoNode) return;
    const std::uint64_t listed = slot_listed_[slot];
    const Box& box = plan_.slot_box[slot];
    if (box.x0 > box.x1 || box.y0 > box.y1) return;  // off the canvas
    for (Coord cy = box.y0 / kCell; cy <= box.y1 / kCell; ++cy) {
      for (Coord cx = box.x0 / kCell; cx <= box.x1 / kCell; ++cx) {
        const std::size_t cell = cell_at(cx, cy);
        // A cell that has not looked since the place was listed holds it.
        if (listed == 0 || cell_emptied_[cell] > listed) {
          cell_quiet_[cell].push_back(place);
        }
      }
    }
    slot_listed_[slot] = ++clock_;
  }

  // The pixels `bits` of word w of row y changed, or came into the labels'
  // reach: the box of changes of each cell of the word grows to hold them.
  void note(Coord y, Coord w, std::uint64_t bits) {
    const Coord x_at = w * 64;
    for (Coord half = 0; half < 64; half += kCell) {
      const std::uint64_t in_cell = bits & (kCellColumns << half);
      if (in_cell == 0) continue;
      note_run(x_at + __builtin_ctzll(in_cell),
               x_at + 63 - __builtin_clzll(in_cell), y);
    }
  }

  // Looks at each cell with changes: calls wake(place) for each place
  // listed there for which quiet(place) holds and whose box meets the
  // cell's box of changes, and leaves the others listed, once each.  Those
  // woken leave the list; quiet(place) must be false for them afterwards.
  template <class Quiet, class Wake>
  void wake_changed(Quiet quiet, Wake wake) {
    for (const std::uint32_t cell : changed_cells_) {
      const Box changed = std::exchange(cell_changed_[cell], kNoBox);
      assert(!empty(changed));  // invariant 3
      const std::uint64_t pass = ++clock_;
      std::vector<std::uint32_t>& listed = cell_quiet_[cell];
      std::size_t kept = 0;
      for (const std::uint32_t place : listed) {
        const std::uint32_t slot = plan_.slot_of[place];
        if (!quiet(place) || slot_seen_[slot] == pass) continue;
        slot_seen_[slot] = pass;  // invariant 2
        const Box& box = plan_.slot_box[slot];
        if (box.x1 < changed.x0 || changed.x1 < box.x0 || box.y1 < changed.y0 ||
            changed.y1 < box.y0) {
          listed[kept++] = place;
        } else {
          wake(place);
          assert(!quiet(place));
        }
      }
      listed.resize(kept);
      cell_emptied_[cell] = ++clock_;
    }
    changed_cells_.clear();
  }

 private:
  using Box = LabelPlan::Box;
  static constexpr Box kNoBox{1, 1, 0, 0};
  static_assert(64 % kCell == 0);
  // The columns of a word's first cell.
  static constexpr std::uint64_t kCellColumns = ~std::uint64_t{0} >>
                                                (64 - kCell);

  [[nodiscard]] static bool empty(const Box& box) { return box.x0 > box.x1; }
  // The cells across `pixels` pixels.
  [[nodiscard]] static Coord cells_for(Coord pixels) {
    return (pixels + kCell - 1) / kCell;
  }
  [[nodiscard]] std::size_t cell_at(Coord cx, Coord cy) const {
    return buffer_index(cx, cy, cells_across_);
  }

  // Pixels x0..x1 of row y, all in one cell, changed (invariant 3).
  void note_run(Coord x0, Coord x1, Coord y) {
    const std::size_t cell = cell_at(x0 / kCell, y / kCell);
    if (cell_quiet_[cell].empty()) return;
    Box& box = cell_changed_[cell];
    if (empty(box)) {
      box = {x0, y, x1, y};
      changed_cells_.push_back(static_cast<std::uint32_t>(cell));
    } else {
      box = {std::min(box.x0, x0), std::min(box.y0, y), std::max(box.x1, x1),
             std::max(box.y1, y)};
    }
  }

  const LabelPlan& plan_;
  Coord cells_across_;
  std::vector<std::uint64_t> slot_listed_;  // slot -> when listed, 0: never
  std::vector<std::uint64_t> slot_seen_;    // slot -> the clock of a look
  std::vector<std::vector<std::uint32_t>> cell_quiet_;  // cell -> places
  std::vector<std::uint64_t> cell_emptied_;  // cell -> when it looked last
  std::vector<Box> cell_changed_;            // cell -> its box of changes
  std::vector<std::uint32_t> changed_cells_;
  std::uint64_t clock_ = 0;
};

}  // namespace graph_loops
