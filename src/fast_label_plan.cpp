#include "fast_label_plan.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fast_bits.hpp"

namespace graph_loops {

namespace {

// For every place the last loop whose markers include it, and the places
// in ascending order of it.  A loop's markers are the places of its path
// positions, so per position the last loop that covers it is found first:
// loops from the last back, each taking the positions that no later loop
// took (skipped over by pointer jumping).
void find_last_loops(const ChartShapes& shapes, LabelPlan& plan) {
  const std::size_t places = shapes.positions().size();
  const GoodLoops& good = shapes.good();
  if (good.empty() || places == 0) return;
  const std::size_t n = good.path.size();
  std::vector<std::uint32_t> taken_by(n, 0);  // the last loop + 1, or 0
  std::vector<std::uint32_t> next_free(n + 1);
  for (std::size_t p = 0; p <= n; ++p) {
    next_free[p] = static_cast<std::uint32_t>(p);
  }
  auto find = [&](std::uint32_t p) { return find_root(next_free, p); };
  for (std::size_t l = good.loops.size(); l-- > 0;) {
    const LoopView& loop = good.loops[l];
    const std::uint32_t end = loop.start + loop.run;
    for (std::uint32_t p = find(loop.start); p < end; p = find(p)) {
      taken_by[p] = static_cast<std::uint32_t>(l + 1);
      next_free[p] = p + 1;
    }
  }
  plan.last_loop.assign(places, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t place = shapes.path_place(p);
    if (place != kNoNode) {
      plan.last_loop[place] = std::max(plan.last_loop[place], taken_by[p]);
    }
  }
  // Counted into order: last_loop runs over 0 .. loops.
  std::vector<std::uint32_t> start(good.loops.size() + 2, 0);
  for (const std::uint32_t last : plan.last_loop) ++start[last + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  plan.by_last_loop.resize(places);
  for (std::uint32_t place = 0; place < places; ++place) {
    plan.by_last_loop[start[plan.last_loop[place]]++] = place;
  }
}

// The slots, for scenes where places come again (loops, twin ids): each
// such place's label box on the canvas of `width` x `rows` pixels.
void find_slots(const ChartShapes& shapes, const DigitLayout& font, Coord width,
                Coord rows, LabelPlan& plan) {
  const PositionMap& positions = shapes.positions();
  // Where every node has an id of its own and no loop is drawn, no place
  // comes again.
  if (positions.size() == shapes.nodes().size() && plan.last_loop.empty()) {
    return;
  }
  std::vector<std::uint8_t> labels(positions.size(), 0);  // up to 2
  for (std::size_t v = 0; v < shapes.nodes().size(); ++v) {
    std::uint8_t& count = labels[positions.place_of_node(v)];
    count = static_cast<std::uint8_t>(std::min(count + 1, 2));
  }
  for (std::uint32_t p = 0; p < positions.size(); ++p) {
    if (labels[p] < 2 && (plan.last_loop.empty() || plan.last_loop[p] == 0)) {
      continue;
    }
    if (plan.slot_of.empty()) plan.slot_of.assign(positions.size(), kNoNode);
    const std::uint32_t v = positions.node_of_place(p);
    char digits[kMaxDecimalDigits];
    const char* end = write_decimal(digits, shapes.nodes().id(v));
    const Pixel anchor = label_anchor(positions.pixel(p));
    Coord x0 = std::numeric_limits<Coord>::max();
    Coord y0 = x0;
    Coord x1 = std::numeric_limits<Coord>::min();
    Coord y1 = x1;
    font.each_glyph({digits, static_cast<std::size_t>(end - digits)},
                    [&](std::size_t, const CoverageMap& map, Pixel offset) {
                      x0 = std::min(x0, anchor.x + offset.x);
                      y0 = std::min(y0, anchor.y + offset.y);
                      x1 = std::max(x1, anchor.x + offset.x + map.width - 1);
                      y1 = std::max(y1, anchor.y + offset.y + map.rows - 1);
                    });
    // Clipped to the canvas; a box wholly off it lists nowhere.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width - 1);
    y1 = std::min(y1, rows - 1);
    plan.slot_of[p] = static_cast<std::uint32_t>(plan.slot_box.size());
    plan.slot_box.push_back({x0, y0, x1, y1});
  }
}

// Per place its path positions, in order, for the noisy list.
void find_place_positions(const ChartShapes& shapes, LabelPlan& plan) {
  const std::size_t places = shapes.positions().size();
  const std::size_t n = shapes.good().path.size();
  plan.place_start.assign(places + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    if (shapes.path_place(p) != kNoNode) {
      ++plan.place_start[shapes.path_place(p) + 1];
    }
  }
  for (std::size_t k = 0; k < places; ++k) {
    plan.place_start[k + 1] += plan.place_start[k];
  }
  plan.place_positions.resize(plan.place_start[places]);
  std::vector<std::uint32_t> fill(plan.place_start.begin(),
                                  plan.place_start.end() - 1);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t place = shapes.path_place(p);
    if (place != kNoNode) {
      plan.place_positions[fill[place]++] = static_cast<std::uint32_t>(p);
    }
  }
}

}  // namespace

LabelPlan plan_labels(const ChartShapes& shapes, const DigitLayout& font,
                      Coord width, Coord rows) {
  LabelPlan plan;
  find_last_loops(shapes, plan);
  find_slots(shapes, font, width, rows, plan);
  // The list costs 4 bytes a path position: kept where the path is not
  // much longer than there are places, so that it adds at most 16 bytes a
  // place to the place's own tables (a memory rule, not a speed one).
  plan.noisy_list = !plan.slot_box.empty() && !shapes.good().empty() &&
                    shapes.good().path.size() <= 4 * shapes.positions().size();
  if (plan.noisy_list) find_place_positions(shapes, plan);
  return plan;
}

}  // namespace graph_loops
