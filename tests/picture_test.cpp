#include "picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "chart.hpp"
#include "fast_opaque_pass.hpp"
#include "fast_painter.hpp"
#include "fonts.hpp"
#include "in_order_painter.hpp"
#include "memory_sinks.hpp"
#include "painter_support.hpp"
#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::Image;
using testing::paint_fast_window;
using testing::TempDir;

Image draw(const NodeList& nodes, const GoodLoops& good,
           const std::string& summary, PaintOrder order = PaintOrder::kFast) {
  TempDir dir;
  StringSink sink;
  Output out(sink);
  const std::string target = (dir / "graph.png").string();
  const auto drawn = draw_image(nodes, good, summary, out, target, order);
  EXPECT_TRUE(drawn.has_value()) << drawn.error().description;
  EXPECT_TRUE(out.flush().has_value());
  EXPECT_EQ(sink.text, "Graph saved to " + target + "\n");
  auto image = testing::read_png(target);
  EXPECT_TRUE(image.has_value());
  return image.value_or(Image{});
}

bool is_bright(Rgb c) { return c.r > 160 && c.g > 160 && c.b > 160; }

// Whether any pixel of the box [x0, x1) x [y0, y1) is bright (text ink).
bool has_ink(const Image& image, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (is_bright(image.at(x, y))) return true;
    }
  }
  return false;
}

// Node i of n as the layout describes it: at the angle i * 2pi / n on the
// circle of radius 300 around (400, 400).
ChartPoint described_point(std::size_t i, std::size_t n) {
  const double angle =
      static_cast<double>(i) * 6.283185307179586 / static_cast<double>(n);
  return {std::cos(angle) * 300 + 400, std::sin(angle) * 300 + 400};
}

TEST(Layout, PositionsAndPixels) {
  struct Case {
    std::size_t count;
    std::vector<Pixel> pixels;
  } cases[] = {
      {1, {{691, 400}}},
      {3, {{691, 400}, {253, 147}, {253, 653}}},
      {4, {{691, 400}, {399, 108}, {107, 400}, {399, 692}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    NodeList nodes;
    for (std::size_t i = 0; i < c.count; ++i)
      nodes.add(i + 1, std::vector<Id>{1});
    const PositionMap positions(nodes);
    ASSERT_EQ(positions.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(positions.pixel(positions.place(i + 1)), c.pixels[i]) << i;
      EXPECT_EQ(to_pixel(described_point(i, c.count)), c.pixels[i]) << i;
    }
    EXPECT_EQ(described_point(0, c.count), (ChartPoint{700, 400}));
  }
  EXPECT_EQ(to_pixel({400, 400}), (Pixel{399, 400}));
  EXPECT_EQ(to_pixel({0, 0}), (Pixel{10, 789}));
  EXPECT_EQ(to_pixel({800, 800}), (Pixel{789, 10}));
  EXPECT_EQ(to_pixel({-5000, 1e300}), (Pixel{10, 10}));
  EXPECT_EQ(to_pixel({1e300, -1e300}), (Pixel{790, 790}));
  EXPECT_EQ(to_pixel({std::nan(""), -std::nan("")}), (Pixel{790, 790}));
  EXPECT_EQ(to_pixel({-HUGE_VAL, HUGE_VAL}), (Pixel{10, 10}));
}

// A graph big enough for the pixels to be worked out in two halves, with
// twins in both: every place holds its last node's pixel, in either half
// and across the cut.
TEST(Layout, BigGraphsPlaceEveryNodeAsTheFormulaSays) {
  const std::size_t n = 3 * PositionMap::kSplitPixels;
  NodeList nodes;
  for (std::size_t i = 0; i < n; ++i) {
    nodes.add(i % 1000 == 7 ? i - 1 : i * 7919, std::vector<Id>{1});
  }
  const PositionMap positions(nodes);
  std::size_t checked = 0;
  for (std::size_t v = 0; v < n; ++v) {
    const std::uint32_t place = positions.place_of_node(v);
    ASSERT_NE(place, kNoNode);
    if (positions.node_of_place(place) != v) continue;  // a later twin's
    ASSERT_EQ(positions.pixel(place), to_pixel(described_point(v, n))) << v;
    ++checked;
  }
  EXPECT_EQ(checked, positions.size());
}

// The circle's pixels from a sine per so many nodes against a sine per node:
// every node of every count up to a few thousand, every node of the bench
// workloads' counts (bench/make_workloads.py), and runs of nodes taken at
// random in counts up to the most a map can hold.  Runs start at any node,
// as the map's halves and chunks do.
TEST(Layout, CirclePixelsAreThoseOfASinePerNode) {
  auto check = [](std::size_t n, std::size_t from, std::size_t count) {
    const CirclePixels circle(n);
    std::vector<Pixel> got(count);
    circle.fill(from, got);
    for (std::size_t k = 0; k < count; ++k) {
      if (got[k] != to_pixel(described_point(from + k, n))) {
        ADD_FAILURE() << "node " << from + k << " of " << n;
        return;
      }
    }
  };
  for (std::size_t n = 1; n <= 3000; ++n) check(n, 0, n);
  for (const std::size_t n : {250u, 300u, 600u, 3000u, 20000u, 60000u, 100000u,
                              200000u, 1000000u, 2621440u}) {
    check(n, 0, n);
  }
  std::mt19937_64 rng(32);
  for (int run = 0; run < 200; ++run) {
    const std::size_t n = 3001 + rng() % (std::size_t{0xffffffff} - 3001);
    const std::size_t count = 1 + rng() % 3000;
    check(n, rng() % (n - count + 1), count);
  }
  check(7, 3, 4);
}

// Ids that run lowest, lowest + 1, ... node by node take the map's short
// way (no index); the lists beside them only nearly do.  Both must give
// what numbering the distinct ids by first appearance gives, and no place
// for ids just outside the range.  The pixel runs are the places' pixels
// in order less repeats, as long as they are few enough to list; the
// farthest is that of the place farthest from the centre.
TEST(Layout, IdsInARowAndNearlySoPlaceAsFirstAppearanceSays) {
  constexpr Id kMost = 18446744073709551615ULL;
  auto in_a_row = [](Id lowest, std::size_t n) {
    std::vector<Id> ids(n);
    for (std::size_t v = 0; v < n; ++v) ids[v] = lowest + v;
    return ids;
  };
  struct Case {
    const char* name;
    std::vector<Id> ids;
  };
  std::vector<Case> cases = {
      {"one id", {5}},
      {"from 1", in_a_row(1, 6)},
      {"from 0", in_a_row(0, 6)},
      {"up to the largest id", in_a_row(kMost - 4, 5)},
      {"on two threads", in_a_row(1, 2 * PositionMap::kSplitPixels + 3)},
      {"two swapped", {1, 3, 2, 4}},
      {"going down", {4, 3, 2, 1}},
      {"a twin in the range", {1, 2, 2, 4}},
      {"a gap", {1, 2, 4, 5}},
  };
  std::vector<Id> late_twin = in_a_row(1, 2 * PositionMap::kSplitPixels);
  late_twin.back() = 1;
  cases.push_back({"a twin at the end", late_twin});
  // The first half's ids come again in the second, shuffled: their places
  // take pixels at random on the lower half of the circle, too many runs
  // to list.
  std::vector<Id> shuffled = in_a_row(1, PositionMap::kListedPixels + 4000);
  std::vector<Id> again = shuffled;
  std::shuffle(again.begin(), again.end(), std::mt19937_64(7));
  shuffled.insert(shuffled.end(), again.begin(), again.end());
  cases.push_back({"places in no order", shuffled});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes;
    for (const Id id : c.ids) nodes.add(id, std::vector<Id>{1});
    const PositionMap positions(nodes);
    const std::size_t n = c.ids.size();
    std::map<Id, std::uint32_t> place_of;
    std::vector<std::size_t> last_node;
    for (std::size_t v = 0; v < n; ++v) {
      const auto [at, added] = place_of.try_emplace(
          c.ids[v], static_cast<std::uint32_t>(last_node.size()));
      if (added) last_node.push_back(v);
      last_node[at->second] = v;
    }
    ASSERT_EQ(positions.size(), last_node.size());
    for (std::size_t v = 0; v < n; ++v) {
      ASSERT_EQ(positions.place_of_node(v), place_of[c.ids[v]]) << v;
    }
    for (const auto& [id, place] : place_of) {
      ASSERT_EQ(positions.place(id), place) << id;
      ASSERT_EQ(positions.node_of_place(place), last_node[place]) << id;
      ASSERT_EQ(positions.pixel(place),
                to_pixel(described_point(last_node[place], n)))
          << id;
    }
    std::vector<Pixel> runs;
    std::int64_t farthest2 = 0;
    const Pixel centre = to_pixel({400, 400});
    for (std::size_t place = 0; place < last_node.size(); ++place) {
      const Pixel q = to_pixel(described_point(last_node[place], n));
      if (runs.empty() || runs.back() != q) runs.push_back(q);
      const std::int64_t dx = q.x - centre.x;
      const std::int64_t dy = q.y - centre.y;
      farthest2 = std::max(farthest2, dx * dx + dy * dy);
    }
    EXPECT_EQ(positions.farthest2(), farthest2);
    const auto listed = positions.pixel_runs();
    EXPECT_EQ(listed.has_value(), runs.size() <= PositionMap::kListedPixels);
    if (listed) {
      EXPECT_EQ(std::vector<Pixel>(listed->begin(), listed->end()), runs);
    }
    const auto [lowest, highest] =
        std::minmax_element(c.ids.begin(), c.ids.end());
    for (const Id outside : {*lowest - 1, *highest + 1, Id{0}, kMost}) {
      if (place_of.count(outside) == 0) {
        EXPECT_EQ(positions.place(outside), kNoNode) << outside;
      }
    }
  }
}

TEST(Layout, TwinIdsTakeTheLaterPlace) {
  const NodeList nodes = {{7, {1}}, {8, {1}}, {7, {1}}, {9, {1}}};
  const PositionMap positions(nodes);
  EXPECT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions.pixel(positions.place(7)), (Pixel{107, 400}));
  EXPECT_EQ(positions.node_of_place(positions.place(7)), 2u);
}

TEST(CountTextLines, Table) {
  struct Case {
    std::string text;
    std::size_t lines;
  } cases[] = {{"", 0},       {"3", 1},      {"3\n", 1},
               {"3\n4\n", 2}, {"3\n\n4", 3}, {"\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::shell_quote(c.text));
    EXPECT_EQ(count_text_lines(c.text), c.lines);
  }
}

TEST(Shapes, LineAndDiscPixelSets) {
  struct LineCase {
    Pixel a, b;
    Coord width;
    std::size_t pixels;
  } lines[] = {
      {{10, 100}, {20, 100}, 4, 40},  // rows 98..101, columns 10..19
      {{10, 100}, {20, 100}, 5, 50},  // rows 98..102
      {{20, 100}, {10, 100}, 5, 50},  // the same band drawn backwards
      {{5, 5}, {5, 5}, 5, 0},         // both ends on one pixel
  };
  for (const LineCase& c : lines) {
    std::vector<Span> spans;
    band_spans(c.a, c.b, c.width, spans);
    std::size_t count = 0;
    for (const Span& s : spans)
      count += static_cast<std::size_t>(s.x_end - s.x_begin);
    EXPECT_EQ(count, c.pixels);
  }
  std::vector<Span> disc;
  disc_spans({0, 0}, 30, disc);
  ASSERT_EQ(disc.size(), 61u);
  std::size_t inside = 0;
  for (int y = -30; y <= 30; ++y) {
    for (int x = -30; x <= 30; ++x) inside += x * x + y * y <= 900;
  }
  std::size_t count = 0;
  for (const Span& s : disc)
    count += static_cast<std::size_t>(s.x_end - s.x_begin);
  EXPECT_EQ(count, inside);
  EXPECT_EQ(disc.front().x_begin, 0);
  EXPECT_EQ(disc[30].x_begin, -30);
  EXPECT_EQ(disc[30].x_end, 31);
}

// An exact reference for bands, written apart from band_spans: corners
// rounded by testing every candidate offset, and each pixel centre tested
// against the outline by counting edge crossings, all in integers.
__extension__ typedef __int128 Wide;

// Whether s * sqrt(q) < r (strict) or <= r, exactly.
bool root_times_below(std::int64_t s, std::int64_t q, std::int64_t r,
                      bool or_equal) {
  const Wide left = Wide{s} * s * q;
  const Wide right = Wide{r} * r;
  if (s >= 0 && r >= 0) return or_equal ? left <= right : left < right;
  if (s < 0 && r >= 0) return true;
  if (s >= 0 && r < 0) return false;
  return or_equal ? left >= right : left > right;  // both negative
}

// The whole number nearest to m / sqrt(q), halves up: k - 1/2 <= m / sqrt(q)
// < k + 1/2.
std::int64_t nearest(std::int64_t m, std::int64_t q) {
  for (std::int64_t k = -16; k <= 16; ++k) {
    if (root_times_below(2 * k - 1, q, 2 * m, true) &&
        !root_times_below(2 * k + 1, q, 2 * m, true)) {
      return k;
    }
  }
  ADD_FAILURE() << "no nearest whole number";
  return 0;
}

std::set<std::pair<int, int>> reference_band(Pixel a, Pixel b, int width) {
  std::set<std::pair<int, int>> pixels;
  if (a == b) return pixels;
  const std::int64_t dx = b.x - a.x;
  const std::int64_t dy = b.y - a.y;
  const std::int64_t q = 4 * (dx * dx + dy * dy);
  const std::int64_t nx[2] = {nearest(-dy * width, q), nearest(dy * width, q)};
  const std::int64_t ny[2] = {nearest(dx * width, q), nearest(-dx * width, q)};
  const std::int64_t xs[4] = {a.x + nx[0], b.x + nx[0], b.x + nx[1],
                              a.x + nx[1]};
  const std::int64_t ys[4] = {a.y + ny[0], b.y + ny[0], b.y + ny[1],
                              a.y + ny[1]};
  const auto [x_lo, x_hi] = std::minmax_element(xs, xs + 4);
  const auto [y_lo, y_hi] = std::minmax_element(ys, ys + 4);
  for (std::int64_t y = *y_lo - 1; y <= *y_hi; ++y) {
    for (std::int64_t x = *x_lo - 1; x <= *x_hi; ++x) {
      // Doubled: the centre (2x + 1, 2y + 1), the corners (2X, 2Y).
      const std::int64_t cx = 2 * x + 1;
      const std::int64_t cy = 2 * y + 1;
      int crossings = 0;
      for (int e = 0; e < 4; ++e) {
        const std::int64_t x0 = 2 * xs[e], y0 = 2 * ys[e];
        const std::int64_t x1 = 2 * xs[(e + 1) % 4], y1 = 2 * ys[(e + 1) % 4];
        if ((y0 < cy) == (y1 < cy)) continue;
        // The crossing at or left of the centre:
        //   x0 + (cy - y0) (x1 - x0) / (y1 - y0) <= cx.
        const std::int64_t lhs = x0 * (y1 - y0) + (cy - y0) * (x1 - x0);
        const std::int64_t rhs = cx * (y1 - y0);
        crossings += y1 > y0 ? lhs <= rhs : lhs >= rhs;
      }
      if (crossings % 2 == 1)
        pixels.insert({static_cast<int>(x), static_cast<int>(y)});
    }
  }
  return pixels;
}

std::set<std::pair<int, int>> band_pixels(Pixel a, Pixel b, Coord width) {
  std::vector<Span> spans;
  band_spans(a, b, width, spans);
  std::set<std::pair<int, int>> pixels;
  for (const Span& s : spans) {
    for (int x = s.x_begin; x < s.x_end; ++x) {
      EXPECT_TRUE(pixels.insert({x, s.y}).second) << "pixel twice";
    }
  }
  return pixels;
}

// A band walked from some row to some other gives the runs of the whole
// band on those rows, and stops where its visitor says so.
void expect_rows_walk_alike(Pixel a, Pixel b, Coord width,
                            std::mt19937& random) {
  using Run = std::tuple<int, int, int>;
  std::vector<Span> spans;
  band_spans(a, b, width, spans);
  const BandOutline band(a, b, width);
  const auto rows = static_cast<unsigned>(band.bottom() - band.top() + 4);
  const std::int32_t y0 = band.top() - 2 + static_cast<int>(random() % rows);
  const std::int32_t y1 = y0 + static_cast<int>(random() % rows);
  std::vector<Run> want;
  for (const Span& s : spans) {
    if (s.y >= y0 && s.y < y1) want.emplace_back(s.y, s.x_begin, s.x_end);
  }
  std::vector<Run> got;
  EXPECT_TRUE(band.rows(y0, y1, [&](int y, int x0, int x1) {
    got.emplace_back(y, x0, x1);
    return true;
  }));
  EXPECT_EQ(got, want) << "rows " << y0 << " to " << y1;
  if (spans.empty()) return;
  const std::size_t stop = random() % spans.size();
  std::size_t seen = 0;
  EXPECT_FALSE(band.rows(band.top(), band.bottom(),
                         [&](int, int, int) { return seen++ != stop; }));
  EXPECT_EQ(seen, stop + 1);
}

TEST(Shapes, BandsMatchAnExactReference) {
  std::mt19937 random(1216);
  int checked = 0;
  for (int round = 0; round < 20'000; ++round) {
    const Pixel a{static_cast<int>(random() % 800),
                  static_cast<int>(random() % 800)};
    // Mostly short segments of every direction, some along the axes and
    // diagonals, a few long ones.
    const unsigned reach = round % 50 == 0 ? 400 : 40;
    Pixel b{a.x + static_cast<int>(random() % (2 * reach + 1) - reach),
            a.y + static_cast<int>(random() % (2 * reach + 1) - reach)};
    if (round % 7 == 0) b.y = a.y;
    if (round % 11 == 0) b.x = a.x;
    if (round % 13 == 0) b.y = a.y + (b.x - a.x) * (round % 2 ? 1 : -1);
    const int width = 1 + round % 7;
    SCOPED_TRACE(::testing::Message()
                 << "(" << a.x << "," << a.y << ") to (" << b.x << "," << b.y
                 << ") width " << width);
    const auto want = reference_band(a, b, width);
    ASSERT_EQ(band_pixels(a, b, width), want);
    ASSERT_EQ(band_pixels(b, a, width), want);
    checked += !want.empty();
    if (round % 10 == 0) expect_rows_walk_alike(a, b, width, random);
  }
  EXPECT_GT(checked, 19'000);
}

// A drawing error says what failed and why.
TEST(DrawImage, ErrorsSayWhatFailed) {
  const NodeList nodes = {{1, {2}}, {2, {1}}};
  const IdList path;
  {
    SCOPED_TRACE("the picture's file is a folder");
    TempDir dir;
    std::filesystem::create_directory(dir / "graph.png");
    StringSink sink;
    Output out(sink);
    const std::string target = (dir / "graph.png").string();
    const auto drawn = draw_image(nodes, GoodLoops{path, {}}, "", out, target);
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error(),
              (DrawError{"cannot write " + target + ": Is a directory"}));
  }
  {
    SCOPED_TRACE("no font face");
    TempDir dir;
    dir.write("fonts.conf",
              "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    StringSink sink;
    Output out(sink);
    const auto drawn = draw_image(nodes, GoodLoops{path, {}}, "", out,
                                  (dir / "graph.png").string());
    ::unsetenv("FONTCONFIG_FILE");
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error(),
              (DrawError{"no font face for \"sans-serif\" (bold)"}));
    // What was drawn before the failure is saved on the way out.
    EXPECT_TRUE(testing::read_png(dir / "graph.png").has_value());
  }
}

// A save that fails after a whole painting is tried once more, with the
// same picture into the same file, and the first failure is what draw_image
// gives whatever the second try does; a painting that failed is saved once
// and its own error given.
TEST(DrawImage, AFailedSaveIsTriedOnceMore) {
  const NodeList nodes = {{1, {2}}, {2, {1}}};
  const IdList path = {1, 2, 1};
  const DrawError first{"cannot write target.png: first"};
  const DrawError second{"cannot write target.png: second"};
  const DrawError no_font{"no font face for \"sans-serif\" (bold)"};
  struct Case {
    const char* name;
    bool without_fonts;
    // What each call of the save gives; nothing for a save that worked.
    std::vector<std::optional<DrawError>> outcomes;
    std::optional<DrawError> error;
    std::string printed;
  } cases[] = {
      {"saved at once",
       false,
       {std::nullopt},
       std::nullopt,
       "Graph saved to target.png\n"},
      {"saved on the second try", false, {first, std::nullopt}, first, ""},
      {"failing twice", false, {first, second}, first, ""},
      {"a painting that failed, its save failing", true, {first}, no_font, ""},
      {"a painting that failed, saved", true, {std::nullopt}, no_font, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.without_fonts) {
      dir.write("fonts.conf",
                "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
      ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    }
    std::vector<const Surface*> surfaces;
    std::vector<std::string> targets;
    const SavePicture save =
        [&](const Surface& surface, PngEncoder&,
            const std::string& target) -> std::expected<void, DrawError> {
      const std::size_t call = surfaces.size();
      surfaces.push_back(&surface);
      targets.push_back(target);
      if (call >= c.outcomes.size() || !c.outcomes[call]) return {};
      return std::unexpected(*c.outcomes[call]);
    };
    StringSink sink;
    Output out(sink);
    const auto drawn =
        draw_image(nodes, GoodLoops{path, {}}, "", out, save, "target.png");
    if (c.without_fonts) ::unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(surfaces.size(), c.outcomes.size());
    if (c.error) {
      ASSERT_FALSE(drawn.has_value());
      EXPECT_EQ(drawn.error(), *c.error);
    } else {
      EXPECT_TRUE(drawn.has_value()) << drawn.error().description;
    }
    ASSERT_TRUE(out.flush().has_value());
    EXPECT_EQ(sink.text, c.printed);
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
      EXPECT_EQ(surfaces[i], surfaces.front());
      EXPECT_EQ(targets[i], "target.png");
    }
  }
}

// One node marker whose every pixel follows from the described numbers
// alone, not from the constants the painters share: a single node stands at
// chart point (700, 400), pixel (691, 400); its disc holds the pixels within
// 30 of it, in (72, 72, 68); its 20-digit id is anchored 10 pixels left of
// and above it, in (250, 249, 245), each glyph's coverage blended over what
// lies beneath and rounded to nearest; around them the background (38, 38,
// 36).  The label runs over the disc, the background and off the right
// edge.  The glyphs' coverage and their bearings come from FreeType itself,
// since faces differ between machines; the baseline, the em and the pen
// follow the described rule (testing::reference_line).
TEST(DrawImage, MarkerPixelsFollowFromTheDescribedNumbers) {
  constexpr int kWidth = 800;
  constexpr int kHeight = 900;  // no summary lines
  constexpr Pixel kCentre{691, 400};
  constexpr int kRadius = 30;
  constexpr Pixel kAnchor{kCentre.x - 10, kCentre.y - 10};
  constexpr Rgb kBackground{38, 38, 36};
  constexpr Rgb kDisc{72, 72, 68};
  constexpr Rgb kInk{250, 249, 245};
  const std::string label = "18446744073709551615";

  std::vector<Rgb> want(std::size_t{kWidth} * kHeight, kBackground);
  auto pixel = [&](int x, int y) -> Rgb& {
    return want[static_cast<std::size_t>(y) * kWidth +
                static_cast<std::size_t>(x)];
  };
  for (int y = kCentre.y - kRadius; y <= kCentre.y + kRadius; ++y) {
    for (int x = kCentre.x - kRadius; x <= kCentre.x + kRadius; ++x) {
      const int dx = x - kCentre.x;
      const int dy = y - kCentre.y;
      if (dx * dx + dy * dy <= kRadius * kRadius) pixel(x, y) = kDisc;
    }
  }
  // colour over under with opacity a / 255, to the nearest integer (the
  // exact quotient is never a half).
  auto blend = [](std::uint8_t under, std::uint8_t colour, std::uint8_t a) {
    const unsigned mixed = under * (255u - a) + colour * a;
    return static_cast<std::uint8_t>((2 * mixed + 255) / 510);
  };
  const auto laid_out = testing::reference_line(label, FontSpec{40, true});
  ASSERT_TRUE(laid_out.has_value());
  ASSERT_EQ(laid_out->size(), label.size());
  std::size_t over_disc = 0;
  std::size_t over_background = 0;
  for (const testing::ReferenceGlyph& glyph : *laid_out) {
    const CoverageMap& map = glyph.map;
    for (int row = 0; row < map.rows; ++row) {
      for (int col = 0; col < map.width; ++col) {
        const int x = kAnchor.x + glyph.offset.x + col;
        const int y = kAnchor.y + glyph.offset.y + row;
        const std::uint8_t a =
            map.coverage[static_cast<std::size_t>(row * map.width + col)];
        if (x < 0 || x >= kWidth || y < 0 || y >= kHeight || a == 0) continue;
        Rgb& p = pixel(x, y);
        if (p == kDisc) {
          ++over_disc;
        } else if (p == kBackground) {
          ++over_background;
        }
        p = {blend(p.r, kInk.r, a), blend(p.g, kInk.g, a),
             blend(p.b, kInk.b, a)};
      }
    }
  }
  // The scene shows what it is for: ink over the disc and over the
  // background.
  ASSERT_GT(over_disc, 100u);
  ASSERT_GT(over_background, 100u);

  const NodeList nodes = {{18446744073709551615ULL, {}}};
  const IdList path;
  for (const PaintOrder order : {PaintOrder::kInOrder, PaintOrder::kFast}) {
    SCOPED_TRACE(order == PaintOrder::kFast ? "fast" : "in order");
    const Image got = draw(nodes, GoodLoops{path, {}}, "", order);
    ASSERT_EQ(got.width, static_cast<std::uint32_t>(kWidth));
    ASSERT_EQ(got.height, static_cast<std::uint32_t>(kHeight));
    std::size_t differing = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const Rgb g = got.at(x, y);
        const Rgb w = pixel(x, y);
        if (g == w) continue;
        if (differing++ < 5) {
          first += " (" + std::to_string(x) + "," + std::to_string(y) +
                   "): " + std::to_string(g.r) + "," + std::to_string(g.g) +
                   "," + std::to_string(g.b) + " for " + std::to_string(w.r) +
                   "," + std::to_string(w.g) + "," + std::to_string(w.b);
        }
      }
    }
    EXPECT_EQ(differing, 0u) << first;
  }
}

// Glyph blending rounds to nearest for every input, so that a rounding off
// by one shows whatever face the machine has: the marker's picture above
// meets only a few pixels where it matters.
TEST(Blend, RoundsToNearestForEveryInput) {
  std::size_t wrong = 0;
  for (unsigned under = 0; under < 256; ++under) {
    for (unsigned colour = 0; colour < 256; ++colour) {
      for (unsigned a = 0; a < 256; ++a) {
        const unsigned mixed = under * (255 - a) + colour * a;
        const unsigned nearest = (2 * mixed + 255) / 510;
        wrong += blend_channel(static_cast<std::uint8_t>(under),
                               static_cast<std::uint8_t>(colour),
                               static_cast<std::uint8_t>(a)) != nearest;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST(DrawImage, SizeFormatAndEmptyPicture) {
  const IdList path;
  const Image empty = draw({}, GoodLoops{path, {}}, "");
  EXPECT_EQ(empty.width, 800u);
  EXPECT_EQ(empty.height, 900u);
  EXPECT_EQ(empty.colour_type, 2);
  EXPECT_EQ(empty.bit_depth, 8);
  bool all_background = true;
  for (std::uint32_t y = 0; y < empty.height; ++y) {
    for (std::uint32_t x = 0; x < empty.width; ++x) {
      all_background = all_background &&
                       empty.at(static_cast<int>(x), static_cast<int>(y)) ==
                           kBackgroundColour;
    }
  }
  EXPECT_TRUE(all_background);

  const Image two = draw({}, GoodLoops{path, {}}, "3\n4\n");
  EXPECT_EQ(two.height, 980u);
  // Each band line has ink right of its anchor, none above the first.
  EXPECT_TRUE(has_ink(two, 20, 830, 60, 870));
  EXPECT_TRUE(has_ink(two, 20, 870, 60, 910));
  EXPECT_FALSE(has_ink(two, 0, 0, 800, 830));
  EXPECT_FALSE(has_ink(two, 0, 910, 800, 980));
  EXPECT_FALSE(has_ink(two, 0, 830, 19, 980));
}

TEST(DrawImage, LinksMarkersAndLoops) {
  // Node 1 links to 2 and to 4, which has no node; 2 and 3 link back.
  const NodeList nodes = {{1, {2, 4}}, {2, {1, 3}}, {3, {1, 2}}};
  const IdList path = {1, 2, 3, 1, 4};
  const Image links_only = draw(nodes, GoodLoops{path, {}}, "");
  // Midpoints of 1-2, 2-3 and 3-1, far from every disc.
  const Pixel midpoints[] = {{472, 273}, {253, 400}, {472, 526}};
  for (const Pixel m : midpoints) {
    EXPECT_EQ(links_only.at(m.x, m.y), kNodeColour) << m.x << "," << m.y;
  }
  const Pixel centres[] = {{691, 400}, {253, 147}, {253, 653}};
  for (const Pixel q : centres) {
    EXPECT_EQ(links_only.at(q.x, q.y + 25), kNodeColour);
    EXPECT_EQ(links_only.at(q.x - 25, q.y), kNodeColour);
    EXPECT_TRUE(has_ink(links_only, q.x - 10, q.y - 10, q.x + 30, q.y + 20));
  }
  EXPECT_EQ(links_only.at(400, 400), kBackgroundColour);

  // Only the loop 2, 3, 2: the segment 2-3 and nodes 2 and 3 in the loop
  // colour, node 1 and its links as before.
  const Image one_loop = draw(nodes, GoodLoops{path, {{1, 2}}}, "3\n");
  EXPECT_EQ(one_loop.at(253, 400), kLoopColour);
  EXPECT_EQ(one_loop.at(251, 400), kLoopColour);  // five pixels wide
  EXPECT_EQ(one_loop.at(255, 400), kLoopColour);
  EXPECT_EQ(one_loop.at(256, 400), kBackgroundColour);
  EXPECT_EQ(one_loop.at(472, 273), kNodeColour);
  EXPECT_EQ(one_loop.at(253, 147 + 25), kLoopColour);
  EXPECT_EQ(one_loop.at(253, 653 + 25), kLoopColour);
  EXPECT_EQ(one_loop.at(691, 400 + 25), kNodeColour);

  // The four loops of the search: every link between the three nodes and
  // every node is in the loop colour.
  const Image all =
      draw(nodes, GoodLoops{path, {{0, 2}, {0, 3}, {1, 2}, {1, 3}}}, "3\n4\n");
  for (const Pixel m : midpoints) EXPECT_EQ(all.at(m.x, m.y), kLoopColour);
  for (const Pixel q : centres) {
    EXPECT_EQ(all.at(q.x, q.y + 25), kLoopColour);
    EXPECT_TRUE(has_ink(all, q.x - 10, q.y - 10, q.x + 30, q.y + 20));
  }
  EXPECT_EQ(all.height, 980u);
}

TEST(DrawImage, DiscsStandWhereTheLayoutPutsThem) {
  const IdList path;
  struct Case {
    NodeList nodes;
    std::vector<Pixel> discs;  // centres that must hold a disc
    std::vector<Pixel> empty;  // places that must stay background
  } cases[] = {
      {{{1, {1}}}, {{691, 400}}, {{399, 108}}},
      {{{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}},
       {{691, 400}, {399, 108}, {107, 400}, {399, 692}},
       {{399, 400}}},
      // Twin ids: the id 7 stands at the later node's place (the third of
      // four), the first place stays empty.
      {{{7, {7}}, {8, {8}}, {7, {7}}, {9, {9}}},
       {{399, 108}, {107, 400}, {399, 692}},
       {{691, 400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodes.size());
    const Image image = draw(c.nodes, GoodLoops{path, {}}, "");
    for (const Pixel q : c.discs) {
      // Below the label, inside the disc.
      EXPECT_EQ(image.at(q.x, q.y + 22), kNodeColour) << q.x << "," << q.y;
      EXPECT_EQ(image.at(q.x - 22, q.y), kNodeColour) << q.x << "," << q.y;
    }
    for (const Pixel q : c.empty) {
      EXPECT_EQ(image.at(q.x, q.y), kBackgroundColour) << q.x << "," << q.y;
    }
  }
}

TEST(DrawImage, LongLabelRunsPastItsDisc) {
  const NodeList nodes = {{18446744073709551615ULL, {1}}};
  const IdList path;
  const Image image = draw(nodes, GoodLoops{path, {}}, "");
  // The disc ends at column 721; twenty bold digits reach far beyond.
  EXPECT_TRUE(has_ink(image, 740, 390, 790, 420));
  const Image short_label = draw({{5, {1}}}, GoodLoops{path, {}}, "");
  EXPECT_FALSE(has_ink(short_label, 722, 380, 800, 420));
}

TEST(DrawImage, TallBands) {
  // 1,000 lines, and 3,000.
  for (const int count : {1000, 3000}) {
    SCOPED_TRACE(count);
    std::string summary;
    for (int i = 0; i < count; ++i) summary += std::to_string(i + 3) + "\n";
    const IdList path;
    const Image image = draw({}, GoodLoops{path, {}}, summary);
    EXPECT_EQ(image.height, 900u + 40u * static_cast<std::uint32_t>(count));
    for (const int line : {0, count / 2, count - 1}) {
      EXPECT_TRUE(has_ink(image, 20, 830 + 40 * line, 140, 870 + 40 * line));
    }
    EXPECT_FALSE(has_ink(image, 0, 870 + 40 * (count - 1), 800,
                         static_cast<int>(image.height)));
  }
}

// Both painters on one scene in memory, with one text painter for every
// scene: the first drawing error of each (empty for none) and the count of
// bytes that differ.
struct PainterComparison {
  std::string in_order_error;
  std::string fast_error;
  std::size_t differing = 0;
};

PainterComparison compare_painters(const NodeList& nodes, const GoodLoops& good,
                                   const std::string& summary,
                                   TextPainter* text = nullptr) {
  static TextPainter shared;
  if (text == nullptr) text = &shared;
  const PositionMap positions(nodes);
  const auto height = static_cast<Coord>(900 + 40 * count_text_lines(summary));
  auto plain = Surface::create(800, height);
  auto fast = Surface::create(800, height);
  PainterComparison result;
  if (!plain || !fast) {
    ADD_FAILURE() << "no memory for the surfaces";
    return result;
  }
  auto error_of = [](const std::expected<void, DrawError>& painted) {
    return painted ? std::string() : painted.error().description;
  };
  // The fast painter's second window on a thread of the test's own.
  SecondThread second;
  (void)second.start();
  result.in_order_error =
      error_of(paint_picture(*plain, *text, nodes, good, positions, summary,
                             PaintOrder::kInOrder, second));
  result.fast_error =
      error_of(paint_picture(*fast, *text, nodes, good, positions, summary,
                             PaintOrder::kFast, second));
  const std::size_t bytes = buffer_index(0, height, 800) * 3;
  for (std::size_t b = 0; b < bytes; ++b) {
    result.differing += plain->data()[b] != fast->data()[b];
  }
  return result;
}

// The layered painter against painting every shape in order, on small seeded
// scenes made to repeat: the same loops many times, twin ids, labels far
// wider than their discs, crowded circles, links to ids without nodes.
TEST(DrawImage, FastPainterMatchesInOrderPainter) {
  std::mt19937_64 random(4417);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t id_range = 1 + random() % 12;
    std::vector<Id> ids(id_range + 1);
    for (Id& id : ids) {
      id = random() % 3 == 0 ? 18446744073709551615ULL - random() % 1000
                             : random() % 200;
    }
    std::vector<Node> list(random() % 40);
    for (Node& node : list) {
      node.id = ids[random() % id_range];
      node.links.resize(1 + random() % 5);
      for (Id& link : node.links) link = ids[random() % ids.size()];
    }
    const NodeList nodes(list);
    IdList path(3 + random() % 10);
    for (Id& id : path) id = ids[random() % ids.size()];
    GoodLoops good{path, {}};
    const std::size_t loops = random() % 30;
    for (std::size_t l = 0; l < loops; ++l) {
      const auto start =
          static_cast<std::uint32_t>(random() % (path.size() - 2));
      const auto run =
          static_cast<std::uint32_t>(2 + random() % (path.size() - start - 1));
      const std::size_t repeats = 1 + random() % 4;
      for (std::size_t r = 0; r < repeats; ++r)
        good.loops.push_back({start, run});
    }
    const std::string summary = random() % 2 ? "3\n4\n" : "";
    const PainterComparison got = compare_painters(nodes, good, summary);
    EXPECT_EQ(got.in_order_error, "");
    EXPECT_EQ(got.fast_error, "");
    ASSERT_EQ(got.differing, 0u);
  }
}

// Scenes dense enough that the fast painter's shortcuts come into play: the
// ring of discs and the inside of the circle fill up, so that whole runs of
// shapes are passed over, and labels settle.
TEST(DrawImage, FastPainterMatchesInOrderPainterOnDenseScenes) {
  std::mt19937_64 random(8080);
  struct Case {
    std::size_t nodes;
    std::size_t links;
    std::size_t loops;
  } cases[] = {{3000, 12, 0}, {1500, 30, 40}, {400, 60, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nodes) + " nodes");
    std::vector<Node> list(c.nodes);
    for (std::size_t v = 0; v < c.nodes; ++v) {
      list[v].id = v % 7 == 3 ? v - 1 : v;  // a few twins
      list[v].links.resize(c.links);
      for (Id& link : list[v].links) link = random() % (c.nodes + 5);
    }
    const NodeList nodes(list);
    IdList path(60);
    for (Id& id : path) id = random() % c.nodes;
    GoodLoops good{path, {}};
    for (std::size_t l = 0; l < c.loops; ++l) {
      const auto start =
          static_cast<std::uint32_t>(random() % (path.size() - 2));
      good.loops.push_back(
          {start, static_cast<std::uint32_t>(
                      2 + random() % (path.size() - start - 1))});
    }
    const PainterComparison got = compare_painters(nodes, good, "3\n");
    EXPECT_EQ(got.in_order_error, "");
    EXPECT_EQ(got.fast_error, "");
    EXPECT_EQ(got.differing, 0u);
  }
}

// The label families: many places on the circle, labels far wider than the
// gaps between them (20-digit ids) or short ones, twins, and a few two-node
// loops between neighbours on top, whose labels repeat others'.
TEST(DrawImage, FastPainterMatchesInOrderPainterUnderCrowdedLabels) {
  std::mt19937_64 random(6060);
  struct Case {
    const char* name;
    std::size_t nodes;
    bool long_ids;
    std::size_t loops;
  } cases[] = {
      {"long ids, loops on top", 4000, true, 16},
      {"short ids, loops on top", 6000, false, 16},
      {"long ids, many loops", 1200, true, 200},
      {"short ids in runs at one anchor", 20000, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Node> list(c.nodes);
    for (std::size_t v = 0; v < c.nodes; ++v) {
      list[v].id = c.long_ids ? 10'000'000'000'000'000'000ULL +
                                    random() % 1000'000'000'000'000'000ULL
                              : v;
      if (v % 97 == 5) list[v].id = list[v - 1].id;  // twins now and then
      list[v].links.resize(4);
    }
    for (Node& node : list) {
      for (Id& link : node.links) link = list[random() % c.nodes].id;
    }
    IdList path;
    for (std::size_t k = 0; k < 16; ++k) {
      const std::size_t a = k * (c.nodes / 16) + random() % (c.nodes / 32);
      list[a].links[0] = list[a + 1].id;
      list[a + 1].links[0] = list[a].id;
      path.insert(path.end(),
                  {list[a].id, list[a + 1].id, list[random() % c.nodes].id,
                   list[random() % c.nodes].id});
    }
    const NodeList nodes(list);
    GoodLoops good{path, {}};
    for (std::size_t l = 0; l < c.loops; ++l) {
      good.loops.push_back({static_cast<std::uint32_t>(4 * (l % 16)), 2});
    }
    const PainterComparison got = compare_painters(nodes, good, "3\n");
    EXPECT_EQ(got.in_order_error, "");
    EXPECT_EQ(got.fast_error, "");
    EXPECT_EQ(got.differing, 0u);
  }
}

// The text painter reads text with the one strict decoder: each byte that
// starts no well-formed sequence (an overlong form, a surrogate, a cut-off
// sequence) is laid out as U+FFFD of its own.
TEST(TextPainter, MalformedBytesLayOutAsReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string same_as;
  } cases[] = {
      {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
      {"surrogate", "1\xED\xA0\x80",
       "1" + kReplacement + kReplacement + kReplacement},
      {"cut off", "2\xE2\x82", "2" + kReplacement + kReplacement},
  };
  TextPainter text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = text.layout(c.text, kBandFont);
    const auto want = text.layout(c.same_as, kBandFont);
    ASSERT_TRUE(got && want);
    ASSERT_EQ(got->glyphs.size(), want->glyphs.size());
    for (std::size_t g = 0; g < got->glyphs.size(); ++g) {
      EXPECT_EQ(got->glyphs[g].map, want->glyphs[g].map) << g;
      EXPECT_EQ(got->glyphs[g].offset, want->glyphs[g].offset) << g;
    }
  }
}

// The digit tables lay out numbers as the text painter does, in both of the
// picture's fonts: every pair of digits (kerning), random ids and the
// longest; the ink rows they give hold every glyph's rows.
// The glyphs stand on the baseline e - floor(0.24 e) rows below the anchor,
// e = size / 1.24 the em, to the nearest row, each as far above it as
// FreeType renders it, and follow one another by advance and kerning.
TEST(TextPainter, PlacesGlyphsOnTheBaselineTheEmGives) {
  const struct {
    FontSpec font;
    double baseline;  // pixels below the anchor
    std::int32_t row;
  } cases[] = {
      {kBandFont, 19.19, 19},
      {{30, true}, 19.19, 19},
      {kLabelFont, 25.26, 25},
      {{40, false}, 25.26, 25},
  };
  const std::string text = "1Tjg04AVWA";
  TextPainter painter;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.font.size) + (c.font.bold ? " bold" : ""));
    const double em = c.font.size / 1.24;
    EXPECT_NEAR(em - std::floor(0.24 * em), c.baseline, 0.005);
    EXPECT_EQ(testing::described_baseline(c.font.size), c.row);
    const auto want = testing::reference_line(text, c.font);
    ASSERT_TRUE(want.has_value());
    const auto got = painter.layout(text, c.font);
    ASSERT_TRUE(got.has_value()) << got.error().description;
    ASSERT_EQ(got->glyphs.size(), want->size());
    for (std::size_t g = 0; g < want->size(); ++g) {
      SCOPED_TRACE(g);
      EXPECT_EQ(got->glyphs[g].offset.x, (*want)[g].offset.x);
      EXPECT_EQ(got->glyphs[g].offset.y, (*want)[g].offset.y);
      EXPECT_EQ(got->glyphs[g].map->coverage, (*want)[g].map.coverage);
    }
  }
}

TEST(DigitLayout, LaysOutNumbersAsTheTextPainterDoes) {
  TextPainter text;
  std::mt19937_64 random(2718);
  std::vector<std::string> numbers{"0", "18446744073709551615"};
  for (char a = '0'; a <= '9'; ++a) {
    for (char b = '0'; b <= '9'; ++b) numbers.push_back({a, b, a});
  }
  for (int k = 0; k < 200; ++k) {
    numbers.push_back(std::to_string(random() >> (random() % 64)));
  }
  for (const FontSpec font : {kLabelFont, kBandFont}) {
    SCOPED_TRACE(font.size);
    const auto digits = text.digits(font);
    ASSERT_TRUE(digits);
    const DigitLayout::InkRows ink = digits->ink_rows();
    TextLayout got;
    for (const std::string& number : numbers) {
      SCOPED_TRACE(number);
      got.glyphs.clear();
      digits->each_glyph(
          number, [&](std::size_t, const CoverageMap& map, Pixel offset) {
            got.glyphs.push_back({&map, offset});
          });
      const auto want = text.layout(number, font);
      ASSERT_TRUE(want);
      ASSERT_EQ(got.glyphs.size(), want->glyphs.size());
      // Every text of as many digits lies in the columns given for them,
      // which are no wider than an em a digit.
      const DigitLayout::InkColumns columns =
          digits->ink_columns(number.size());
      const auto em = static_cast<Coord>(font.size / 1.24 + 1);
      EXPECT_LE(columns.right - columns.left,
                em * static_cast<Coord>(number.size()));
      // Laid out from any digit on, a text gives the glyphs of those digits
      // as laid out whole (every digit of these fonts has ink).
      for (std::size_t from = 0; from <= number.size(); ++from) {
        std::size_t g = from;
        digits->each_glyph_from(
            number, from,
            [&](std::size_t d, const CoverageMap& map, Pixel offset) {
              ASSERT_LT(g, want->glyphs.size());
              EXPECT_EQ(d, static_cast<std::size_t>(number[g] - '0'));
              EXPECT_EQ(&map, want->glyphs[g].map);
              EXPECT_EQ(offset, want->glyphs[g].offset);
              ++g;
            });
        EXPECT_EQ(g, number.size());
      }
      for (std::size_t g = 0; g < got.glyphs.size(); ++g) {
        EXPECT_EQ(got.glyphs[g].map, want->glyphs[g].map);
        EXPECT_EQ(got.glyphs[g].offset, want->glyphs[g].offset);
        EXPECT_LE(ink.top, got.glyphs[g].offset.y);
        EXPECT_GE(ink.bottom, got.glyphs[g].offset.y + got.glyphs[g].map->rows);
        EXPECT_LE(columns.left, got.glyphs[g].offset.x);
        EXPECT_GE(columns.right,
                  got.glyphs[g].offset.x + got.glyphs[g].map->width);
      }
    }
  }
}

// Each window of the fast painter paints its own rows and no others, as
// the whole painter paints them: windows cut anywhere (through discs,
// labels and loops) give the in-order picture together, and one window
// alone leaves every row outside it as it was.
// A scene of labels for the windows: `count` nodes of three links each,
// with the ids `id_of` gives (from the node and the random source), and
// `loops` two-node loops between neighbours `spacing` nodes apart; its
// places, shapes and the label font's digits.
struct WindowScene {
  template <class IdOf>
  WindowScene(std::uint64_t seed, std::size_t count, IdOf id_of,
              std::size_t loops, std::size_t spacing)
      : nodes(make_nodes(seed, count, id_of, loops, spacing)),
        positions(nodes),
        shapes(nodes, good, positions),
        text(),
        digits(text.digits(kLabelFont)) {}

  template <class IdOf>
  NodeList make_nodes(std::uint64_t seed, std::size_t count, IdOf id_of,
                      std::size_t loops, std::size_t spacing) {
    std::mt19937_64 random(seed);
    std::vector<Node> list(count);
    for (std::size_t v = 0; v < list.size(); ++v) {
      list[v].id = id_of(v, random);
      list[v].links.resize(3);
    }
    for (Node& node : list) {
      for (Id& link : node.links) link = list[random() % list.size()].id;
    }
    for (std::size_t k = 0; k < loops; ++k) {
      const std::size_t a = k * spacing + random() % 100;
      list[a].links[0] = list[a + 1].id;
      list[a + 1].links[0] = list[a].id;
      path.insert(path.end(), {list[a].id, list[a + 1].id});
    }
    good = GoodLoops{path, {}};
    for (std::uint32_t l = 0; l < loops; ++l) {
      good.loops.push_back({2 * l, 2});
    }
    return NodeList(list);
  }

  IdList path;  // these two made with the nodes
  GoodLoops good;
  NodeList nodes;
  PositionMap positions;
  ChartShapes shapes;
  TextPainter text;
  std::expected<DigitLayout, DrawError> digits;
};

// The chart area of an 800 x 900 picture, background only.
std::expected<Surface, DrawError> blank_picture() {
  auto surface = Surface::create(800, 900);
  if (surface) surface->fill_rect(0, 0, 800, 900, kBackgroundColour);
  return surface;
}

TEST(DrawImage, FastPainterWindowsPaintTheirRowsAlone) {
  WindowScene scene(
      1357, 2500,
      [](std::size_t v, std::mt19937_64& r) -> Id {
        return v % 3 ? 10'000'000'000'000'000'000ULL + r() % 100'000 : v;
      },
      12, 200);
  const ChartShapes& shapes = scene.shapes;
  TextPainter& text = scene.text;
  const auto& digits = scene.digits;
  ASSERT_TRUE(digits);
  const LabelPlan plan = plan_labels(shapes, *digits, 800, kCoverRows);
  auto blank = blank_picture;
  auto want = blank();
  ASSERT_TRUE(want);
  Chart chart{*want, text};
  ASSERT_TRUE(paint_in_order(chart, shapes));
  const std::size_t row_bytes = 800 * 3;
  auto rows_differing = [&](const Surface& got, const Surface& reference,
                            std::int32_t y0, std::int32_t y1) {
    std::size_t differing = 0;
    for (auto y = static_cast<std::size_t>(y0);
         y < static_cast<std::size_t>(y1); ++y) {
      differing +=
          std::memcmp(got.data() + y * row_bytes,
                      reference.data() + y * row_bytes, row_bytes) != 0;
    }
    return differing;
  };
  const Coord rows = kCoverRows;
  const std::vector<std::vector<Coord>> cuts = {
      {}, {400}, {1, 237, 238, 611}, {rows / 3, 2 * rows / 3}};
  for (const std::vector<std::int32_t>& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    auto got = blank();
    ASSERT_TRUE(got);
    std::int32_t from = 0;
    for (std::size_t k = 0; k <= cut.size(); ++k) {
      const std::int32_t to = k < cut.size() ? cut[k] : rows;
      paint_fast_window(*got, shapes, *digits, plan, {from, to});
      from = to;
    }
    EXPECT_EQ(rows_differing(*got, *want, 0, rows), 0u);
  }
  auto alone = blank();
  const auto untouched = blank();
  ASSERT_TRUE(alone && untouched);
  paint_fast_window(*alone, shapes, *digits, plan, {300, 500});
  EXPECT_EQ(rows_differing(*alone, *want, 300, 500), 0u);
  EXPECT_EQ(rows_differing(*alone, *untouched, 0, 300), 0u);
  EXPECT_EQ(rows_differing(*alone, *untouched, 500, 900), 0u);
  EXPECT_NE(rows_differing(*untouched, *want, 0, 300), 0u);
}

// The windows cut the covered rows into pieces that hold about as many of
// the circle's places each: whole rows only, so a share is off by at most
// the places of the row at a cut, a few in a hundred where the circle runs
// flat.
TEST(FastPainter, WindowsShareThePlacesAlike) {
  constexpr std::size_t kNodes = 100000;
  NodeList nodes;
  for (std::size_t v = 0; v < kNodes; ++v) nodes.add(v, std::vector<Id>{1});
  const PositionMap positions(nodes);
  for (std::size_t count = 1; count <= FastPainter::kMostWindows; ++count) {
    SCOPED_TRACE(std::to_string(count) + " windows");
    const std::vector<RowRange> windows = FastPainter::split_rows(count);
    ASSERT_EQ(windows.size(), count);
    EXPECT_EQ(windows.front().y0, 0);
    EXPECT_EQ(windows.back().y1, kCoverRows);
    for (std::size_t k = 0; k + 1 < count; ++k) {
      EXPECT_EQ(windows[k].y1, windows[k + 1].y0);
    }
    for (const RowRange window : windows) {
      std::size_t inside = 0;
      for (std::uint32_t p = 0; p < positions.size(); ++p) {
        const Coord y = positions.pixel(p).y;
        inside += window.y0 <= y && y < window.y1;
      }
      EXPECT_NEAR(static_cast<double>(inside) / kNodes,
                  1.0 / static_cast<double>(count), 0.03)
          << window.y0 << ".." << window.y1;
    }
  }
  // Two windows meet at the circle's centre row.
  EXPECT_EQ(FastPainter::split_rows(2).front().y1, 400);
}

// However many windows the painter cuts the rows into, on threads of their
// own or of a crew made ahead (with fewer threads ready than windows, and
// as many), the picture is the in-order one.
TEST(FastPainter, AnyNumberOfWindowsGivesTheInOrderPicture) {
  WindowScene scene(
      2718, 3000,
      [](std::size_t v, std::mt19937_64& r) -> Id {
        return v % 4 ? 1'000'000 + r() % 9'000'000 : v;
      },
      10, 290);
  ASSERT_TRUE(scene.digits);
  auto want = blank_picture();
  ASSERT_TRUE(want);
  Chart chart{*want, scene.text};
  ASSERT_TRUE(paint_in_order(chart, scene.shapes));
  SecondThread second;
  (void)second.start();
  Crew crew;
  crew.start(3);
  for (Crew* const with : {static_cast<Crew*>(nullptr), &crew}) {
    for (const std::size_t windows : {1u, 2u, 3u, 5u, 8u}) {
      SCOPED_TRACE(std::to_string(windows) + " windows" +
                   (with != nullptr ? ", a crew" : ""));
      auto got = blank_picture();
      ASSERT_TRUE(got);
      FastPainter painter(*got, scene.positions, second, windows, with);
      painter.paint(scene.shapes, *scene.digits);
      EXPECT_EQ(std::memcmp(got->data(), want->data(), 800 * 900 * 3), 0);
    }
  }
}

// A scene big enough for the fast painter, but no face to draw labels with:
// both painters stop at the first label with the same message and the same
// pixels (the links and the first disc).
TEST(DrawImage, SceneWithoutAUsableFontStopsTheSameWay) {
  TempDir dir;
  dir.write("empty.conf",
            "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const char* before = std::getenv("FONTCONFIG_FILE");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("FONTCONFIG_FILE", (dir / "empty.conf").c_str(), 1);
  std::vector<Node> list(1500);
  for (std::size_t v = 0; v < list.size(); ++v) {
    list[v] = {v, {(v * 7 + 1) % list.size(), (v * 13 + 5) % list.size()}};
  }
  const NodeList nodes(list);
  const IdList path;
  TextPainter no_fonts;
  const PainterComparison got =
      compare_painters(nodes, GoodLoops{path, {}}, "", &no_fonts);
  if (before != nullptr) {
    ::setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  } else {
    ::unsetenv("FONTCONFIG_FILE");
  }
  EXPECT_EQ(got.in_order_error, "no font face for \"sans-serif\" (bold)");
  EXPECT_EQ(got.fast_error, got.in_order_error);
  EXPECT_EQ(got.differing, 0u);
}

}  // namespace
}  // namespace graph_loops
