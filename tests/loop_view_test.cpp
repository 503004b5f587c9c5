#include "loop_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>

#include "reference_search.hpp"
#include "test_support.hpp"

namespace graph_loops {
namespace {

class NullSink final : public Sink {
 public:
  std::expected<void, WriteError> write_all(std::string_view) override {
    return {};
  }
};

// A graph, its path and what the search found in it; not movable, since
// the good loops look into the path.
struct Study {
  GraphData data;
  GoodLoops good;
  NodeNames names;
};

std::unique_ptr<Study> study_of(GraphData data) {
  auto study = std::make_unique<Study>();
  study->data = std::move(data);
  NullSink sink;
  Output out(sink);
  study->good = *search_loops(study->data.path, study->data.nodes, out);
  return study;
}

std::unique_ptr<Study> study_of(std::string_view text) {
  return study_of(*parse_graph_data(text));
}

std::string render(const Study& study, std::string data_name = "Data.txt",
                   bool named = false) {
  return render_loop_view({study.data.path, study.data.nodes, study.good,
                           named ? &study.names : nullptr,
                           std::move(data_name)});
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The content of the document's text elements, each followed by a blank,
// so that a sentence that wraps reads as one.
std::string text_of(const std::string& svg) {
  std::string text;
  for (std::size_t at = svg.find("<text"); at != std::string::npos;
       at = svg.find("<text", at + 1)) {
    const std::size_t begin = svg.find('>', at) + 1;
    text += svg.substr(begin, svg.find("</text>", begin) - begin);
    text += ' ';
  }
  return text;
}

// The value of attribute `name` in the tag that begins at `at`, or "".
std::string attribute_at(const std::string& svg, std::size_t at,
                         const std::string& name) {
  const std::size_t end = svg.find('>', at);
  const std::size_t found = svg.find(" " + name + "=\"", at);
  if (found >= end) return "";
  const std::size_t begin = found + name.size() + 3;
  return svg.substr(begin, svg.find('"', begin) - begin);
}

// The bundled example: eight distinct cycles among 13 good loops.
constexpr std::string_view kExample =
    "1:2,5\n2:3,1\n3:1,4\n4:1,6\n5:6,1\n6:7,4\n7:5,8\n8:9,3\n9:10,12\n"
    "10:11\n11:8,12\n12:9,1\n1,2,3,4,6,7,5,1,2,8,9,10,11,8,9,12\n";

// ---- The distinct cycles against a plain count ----

struct PlainCycle {
  std::vector<Id> nodes;  // as first found, without the closing entry
  std::uint64_t candidates = 0;
};

bool is_rotation(const std::vector<Id>& a, const std::vector<Id>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    bool same = true;
    for (std::size_t j = 0; j < a.size() && same; ++j) {
      same = a[(r + j) % a.size()] == b[j];
    }
    if (same) return true;
  }
  return false;
}

// The good loops are taken in the order given.
std::vector<PlainCycle> plain_cycles(std::vector<std::vector<Id>> good) {
  std::vector<PlainCycle> cycles;
  for (std::vector<Id> loop : good) {
    loop.pop_back();
    bool found = false;
    for (PlainCycle& cycle : cycles) {
      if (is_rotation(cycle.nodes, loop)) {
        ++cycle.candidates;
        found = true;
        break;
      }
    }
    if (!found) cycles.push_back({loop, 1});
  }
  return cycles;
}

std::vector<Id> nodes_of(const DistinctLoop& loop, const IdList& path) {
  std::vector<Id> nodes;
  for (std::size_t j = 0; j < loop.run; ++j) {
    nodes.push_back(path[loop.start + (loop.first + j) % loop.run]);
  }
  return nodes;
}

// Where the path first meets an id, by a scan from its start.
std::size_t first_meeting(const IdList& path, Id id) {
  return static_cast<std::size_t>(std::ranges::find(path, id) - path.begin());
}

void expect_cycles(const GoodLoops& good, const IdList& path,
                   const std::vector<PlainCycle>& want) {
  const std::vector<DistinctLoop> got = find_distinct_loops(good);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<Id> nodes = nodes_of(got[i], path);
    EXPECT_TRUE(is_rotation(want[i].nodes, nodes));
    EXPECT_EQ(got[i].candidates, want[i].candidates);
    EXPECT_EQ(got[i].entry_count(), want[i].nodes.size() + 1);
    // The order begins at the node the path meets first.
    for (const Id id : nodes) {
      EXPECT_LE(first_meeting(path, nodes[0]), first_meeting(path, id));
    }
  }
}

TEST(DistinctLoops, TheExamplesCyclesByHand) {
  const auto study = study_of(kExample);
  expect_cycles(study->good, study->data.path,
                {{{1, 2}, 2},
                 {{1, 2, 3}, 1},
                 {{1, 2, 3, 4}, 1},
                 {{1, 2, 3, 4, 6, 7, 5}, 3},
                 {{4, 6}, 1},
                 {{6, 7, 5}, 1},
                 {{1, 5}, 1},
                 {{8, 9, 10, 11}, 3}});
}

// Random walks on small dense graphs, so that cycles come round again at
// other starts; some ids have no node, and some nodes repeat an id.
TEST(DistinctLoops, AgreeWithAPlainCountOnRandomWalks) {
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const Id ids = 2 + random() % 7;
    auto pick = [&] { return Id{1 + random() % ids}; };
    std::vector<Node> nodes;
    for (Id id = 1; id <= ids; ++id) {
      if (random() % 8 == 0) continue;
      Node node{id, {}};
      for (Id to = 1; to <= ids; ++to) {
        if (random() % 3 != 0) node.links.push_back(to);
      }
      if (node.links.empty()) node.links.push_back(pick());
      nodes.push_back(node);
    }
    if (random() % 4 == 0) nodes.push_back({pick(), {pick()}});
    IdList path{pick()};
    const std::size_t length = 3 + random() % 40;
    while (path.size() < length) {
      const Node* at = nullptr;
      for (const Node& node : nodes) {
        if (node.id == path.back()) {
          at = &node;
          break;
        }
      }
      path.push_back(at != nullptr && random() % 6 != 0
                         ? at->links[random() % at->links.size()]
                         : pick());
    }
    const auto study = study_of(GraphData{NodeList(nodes), path});
    std::vector<std::vector<Id>> plain =
        reference::plain_search(study->data.path, study->data.nodes).good;
    expect_cycles(study->good, study->data.path, plain_cycles(plain));
    // The same good loops the other way round: each cycle is now first
    // found at its last candidate.
    const GoodLoops reversed(study->good.path, {study->good.loops.rbegin(),
                                                study->good.loops.rend()});
    std::ranges::reverse(plain);
    expect_cycles(reversed, study->data.path, plain_cycles(plain));
  }
}

// ---- The document ----

// The Okabe-Ito colours without black, in the order loops take them.
constexpr Rgb kPalette[] = {{0x00, 0x72, 0xB2}, {0xD5, 0x5E, 0x00},
                            {0x00, 0x9E, 0x73}, {0xCC, 0x79, 0xA7},
                            {0xE6, 0x9F, 0x00}, {0x56, 0xB4, 0xE9},
                            {0xF0, 0xE4, 0x42}};

bool have_rsvg() {
  return std::system("command -v rsvg-convert > /dev/null 2>&1") == 0;
}

// The document rendered by rsvg-convert at twice its size; nothing when it
// does not render.
std::optional<testing::Image> rendered(const std::string& svg) {
  testing::TempDir dir;
  dir.write("view.svg", svg);
  const std::string command =
      "rsvg-convert -z 2 -o " + testing::shell_quote((dir / "view.png")) + " " +
      testing::shell_quote(dir / "view.svg") + " 2> /dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return testing::read_png_without_alpha(dir / "view.png");
}

std::size_t pixels_of(const testing::Image& image, Rgb colour) {
  std::size_t n = 0;
  for (std::int32_t y = 0; y < static_cast<std::int32_t>(image.height); ++y) {
    for (std::int32_t x = 0; x < static_cast<std::int32_t>(image.width); ++x) {
      n += image.at(x, y) == colour ? 1 : 0;
    }
  }
  return n;
}

// Each distinct cycle's colour is in the rendered pixels, and the colours
// of loops that do not exist are not.
TEST(LoopView, RendersEachLoopsColour) {
  if (!have_rsvg()) GTEST_SKIP() << "rsvg-convert is not installed";
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t colours;
  } cases[] = {
      {"example, eight cycles", kExample, 7},
      {"two cycles", "1:2\n2:1,3\n3:2\n1,2,1,2,3,2\n", 2},
      {"no cycle", "1:2\n2:3\n3:4\n1,2,3,4\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto study = study_of(c.text);
    const std::optional<testing::Image> image = rendered(render(*study));
    ASSERT_TRUE(image.has_value());
    for (std::size_t k = 0; k < std::size(kPalette); ++k) {
      SCOPED_TRACE(k);
      if (k < c.colours) {
        EXPECT_GE(pixels_of(*image, kPalette[k]), 100u);
      } else {
        EXPECT_EQ(pixels_of(*image, kPalette[k]), 0u);
      }
    }
  }
}

// What the document holds for the example: a label for every id, the
// eighth cycle dashed in the first colour, the legend's entries with the
// closing id, the caption's counts and sorted lengths.
TEST(LoopView, ShowsTheExamplesNodesLegendAndCaption) {
  const auto study = study_of(kExample);
  const std::string svg = render(*study, "Data.txt");
  for (Id id = 1; id <= 12; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(occurrences(svg, ">" + std::to_string(id) + "</text>"), 1u);
  }
  EXPECT_EQ(occurrences(svg, "class=\"label\""), 12u);
  EXPECT_EQ(occurrences(svg, "<g class=\"loop\""), 8u);
  // Viewers that show titles name a loop and a node where the pointer
  // rests.
  EXPECT_EQ(occurrences(svg,
                        "id=\"loop-1\"><title>length 3, found by 2 "
                        "candidates: 1 \u2192 2 \u2192 1</title>"),
            1u);
  EXPECT_EQ(occurrences(svg, "<title>12</title></circle>"), 1u);
  // A loop's group holds its casing, then its coloured stroke.
  const std::size_t eighth = svg.find("id=\"loop-8\"");
  ASSERT_NE(eighth, std::string::npos);
  const std::size_t stroke = svg.find("<g", svg.find("<g", eighth) + 1);
  EXPECT_EQ(attribute_at(svg, stroke, "stroke"), "#0072B2");
  EXPECT_NE(attribute_at(svg, stroke, "stroke-dasharray"), "");
  // The eighth loop and its swatch, each with its casing.
  EXPECT_EQ(occurrences(svg, "stroke-dasharray"), 4u);
  const char* const lines[] = {
      "Loops of Data.txt",
      "The path has 16 ids and meets 12 distinct ids, all shown.",
      "119 candidates: 13 good loops, 22 with a node used twice, 84 not "
      "linked, 0 with an id no node has.",
      "8 distinct cycles among the good loops; their lengths (entries, the "
      "closing id included): 3, 4, 5, 8.",
      "length 3, found by 2 candidates: 1 \u2192 2 \u2192 1",
      "length 8, found by 3 candidates: 1 \u2192 2 \u2192 3 \u2192 4 "
      "\u2192 6 \u2192 7 \u2192 5 \u2192 1",
      "length 5, found by 3 candidates: 8 \u2192 9 \u2192 10 \u2192 11 "
      "\u2192 8",
  };
  const std::string text = text_of(svg);
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(occurrences(text, line), 1u);
  }
}

// A standalone SVG 1.1 document: its own namespace and sizes, nothing
// fetched from elsewhere, nothing that runs.
TEST(LoopView, IsAStandaloneDocument) {
  const auto study = study_of(kExample);
  const std::string svg = render(*study);
  EXPECT_TRUE(
      svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "version=\"1.1\" width=\""));
  EXPECT_NE(svg.find(" height=\""), std::string::npos);
  EXPECT_NE(svg.find(" viewBox=\"0 0 "), std::string::npos);
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(occurrences(svg, "http"), 1u);  // the namespace's name
  EXPECT_EQ(occurrences(svg, "url("), occurrences(svg, "url(#"));
}

// Names from the data are escaped, and bytes that XML does not allow or
// that are not UTF-8 are replaced, in the labels, the legend and the
// title alike.
TEST(LoopView, EscapesHostileNames) {
  struct Case {
    const char* name;
    std::string raw;
    std::string shown;
  } cases[] = {
      {"markup", "<b>a</b>", "&lt;b&gt;a&lt;/b&gt;"},
      {"ampersand", "R&D", "R&amp;D"},
      {"quotes", "say \"hi\"", "say &quot;hi&quot;"},
      {"cdata end", "]]>", "]]&gt;"},
      {"control byte", std::string("a\x01z", 3), "a\u2401z"},
      {"nul", std::string("a\0z", 3), "a\u2400z"},
      {"tab and line end", "a\tb\nc", "a\u2409b\u240Ac"},
      {"delete", "a\x7Fz", "a\u2421z"},
      {"invalid byte", "a\xFFz", "a\uFFFDz"},
      {"cut-off sequence", "a\xC3", "a\uFFFD"},
      {"overlong slash", "a\xC0\xAFz", "a\uFFFD\uFFFDz"},
      {"C1 control", "a\xC2\x9Bz", "a\uFFFDz"},
      {"not a character", "a\xEF\xBF\xBEz", "a\uFFFDz"},
      {"right-to-left override", "a\u202Ez", "a\uFFFDz"},
      {"plain non-ASCII", "\u00FCber-\u6F22\u5B57", "\u00FCber-\u6F22\u5B57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto study = study_of("1:2\n2:3\n3:1\n1,2,3,1\n");
    study->names.set(1, c.raw);
    study->names.set(2, "two");
    study->names.set(3, "three");
    const std::string svg = render(*study, "data " + c.raw, true);
    EXPECT_EQ(occurrences(svg, ">" + c.shown + "</text>"), 1u);  // label
    EXPECT_EQ(occurrences(text_of(svg), ": " + c.shown +
                                            " \u2192 two \u2192 three "
                                            "\u2192 " +
                                            c.shown + " "),
              1u);  // legend
    EXPECT_EQ(occurrences(svg, "<title>Loops of data " + c.shown + "</title>"),
              1u);
    EXPECT_EQ(first_invalid_utf8(svg), svg.size());
    EXPECT_TRUE(std::ranges::none_of(svg, [](char b) {
      return (static_cast<unsigned char>(b) < 0x20 && b != '\n') || b == 0x7F;
    }));
  }
  // All of them in one cycle, and in the data's name: the document parses
  // and renders.
  if (!have_rsvg()) GTEST_SKIP() << "rsvg-convert is not installed";
  std::vector<Node> nodes;
  IdList path;
  for (Id id = 1; id <= std::size(cases); ++id) {
    nodes.push_back({id, {id % std::size(cases) + 1}});
    path.push_back(id);
  }
  path.push_back(1);
  auto study = study_of(GraphData{NodeList(nodes), path});
  ASSERT_EQ(find_distinct_loops(study->good).size(), 1u);
  std::string data_name;
  for (Id id = 1; id <= std::size(cases); ++id) {
    study->names.set(id, cases[id - 1].raw);
    data_name += cases[id - 1].raw;
  }
  EXPECT_TRUE(rendered(render(*study, data_name, true)).has_value());
}

// A path that meets more than kViewedNodes distinct ids shows the ids of
// its good loops alone; one that meets exactly as many shows them all.
TEST(LoopView, ShowsOnlyTheLoopsNodesPastTwoThousand) {
  struct Case {
    Id distinct;
    std::size_t labels;
    const char* says;
  } cases[] = {
      {2000, 2000, "meets 2,000 distinct ids, all shown."},
      {2001, 3,
       "meets 2,001 distinct ids, more than 2,000: only the 3 ids of its "
       "good loops are shown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distinct);
    // 10 -> 11 -> 12 -> 10 is the one cycle; every other id links on to
    // the next and is met once.
    std::vector<Node> nodes = {{10, {11}}, {11, {12}}, {12, {10}}};
    IdList path = {10, 11, 12, 10};
    for (Id id = 100; path.size() < c.distinct + 1; ++id) {
      nodes.push_back({id, {id + 1}});
      path.push_back(id);
    }
    const auto study = study_of(GraphData{NodeList(nodes), path});
    const std::string svg = render(*study);
    EXPECT_EQ(occurrences(svg, "class=\"label\""), c.labels);
    EXPECT_EQ(occurrences(text_of(svg), c.says), 1u);
    for (const char* id : {">10</text>", ">11</text>", ">12</text>"}) {
      EXPECT_EQ(occurrences(svg, id), 1u);
    }
    // The cycle's three links, and in the full view the chain's links.
    const std::size_t links = svg.find("<g class=\"links\"");
    EXPECT_EQ(occurrences(std::string_view(svg).substr(
                              links, svg.find("</g>", links) - links),
                          "<path "),
              c.labels == 3 ? 3u : 1999u);
  }
}

// Past kDrawnLoops distinct cycles the rest are counted in one line.
TEST(LoopView, CountsTheCyclesPastTheLegendsBound) {
  // 50 pairs of ids linked both ways: each pair is a cycle of its own.
  std::vector<Node> nodes;
  IdList path;
  for (Id a = 1; a <= 100; a += 2) {
    nodes.push_back({a, {a + 1}});
    nodes.push_back({a + 1, {a, a + 2}});
    path.push_back(a);
    path.push_back(a + 1);
  }
  path.push_back(101);  // so that the last pair starts a candidate too
  const auto study = study_of(GraphData{NodeList(nodes), path});
  ASSERT_EQ(find_distinct_loops(study->good).size(), 50u);
  const std::string svg = render(*study);
  EXPECT_EQ(occurrences(svg, "<g class=\"loop\""), kDrawnLoops);
  const std::string text = text_of(svg);
  EXPECT_EQ(occurrences(text, "length 3, found by 1 candidate: "), kDrawnLoops);
  EXPECT_EQ(occurrences(text,
                        "and 8 more distinct cycles (8 candidates), not "
                        "drawn; the report lists every good loop. "),
            1u);
  // Each pattern of dashes once per colour, so that no two drawn loops
  // look alike: a loop's group holds its casing, then its coloured stroke.
  std::vector<std::string> looks;
  for (std::size_t j = 1; j <= kDrawnLoops; ++j) {
    const std::size_t at = svg.find("id=\"loop-" + std::to_string(j) + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::size_t stroke = svg.find("<g", svg.find("<g", at) + 1);
    looks.push_back(attribute_at(svg, stroke, "stroke") + " " +
                    attribute_at(svg, stroke, "stroke-dasharray"));
  }
  std::ranges::sort(looks);
  EXPECT_EQ(std::ranges::unique(looks).begin(), looks.end());
}

// A label as the document places it.
struct PlacedLabel {
  double x = 0;  // where its baseline is anchored
  double y = 0;
  double degrees = 0;
  std::string anchor;  // "", "middle" or "end"
  bool bold = false;
  std::string text;
};

std::vector<PlacedLabel> labels_of(const std::string& svg) {
  std::vector<PlacedLabel> labels;
  for (std::size_t at = svg.find("<text class=\"label\"");
       at != std::string::npos;
       at = svg.find("<text class=\"label\"", at + 1)) {
    PlacedLabel label;
    const std::string transform = attribute_at(svg, at, "transform");
    if (transform.empty()) {
      label.x = std::stod(attribute_at(svg, at, "x"));
      label.y = std::stod(attribute_at(svg, at, "y"));
    } else {
      std::sscanf(transform.c_str(), "translate(%lf %lf) rotate(%lf)", &label.x,
                  &label.y, &label.degrees);
    }
    label.anchor = attribute_at(svg, at, "text-anchor");
    label.bold = attribute_at(svg, at, "font-weight") == "bold";
    const std::size_t begin = svg.find('>', at) + 1;
    label.text = svg.substr(begin, svg.find("</text>", begin) - begin);
    labels.push_back(label);
  }
  return labels;
}

std::vector<std::pair<double, double>> node_centres(const std::string& svg) {
  std::vector<std::pair<double, double>> centres;
  for (std::size_t at = svg.find("<circle"); at != std::string::npos;
       at = svg.find("<circle", at + 1)) {
    centres.emplace_back(std::stod(attribute_at(svg, at, "cx")),
                         std::stod(attribute_at(svg, at, "cy")));
  }
  return centres;
}

// Ids of 1 to 12 digits round a circle, half of them on one cycle (bold
// labels), the others met once.
std::unique_ptr<Study> circle_of(std::size_t count) {
  std::vector<Node> nodes;
  IdList path;
  auto id_at = [](std::size_t k) {
    Id id = 1;
    for (std::size_t d = 0; d < k % 12; ++d) id *= 10;
    return id + k;
  };
  const std::size_t half = count / 2;
  for (std::size_t k = 0; k < half; ++k) {
    nodes.push_back({id_at(k), {id_at((k + 1) % half)}});
    path.push_back(id_at(k));
  }
  path.push_back(id_at(0));
  for (std::size_t k = half; k < count; ++k) path.push_back(id_at(k));
  return study_of(GraphData{NodeList(nodes), path});
}

// Level labels of a small circle keep apart: their boxes, from the
// widths of digits in the widest usual face (0.64 em, 0.70 em bold, of
// 12 units) and its ascent and descent, do not meet.
TEST(LoopView, LevelLabelsDoNotOverlap) {
  for (const std::size_t count : {6u, 12u, 30u}) {
    SCOPED_TRACE(count);
    const auto study = circle_of(count);
    const std::vector<PlacedLabel> labels = labels_of(render(*study));
    ASSERT_EQ(labels.size(), count);
    struct Box {
      double left, top, right, bottom;
    };
    std::vector<Box> boxes;
    for (const PlacedLabel& label : labels) {
      ASSERT_EQ(label.degrees, 0);
      const double width = static_cast<double>(label.text.size()) *
                           (label.bold ? 0.70 : 0.64) * 12;
      const double left = label.anchor == "middle" ? label.x - width / 2
                          : label.anchor == "end"  ? label.x - width
                                                   : label.x;
      boxes.push_back(
          {left, label.y - 0.93 * 12, left + width, label.y + 0.24 * 12});
    }
    for (std::size_t a = 0; a < boxes.size(); ++a) {
      for (std::size_t b = a + 1; b < boxes.size(); ++b) {
        SCOPED_TRACE(labels[a].text + " and " + labels[b].text);
        EXPECT_TRUE(boxes[a].right <= boxes[b].left ||
                    boxes[b].right <= boxes[a].left ||
                    boxes[a].bottom <= boxes[b].top ||
                    boxes[b].bottom <= boxes[a].top);
      }
    }
  }
}

// Past a few dozen ids the labels stand on their nodes' radii, and the
// circle is large enough that neighbouring radii are a label's height
// (1.17 em of 12 units) apart where the labels begin.
TEST(LoopView, RadialLabelsStandOnTheirRadiiApart) {
  for (const std::size_t count : {60u, 300u, 2000u}) {
    SCOPED_TRACE(count);
    const auto study = circle_of(count);
    const std::string svg = render(*study);
    const std::vector<PlacedLabel> labels = labels_of(svg);
    const auto centres = node_centres(svg);
    ASSERT_EQ(labels.size(), count);
    ASSERT_EQ(centres.size(), count);
    double cx = 0;
    double cy = 0;
    for (const auto& [x, y] : centres) {
      cx += x / static_cast<double>(count);
      cy += y / static_cast<double>(count);
    }
    const double radius =
        std::hypot(centres[0].first - cx, centres[0].second - cy);
    EXPECT_GE(
        2 * radius * std::sin(std::numbers::pi / static_cast<double>(count)),
        1.17 * 12);
    for (std::size_t k = 0; k < count; ++k) {
      SCOPED_TRACE(labels[k].text);
      const double node_degrees =
          std::atan2(centres[k].second - cy, centres[k].first - cx) * 180 /
          std::numbers::pi;
      // The label turns with its radius, reading from left to right.
      const double turn = std::remainder(labels[k].degrees - node_degrees, 180);
      EXPECT_NEAR(turn, 0, 0.2);
      EXPECT_GE(std::cos(labels[k].degrees * std::numbers::pi / 180), -1e-3);
      // It begins beyond the node, within a label's height of its radius.
      const double along =
          (labels[k].x - cx) * std::cos(node_degrees * std::numbers::pi / 180) +
          (labels[k].y - cy) * std::sin(node_degrees * std::numbers::pi / 180);
      EXPECT_GT(along, radius + 3);
    }
  }
}

// Paths with no candidate still give a document that renders.
TEST(LoopView, SaysWhenThereIsNoCandidate) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t labels;
  } cases[] = {
      {"no path", "1:2\n", 0},
      {"two ids", "1:2\n2:1\n1,2\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto study = study_of(c.text);
    const std::string svg = render(*study);
    EXPECT_EQ(occurrences(svg, "class=\"label\""), c.labels);
    const std::string text = text_of(svg);
    EXPECT_EQ(occurrences(text,
                          "No candidate: a path of fewer than three ids has "
                          "none. "),
              1u);
    EXPECT_EQ(occurrences(text, "No good loop. "), 1u);
    if (have_rsvg()) {
      EXPECT_TRUE(rendered(svg).has_value());
    }
  }
}

}  // namespace
}  // namespace graph_loops
