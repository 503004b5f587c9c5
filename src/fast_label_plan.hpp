// The label plan: what the label pass (fast_label_pass.hpp) knows of the places
// before it walks.
#pragma once

#include <cstdint>
#include <vector>

#include "chart.hpp"
#include "fonts.hpp"

namespace graph_loops {

// What the label pass knows of the places before it walks, the same for
// every window of the canvas: made once, read by the passes of all windows.
struct LabelPlan {
  struct Box {  // inclusive, on the canvas
    Coord x0, y0, x1, y1;
  };
  // Per place its last loop + 1, or 0 for none; the places in that order.
  std::vector<std::uint32_t> last_loop;
  std::vector<std::uint32_t> by_last_loop;
  // Per place whose label comes again (a loop's, a twin id's) its slot,
  // kNoNode for the others; per slot the label's box.
  std::vector<std::uint32_t> slot_of;
  std::vector<Box> slot_box;
  // With the list of noisy places: per place its path positions (CSR).
  bool noisy_list = false;
  std::vector<std::uint32_t> place_start;
  std::vector<std::uint32_t> place_positions;
};

// The plan of the labels of `shapes` in the label font's digits `font`, on
// a canvas of `width` x `rows` pixels.
[[nodiscard]] LabelPlan plan_labels(const ChartShapes& shapes,
                                    const DigitLayout& font, Coord width,
                                    Coord rows);

}  // namespace graph_loops
