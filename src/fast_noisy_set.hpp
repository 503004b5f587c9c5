// The noisy set of the label walk (fast_label_pass.hpp): which places are
// quiet, which are retired, and how many are neither, so that the walk can pass
// over a loop none of whose labels can change a pixel.
//
// A place is quiet when its last label changed no pixel and nothing in its
// label box has changed since (the quiet grid, fast_quiet_grid.hpp, wakes it);
// it is retired once the walk has passed its last marker: its label never
// comes again.  A place neither quiet nor retired is noisy.
//
// Invariants:
//  1. noisy() is the number of noisy places.
//  2. With the list (LabelPlan::noisy_list), the list holds every noisy
//     place once and nothing else, and index_[p] is p's index in it
//     (kNoNode for a place not in it).
//  3. Retiring only moves on: the places retired stay retired, and a place
//     is retired once retire_before(l) has been called for a loop l after
//     its last one.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "chart.hpp"
#include "fast_label_plan.hpp"

namespace graph_loops {

class NoisySet {
 public:
  // All of the `places` noisy: none quiet, none retired.
  NoisySet(const LabelPlan& plan, std::size_t places)
      : plan_(plan), quiet_(places, 0), noisy_(places) {
    if (!plan.noisy_list) return;
    index_.resize(places);
    for (std::uint32_t place = 0; place < places; ++place)
      index_[place] = place;
    list_ = index_;
  }

  [[nodiscard]] bool quiet(std::uint32_t place) const {
    return quiet_[place] != 0;
  }
  [[nodiscard]] bool retired(std::uint32_t place) const {
    return !plan_.last_loop.empty() && plan_.last_loop[place] < retire_limit_;
  }
  [[nodiscard]] std::size_t noisy() const { return noisy_; }

  // Makes the place quiet; gives whether it was not quiet before.
  bool make_quiet(std::uint32_t place) {
    if (quiet_[place] != 0) return false;
    quiet_[place] = 1;
    if (!retired(place)) leave(place);
    return true;
  }
  // Makes the place not quiet.
  void wake(std::uint32_t place) {
    if (quiet_[place] == 0) return;
    quiet_[place] = 0;
    if (!retired(place)) {
      ++noisy_;
      add(place);
    }
  }

  // Retires the places whose last marker lies in a loop before loop l, or
  // in no loop at all (invariant 3); l never goes back.
  void retire_before(std::size_t l) {
    assert(l + 1 >= retire_limit_);
    while (next_retiring_ < plan_.by_last_loop.size() &&
           plan_.last_loop[plan_.by_last_loop[next_retiring_]] < l + 1) {
      const std::uint32_t place = plan_.by_last_loop[next_retiring_++];
      if (quiet_[place] == 0) leave(place);
    }
    retire_limit_ = l + 1;
    assert(noisy_ == count_noisy());  // invariant 1
  }

  // Whether some label of the places at path positions [from, to) may be
  // noisy: false only when none of them is.  The list is looked at only
  // while it is short (kFewNoisy); otherwise any noisy place may be there.
  [[nodiscard]] bool may_meet(std::size_t from, std::size_t to) const {
    if (noisy_ == 0) return false;
    if (list_.empty() || list_.size() > kFewNoisy) return true;
    return std::any_of(list_.begin(), list_.end(), [&](std::uint32_t place) {
      return occurs(place, from, to);
    });
  }

 private:
  // How few noisy places are looked at one by one: the label phase of
  // workloads complete-300 and complete-600, medians of 5 alternated runs,
  // took 18.7 and 34.7 ms at 4, 8.1 and 14.3 at 16, 6.9 and 12.8 at 64 in
  // one run; 10.5 and 17.1 at 16, 7.2 and 15.8 at 64, 8.8 and 12.5 at 256,
  // 7.0 and 12.4 at 1024 in another; sparse-600 and labels-20k-long-loops
  // did not move.  64 keeps a loop's look at them short.
  static constexpr std::size_t kFewNoisy = 64;

  // A place stops being noisy (invariants 1 and 2).
  void leave(std::uint32_t place) {
    --noisy_;
    if (index_.empty()) return;
    const std::uint32_t at = index_[place];
    assert(at != kNoNode);
    // The last one takes its index; when that is the place itself, its
    // index is cleared all the same.
    const std::uint32_t moved = list_.back();
    list_[at] = moved;
    index_[moved] = at;
    index_[place] = kNoNode;
    list_.pop_back();
    assert(list_.size() == noisy_);
  }
  // A place becomes noisy; noisy_ counts it already.
  void add(std::uint32_t place) {
    if (index_.empty()) return;
    assert(index_[place] == kNoNode);
    index_[place] = static_cast<std::uint32_t>(list_.size());
    list_.push_back(place);
    assert(list_.size() == noisy_);
  }
  // Whether the place stands at one of the path positions [from, to).
  [[nodiscard]] bool occurs(std::uint32_t place, std::size_t from,
                            std::size_t to) const {
    const auto first = plan_.place_positions.begin() + plan_.place_start[place];
    const auto last =
        plan_.place_positions.begin() + plan_.place_start[place + 1];
    const auto at = std::lower_bound(first, last, from);
    return at != last && *at < to;
  }
  // The noisy places, counted afresh (for invariant 1's check).
  [[nodiscard]] std::size_t count_noisy() const {
    std::size_t count = 0;
    for (std::uint32_t p = 0; p < quiet_.size(); ++p) {
      count += quiet_[p] == 0 && !retired(p);
    }
    return count;
  }

  const LabelPlan& plan_;
  std::vector<std::uint8_t> quiet_;  // place -> 1 while quiet
  std::size_t noisy_;
  std::vector<std::uint32_t> list_;   // with the list: the noisy places
  std::vector<std::uint32_t> index_;  // place -> index in list_, or kNoNode
  std::size_t next_retiring_ = 0;     // into plan_.by_last_loop
  std::size_t retire_limit_ = 0;      // places with last_loop below retired
};

}  // namespace graph_loops
