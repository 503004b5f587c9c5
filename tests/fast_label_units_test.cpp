// The units of the label pass against brute-force models: the noisy set and
// the quiet grid under seeded runs of their operations, and settling on
// whole scenes against a pixel-by-pixel walk of the shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "chart.hpp"
#include "fast_decided_map.hpp"
#include "fast_glyph_ink.hpp"
#include "fast_label_plan.hpp"
#include "fast_live_map.hpp"
#include "fast_node_runs.hpp"
#include "fast_noisy_set.hpp"
#include "fast_opaque_pass.hpp"
#include "fast_quiet_grid.hpp"
#include "fast_settling.hpp"
#include "fonts.hpp"
#include "graph_input.hpp"
#include "loop_search.hpp"
#include "painter_support.hpp"
#include "surface.hpp"

namespace graph_loops {
namespace {

// A plan for `places` places on a path of `positions` entries, with random
// last loops among `loops` and the list of each place's positions.
LabelPlan random_plan(std::mt19937_64& rng, std::uint32_t places,
                      std::uint32_t positions, std::uint32_t loops, bool list) {
  LabelPlan plan;
  plan.last_loop.resize(places);
  for (std::uint32_t& last : plan.last_loop) {
    last = static_cast<std::uint32_t>(rng() % (loops + 1));
  }
  plan.by_last_loop.resize(places);
  for (std::uint32_t p = 0; p < places; ++p) plan.by_last_loop[p] = p;
  std::stable_sort(plan.by_last_loop.begin(), plan.by_last_loop.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return plan.last_loop[a] < plan.last_loop[b];
                   });
  plan.noisy_list = list;
  if (!list) return plan;
  std::vector<std::vector<std::uint32_t>> at(places);
  for (std::uint32_t p = 0; p < positions; ++p) {
    at[rng() % places].push_back(p);
  }
  plan.place_start.push_back(0);
  for (const auto& those : at) {
    plan.place_positions.insert(plan.place_positions.end(), those.begin(),
                                those.end());
    plan.place_start.push_back(
        static_cast<std::uint32_t>(plan.place_positions.size()));
  }
  return plan;
}

// Runs of ids one more than the last, with the carries that lengthen the
// text, jumps up, down and to the same id, and the ends of the range: each
// text is the id written out, and `shared` counts the leading digits it
// has in common with the text before where the id is one more.
TEST(LabelTexts, GiveEachIdsDigitsAndWhatTheyShareWithTheOneBefore) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> ids;
  const std::uint64_t starts[] = {
      0, 7, 95, 995, 1'099, 199'997, 9'999'999'999'999'999'990ULL, kMax - 3};
  for (const std::uint64_t start : starts) {
    for (std::uint64_t k = 0; k < 13; ++k) ids.push_back(start + k);
  }
  const std::uint64_t jumps[] = {42, 42, 41,   400, 39, 1, 0,
                                 0,  10, kMax, 0,   1,  9};
  ids.insert(ids.end(), std::begin(jumps), std::end(jumps));
  std::mt19937_64 random(77);
  for (int k = 0; k < 500; ++k) {
    const std::uint64_t id = random() >> (random() % 64);
    ids.insert(ids.end(), {id, id + 1, id + 2});
  }
  LabelTexts texts;
  std::string before;
  std::uint64_t last = 0;
  for (const std::uint64_t id : ids) {
    SCOPED_TRACE(id);
    const LabelTexts::Text got = texts.next(id);
    const std::string want = std::to_string(id);
    EXPECT_EQ(got.digits, want);
    std::size_t shared = 0;
    while (shared < std::min(want.size(), before.size()) &&
           want[shared] == before[shared]) {
      ++shared;
    }
    // Counted where the id is one more than the last, never more than
    // the texts share.
    if (!before.empty() && id != 0 && id - 1 == last) {
      EXPECT_EQ(got.shared, shared);
    } else {
      EXPECT_EQ(got.shared, 0u);
    }
    before = want;
    last = id;
  }
}

// The noisy set against sets of quiet places and a retire limit, with and
// without the list, few and many places (the list is looked at only while
// it is short).
TEST(NoisySet, AgreesWithAModelOfQuietAndRetiredPlaces) {
  struct Case {
    std::uint32_t places;
    bool list;
  };
  const Case cases[] = {{10, true}, {10, false}, {200, true}, {200, false}};
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 10; ++seed) {
      SCOPED_TRACE("places " + std::to_string(c.places) + " list " +
                   std::to_string(c.list) + " seed " + std::to_string(seed));
      std::mt19937_64 rng(seed);
      const std::uint32_t loops = 30;
      const std::uint32_t positions = 4 * c.places;
      const LabelPlan plan =
          random_plan(rng, c.places, positions, loops, c.list);
      NoisySet set(plan, c.places);
      std::vector<bool> quiet(c.places, false);
      std::size_t limit = 0;
      auto retired = [&](std::uint32_t p) { return plan.last_loop[p] < limit; };
      auto noisy = [&](std::uint32_t p) { return !quiet[p] && !retired(p); };
      for (std::size_t l = 0; l < loops; ++l) {
        set.retire_before(l);
        limit = l + 1;
        for (int step = 0; step < 40; ++step) {
          const auto place = static_cast<std::uint32_t>(rng() % c.places);
          if (rng() % 2 == 0) {
            EXPECT_EQ(set.make_quiet(place), !quiet[place]);
            quiet[place] = true;
          } else {
            set.wake(place);
            quiet[place] = false;
          }
          std::size_t count = 0;
          for (std::uint32_t p = 0; p < c.places; ++p) {
            ASSERT_EQ(set.quiet(p), quiet[p]) << p;
            ASSERT_EQ(set.retired(p), retired(p)) << p;
            count += noisy(p);
          }
          ASSERT_EQ(set.noisy(), count);
          const std::size_t from = rng() % positions;
          const std::size_t to = from + rng() % 20;
          bool meets = false;
          for (std::uint32_t p = 0; c.list && p < c.places; ++p) {
            if (!noisy(p)) continue;
            for (std::uint32_t k = plan.place_start[p];
                 k < plan.place_start[p + 1]; ++k) {
              meets |= plan.place_positions[k] >= from &&
                       plan.place_positions[k] < to;
            }
          }
          if (count == 0) {
            EXPECT_FALSE(set.may_meet(from, to));
          } else if (c.list && count <= 64) {
            EXPECT_EQ(set.may_meet(from, to), meets);
          } else {
            EXPECT_TRUE(set.may_meet(from, to));
          }
        }
      }
    }
  }
}

// The quiet grid against a model that knows every quiet place's box: a
// look wakes exactly the quiet places whose box meets, in some cell with
// changes, that cell's box of changes.  Places go quiet, wake and go quiet
// again, so that lists are kept, dropped and made anew.
TEST(QuietGrid, WakesThePlacesWhoseBoxMeetsAChangedCellsChanges) {
  constexpr Coord kWidth = 300;
  constexpr Coord kRows = 130;
  constexpr Coord kCell = QuietGrid::kCell;
  constexpr Coord kAcross = (kWidth + kCell - 1) / kCell;
  constexpr Coord kDown = (kRows + kCell - 1) / kCell;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const std::uint32_t places = 60;
    LabelPlan plan;
    plan.slot_of.assign(places, kNoNode);
    for (std::uint32_t p = 0; p < places; ++p) {
      if (rng() % 5 == 0) continue;  // no slot: its label comes once
      plan.slot_of[p] = static_cast<std::uint32_t>(plan.slot_box.size());
      const auto x0 = static_cast<Coord>(rng() % kWidth);
      const auto y0 = static_cast<Coord>(rng() % kRows);
      // Label boxes, up to a few cells, clipped as the plan clips them;
      // now and then one wholly off the canvas (x0 > x1).
      const Coord x1 =
          rng() % 15 == 0
              ? x0 - 1
              : std::min(x0 + static_cast<Coord>(rng() % 70), kWidth - 1);
      const Coord y1 = std::min(y0 + static_cast<Coord>(rng() % 20), kRows - 1);
      plan.slot_box.push_back({x0, y0, x1, y1});
    }
    QuietGrid grid(plan, kWidth, kRows);
    ASSERT_TRUE(grid.active());
    std::vector<bool> quiet(places, false);
    for (int round = 0; round < 200; ++round) {
      // Some places go quiet.
      for (int k = 0; k < 6; ++k) {
        const auto place = static_cast<std::uint32_t>(rng() % places);
        if (!quiet[place]) {
          quiet[place] = true;
          grid.list(place);
        }
      }
      // Some changes, and the cells' boxes of changes they make.
      std::vector<LabelPlan::Box> changed(
          static_cast<std::size_t>(kAcross * kDown), {1, 1, 0, 0});
      const int changes = static_cast<int>(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        const auto row = static_cast<Coord>(rng() % kRows);
        const auto w = static_cast<Coord>(rng() % ((kWidth + 63) / 64));
        std::uint64_t bits = rng() & rng() & rng();
        if ((w + 1) * 64 > kWidth) bits &= column_mask(0, (kWidth - 1) % 64);
        grid.note(row, w, bits);
        for (Coord b = 0; b < 64; ++b) {
          if ((bits >> b & 1) == 0) continue;
          const Coord x = w * 64 + b;
          LabelPlan::Box& box =
              changed[buffer_index(x / kCell, row / kCell, kAcross)];
          if (box.x0 > box.x1) {
            box = {x, row, x, row};
          } else {
            box = {std::min(box.x0, x), std::min(box.y0, row),
                   std::max(box.x1, x), std::max(box.y1, row)};
          }
        }
      }
      std::set<std::uint32_t> want;
      for (std::uint32_t p = 0; p < places; ++p) {
        if (!quiet[p] || plan.slot_of[p] == kNoNode) continue;
        const LabelPlan::Box& box = plan.slot_box[plan.slot_of[p]];
        for (const LabelPlan::Box& in_cell : changed) {
          if (in_cell.x0 > in_cell.x1 || box.x0 > box.x1) continue;
          if (box.x1 >= in_cell.x0 && in_cell.x1 >= box.x0 &&
              box.y1 >= in_cell.y0 && in_cell.y1 >= box.y0) {
            want.insert(p);
          }
        }
      }
      std::set<std::uint32_t> woken;
      grid.wake_changed([&](std::uint32_t p) { return bool{quiet[p]}; },
                        [&](std::uint32_t p) {
                          EXPECT_TRUE(woken.insert(p).second) << p;
                          quiet[p] = false;
                        });
      ASSERT_EQ(woken, want) << "round " << round;
      // A few places wake of themselves (their label changed a pixel).
      for (int k = 0; k < 2; ++k) quiet[rng() % places] = false;
    }
  }
}

// Per pixel of the covered rows, walking the shapes in order: the step of
// the last opaque shape over it, and of the last label over it at full
// coverage (0 for none).  A label's step comes after its disc's.
struct LastCovers {
  const DigitLayout& digits;
  Coord width;
  Coord rows;
  std::vector<std::uint64_t> opaque;
  std::vector<std::uint64_t> full;
  std::uint64_t step = 0;
  std::vector<Span> spans;

  LastCovers(const DigitLayout& d, Coord w, Coord r)
      : digits(d),
        width(w),
        rows(r),
        opaque(buffer_index(0, r, w), 0),
        full(buffer_index(0, r, w), 0) {}

  [[nodiscard]] bool on(Coord x, Coord y) const {
    return x >= 0 && y >= 0 && x < width && y < rows;
  }
  [[nodiscard]] std::size_t at(Coord x, Coord y) const {
    return buffer_index(x, y, width);
  }
  void cover() {
    ++step;
    for (const Span& span : spans) {
      for (Coord x = span.x_begin; x < span.x_end; ++x) {
        if (on(x, span.y)) opaque[at(x, span.y)] = step;
      }
    }
    spans.clear();
  }

  void enter(ChartPart) {}
  LoopWants loop(std::size_t, const LoopView&) { return LoopWants::whole(); }
  std::size_t segment_from(std::size_t p, Direction) { return p; }
  std::size_t marker_from(std::size_t p) { return p; }
  std::size_t node_from(std::size_t v, Direction) { return v; }
  bool line(const LineShape& line) {
    band_spans(line.a, line.b, line.width, spans);
    cover();
    return true;
  }
  bool marker(const MarkerShape& marker) {
    disc_spans(marker.centre, kMarkerRadius, spans);
    cover();
    ++step;
    const Pixel anchor = label_anchor(marker.centre);
    const LabelText text(marker.id);
    digits.each_glyph(text.view(), [&](std::size_t, const CoverageMap& map,
                                       Pixel offset) {
      for (Coord r = 0; r < map.rows; ++r) {
        for (Coord c = 0; c < map.width; ++c) {
          const Coord x = anchor.x + offset.x + c;
          const Coord y = anchor.y + offset.y + r;
          if (map.coverage[buffer_index(c, r, map.width)] == 255 && on(x, y)) {
            full[at(x, y)] = step;
          }
        }
      }
    });
    return true;
  }
};

// A chart of `count` nodes of 3 random links each, every seventh id twice,
// and `loops` loops of two entries spread over the nodes.
struct Scene {
  IdList path;
  NodeList nodes;
  GoodLoops good;
  PositionMap positions;
  ChartShapes shapes;

  Scene(std::size_t count, std::size_t loops)
      : nodes(make_nodes(count, loops, path)),
        good{path, loop_views(loops)},
        positions(nodes),
        shapes(nodes, good, positions) {}

  static NodeList make_nodes(std::size_t count, std::size_t loops,
                             IdList& path) {
    std::mt19937_64 random(count);
    std::vector<Node> list(count);
    for (std::size_t v = 0; v < list.size(); ++v) {
      list[v].id = v % 7 == 3 ? list[v - 1].id : 1000 + random() % 100'000;
      list[v].links.resize(3);
    }
    for (Node& node : list) {
      for (Id& link : node.links) link = list[random() % list.size()].id;
    }
    for (std::size_t k = 0; k < loops; ++k) {
      const std::size_t a = k * (count / loops) + random() % 10;
      list[a].links[0] = list[a + 1].id;
      list[a + 1].links[0] = list[a].id;
      path.insert(path.end(), {list[a].id, list[a + 1].id});
    }
    return NodeList(list);
  }
  static std::vector<LoopView> loop_views(std::size_t loops) {
    std::vector<LoopView> views;
    for (std::uint32_t l = 0; l < loops; ++l) views.push_back({2 * l, 2});
    return views;
  }
};

// Settling gives the text colour only to pixels that a label covers fully
// after their last opaque shape, hands the walk the window's pixels that
// are neither settled nor painted by a visible shape, and gives each
// visible shape's words less the settled pixels.  Where labels stand apart
// (no cell crowded past its limit) it settles every such pixel; where they
// crowd, a subset.  Whole canvases and windows cut through labels alike.
TEST(Settling, SettlesWhatALaterLabelCoversFullyAndNothingElse) {
  TextPainter text;
  const auto digits = text.digits(kLabelFont);
  ASSERT_TRUE(digits);
  const std::vector<GlyphInk> inks = digit_inks(*digits);
  struct Case {
    std::size_t nodes;
    std::size_t loops;
    bool every;  // every pixel that can be settled is
    RowRange window;
  };
  const Coord all = kCoverRows;
  const Case cases[] = {{150, 4, true, {0, all}},
                        {150, 4, true, {333, 517}},
                        {2500, 12, false, {0, all}},
                        {2500, 12, false, {240, 611}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("nodes " + std::to_string(c.nodes) + " window " +
                 std::to_string(c.window.y0) + ".." +
                 std::to_string(c.window.y1));
    Scene scene(c.nodes, c.loops);
    ASSERT_EQ(scene.good.loops.size(), c.loops);
    auto surface = Surface::create(800, 900);
    ASSERT_TRUE(surface);
    Canvas canvas(*surface, scene.positions, c.window);
    const NodeRuns markers =
        markers_in_reach(canvas, scene.shapes, digits->ink_rows());
    const OpaquePaint painted = paint_opaque(canvas, scene.shapes, markers);
    const LabelPlan plan = plan_labels(scene.shapes, *digits, 800, kCoverRows);
    Settling settling(canvas, *surface, OpaquePaint(painted), scene.shapes,
                      markers, plan, *digits, inks);
    const LiveMap live = settling.take_live();
    LastCovers model(*digits, 800, kCoverRows);
    scene.shapes.walk(Direction::kForward, model);
    // Per pixel its entry of the painted words, if any.
    std::vector<std::int64_t> entry(800 * kCoverRows, -1);
    for (std::size_t k = 0; k < painted.word.size(); ++k) {
      for (Coord b = 0; b < 64; ++b) {
        if ((painted.bits[k] >> b & 1) == 0) continue;
        const auto [y, w] = canvas.word_at(painted.word[k]);
        const std::size_t at = buffer_index(w * 64 + b, y, 800);
        ASSERT_EQ(entry[at], -1) << "painted twice";
        entry[at] = static_cast<std::int64_t>(k);
      }
    }
    std::size_t settled_count = 0;
    std::size_t could = 0;
    for (std::int32_t y = 0; y < all; ++y) {
      for (std::int32_t x = 0; x < 800; ++x) {
        const std::size_t at = model.at(x, y);
        const bool in_window = y >= c.window.y0 && y < c.window.y1;
        const auto ux = static_cast<std::uint32_t>(x);
        const std::int64_t k = entry[at];
        const bool is_live = testing::live_at(live, x, y);
        bool settled = false;
        if (k >= 0) {
          ASSERT_TRUE(in_window);
          ASSERT_FALSE(is_live) << x << "," << y;
          settled = (settling.open(static_cast<std::size_t>(k)) >> (ux % 64) &
                     1) == 0;
        } else {
          settled = in_window && !is_live;
          if (!in_window) {
            ASSERT_FALSE(is_live) << x << "," << y;
          }
        }
        const bool can = in_window && model.full[at] > model.opaque[at];
        could += can;
        settled_count += settled;
        if (settled) {
          ASSERT_TRUE(can) << x << "," << y;
          const std::uint8_t* px = surface->data() + at * 3;
          ASSERT_EQ((Rgb{px[0], px[1], px[2]}), kTextColour) << x << "," << y;
        } else if (c.every) {
          ASSERT_FALSE(can) << x << "," << y;
        }
      }
    }
    EXPECT_GT(settled_count, 0u);
    EXPECT_LE(settled_count, could);
  }
}

// The runs of nodes centred in a band of rows: each way, from(v) is the
// first node from v on (backward: the last up to v) whose centre lies in
// the band, and each() visits exactly those; where the band's nodes make
// more than kMostRuns runs, every node is taken.  Scenes of ids with
// twins, in a row, and in no order on the circle.
TEST(NodeRuns, FindTheNodesCentredInABandEachWay) {
  struct Case {
    const char* ids;
    std::size_t nodes;
    Coord low;
    Coord high;
  };
  const Case cases[] = {
      {"twins", 2500, 333, 517},    {"twins", 2500, -100, 2000},
      {"twins", 2500, 400, 400},    {"twins", 2500, 517, 333},
      {"twins", 1, 0, 800},         {"twins", 1, 0, 100},
      {"in a row", 20000, 0, 200},  {"in a row", 20000, 395, 405},
      {"no order", 60000, 500, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ids) + ", " + std::to_string(c.nodes) +
                 " nodes, rows " + std::to_string(c.low) + ".." +
                 std::to_string(c.high));
    IdList path;
    std::mt19937_64 random(c.nodes);
    std::vector<Node> list(c.nodes);
    const std::string_view ids = c.ids;
    // Twins: three nodes to an id, at the pixel of the third.  No order:
    // the first half's ids come again in the second half, shuffled, so
    // that their places stand at random on the lower half of the circle.
    std::vector<Id> shuffled(c.nodes / 2);
    for (std::size_t k = 0; k < shuffled.size(); ++k) shuffled[k] = k;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (std::size_t v = 0; v < list.size(); ++v) {
      const std::size_t half = c.nodes / 2;
      list[v].id = ids == "in a row"   ? 7 + v
                   : ids == "no order" ? (v < half ? v : shuffled[v - half])
                                       : 1000 + v / 3;
    }
    const NodeList nodes(list);
    const GoodLoops good{path, {}};
    const PositionMap positions(nodes);
    const ChartShapes shapes(nodes, good, positions);
    const NodeRuns runs = NodeRuns::centred_in(shapes, c.low, c.high);
    std::vector<bool> wanted(c.nodes);
    std::size_t model_runs = 0;
    for (std::size_t v = 0; v < c.nodes; ++v) {
      const Coord y = positions.pixel(positions.place_of_node(v)).y;
      wanted[v] = c.low <= y && y <= c.high;
      model_runs += wanted[v] && (v == 0 || !wanted[v - 1]);
    }
    // The scene without order is there for the runs past the most.
    EXPECT_EQ(model_runs > NodeRuns::kMostRuns, ids == "no order");
    if (model_runs > NodeRuns::kMostRuns) wanted.assign(c.nodes, true);
    std::vector<std::size_t> seen[2];
    runs.each(Direction::kForward,
              [&](std::size_t v) { seen[0].push_back(v); });
    runs.each(Direction::kBackward,
              [&](std::size_t v) { seen[1].push_back(v); });
    std::vector<std::size_t> expected;
    for (std::size_t v = 0; v < c.nodes; ++v) {
      if (wanted[v]) expected.push_back(v);
    }
    EXPECT_EQ(seen[0], expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen[1], expected);
    std::size_t next = kNoPosition;  // the first wanted from v on
    for (std::size_t v = c.nodes; v-- > 0;) {
      if (wanted[v]) next = v;
      ASSERT_EQ(runs.from(v, Direction::kForward), next) << "node " << v;
    }
    std::size_t last = kNoPosition;  // the last wanted up to v
    for (std::size_t v = 0; v < c.nodes; ++v) {
      if (wanted[v]) last = v;
      ASSERT_EQ(runs.from(v, Direction::kBackward), last) << "node " << v;
    }
  }
}

}  // namespace
}  // namespace graph_loops
