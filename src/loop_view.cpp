#include "loop_view.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>
#include <string_view>

#include "id_index.hpp"
#include "text_escape.hpp"
#include "utf8.hpp"

namespace graph_loops {

namespace {

constexpr std::uint32_t kAbsent = DenseIds::kAbsent;

// The distinct ids of a path numbered 0, 1, 2, ... in the order the path
// first meets them, and each position's number.
class FirstMeetings {
 public:
  explicit FirstMeetings(std::span<const Id> path) : number_at_(path.size()) {
    for (std::size_t p = 0; p < path.size(); ++p) {
      number_at_[p] = ids_.insert(path[p]);
    }
  }

  [[nodiscard]] std::span<const std::uint32_t> number_at() const {
    return number_at_;
  }
  [[nodiscard]] std::size_t size() const { return ids_.size(); }
  [[nodiscard]] Id id(std::uint32_t number) const { return ids_.id(number); }
  // The number of `id`, or kAbsent when the path never meets it.
  [[nodiscard]] std::uint32_t find(Id id) const { return ids_.find(id); }

 private:
  std::vector<std::uint32_t> number_at_;  // path position -> number
  DenseIds ids_;
};

// Calls visit(number) for a loop's nodes from its first-met one on.
template <class Visit>
void each_number(const DistinctLoop& loop,
                 std::span<const std::uint32_t> number_at, Visit visit) {
  const auto nodes = number_at.subspan(loop.start, loop.run);
  for (std::size_t j = loop.first; j < loop.run; ++j) visit(nodes[j]);
  for (std::size_t j = 0; j < loop.first; ++j) visit(nodes[j]);
}

bool same_cycle(const DistinctLoop& a, const DistinctLoop& b,
                std::span<const std::uint32_t> number_at) {
  if (a.run != b.run) return false;
  const auto a_nodes = number_at.subspan(a.start, a.run);
  const auto b_nodes = number_at.subspan(b.start, b.run);
  std::size_t i = a.first;
  std::size_t j = b.first;
  for (std::size_t step = 0; step < a.run; ++step) {
    if (a_nodes[i] != b_nodes[j]) return false;
    if (++i == a.run) i = 0;
    if (++j == b.run) j = 0;
  }
  return true;
}

// A cycle's hash is a sum of the hashes of its steps, each from a node
// number to the next, the closing one included, so that every cut of the
// cycle gives the same hash, and a longer run of one start adds its new
// steps to a shorter one's sum.
std::uint64_t step_hash(std::uint32_t from, std::uint32_t to) {
  std::uint64_t x = (std::uint64_t{from} << 32) | to;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// The cycles found so far sit in an open-addressing table, at most half
// full, by their hashes.  Good loops come by start and, within a start, by
// growing run (search_loops), so the steps and the first-met node of a
// start's runs are found once for its longest run, and a good loop costs
// O(1) more, plus its run to compare where a hash matches; loops in any
// other order only cost more.
std::vector<DistinctLoop> distinct_loops(
    const GoodLoops& good, std::span<const std::uint32_t> number_at) {
  std::vector<DistinctLoop> loops;
  std::vector<std::uint64_t> hashes;              // by place in `loops`
  std::vector<std::uint32_t> slots(64, kAbsent);  // place in `loops`
  auto home = [&slots](std::uint64_t hash) {
    return static_cast<std::size_t>(hash) & (slots.size() - 1);
  };
  // What is known of the run of `scanned` ids from `start`: the sum of its
  // open steps' hashes and the place of its first-met node.
  std::uint32_t start = kAbsent;
  std::uint32_t scanned = 0;
  std::uint64_t steps = 0;
  std::uint32_t least = 0;
  for (const LoopView& view : good.loops) {
    if (view.start != start || view.run < scanned) {
      start = view.start;
      scanned = 1;
      steps = 0;
      least = 0;
    }
    const auto nodes = number_at.subspan(view.start, view.run);
    for (; scanned < view.run; ++scanned) {
      steps += step_hash(nodes[scanned - 1], nodes[scanned]);
      if (nodes[scanned] < nodes[least]) least = scanned;
    }
    std::uint64_t hash =
        steps + step_hash(nodes[view.run - 1], nodes[0]) + view.run;
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 32;
    const DistinctLoop loop{view.start, view.run, least, 1};
    std::size_t slot = home(hash);
    for (; slots[slot] != kAbsent; slot = (slot + 1) & (slots.size() - 1)) {
      const std::uint32_t d = slots[slot];
      if (hashes[d] == hash && same_cycle(loops[d], loop, number_at)) break;
    }
    if (slots[slot] != kAbsent) {
      ++loops[slots[slot]].candidates;
      continue;
    }
    slots[slot] = static_cast<std::uint32_t>(loops.size());
    loops.push_back(loop);
    hashes.push_back(hash);
    if (2 * loops.size() > slots.size()) {
      slots.assign(2 * slots.size(), kAbsent);
      for (std::uint32_t d = 0; d < loops.size(); ++d) {
        std::size_t s = home(hashes[d]);
        while (slots[s] != kAbsent) s = (s + 1) & (slots.size() - 1);
        slots[s] = d;
      }
    }
  }
  return loops;
}

// ---- Text ----

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Text from the data made fit to show: every byte that does not begin a
// well-formed UTF-8 sequence becomes U+FFFD; a C0 control or DEL becomes its
// visible picture (U+2400 to U+241F, U+2421), since XML 1.0 forbids most of
// them and collapses the rest; a C1 control, U+FFFE, U+FFFF and every code
// point that shows no ink of its own or can reorder the text around it
// (is_invisible) becomes U+FFFD.  What is left is XML 1.0 character data
// once & < > " are written as references (append_xml).
std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = utf8_sequence(text.substr(i), code);
    if (length == 0) {
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    if (code < 0x20) {
      append_utf8(out, 0x2400 + code);
    } else if (code == 0x7F) {
      append_utf8(out, 0x2421);
    } else if ((code >= 0x80 && code <= 0x9F) || code == 0xFFFE ||
               code == 0xFFFF || is_invisible(code)) {
      append_utf8(out, kReplacement);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Appends shown text (shown_text) as XML character data.
void append_xml(std::string& out, std::string_view shown) {
  for (const char c : shown) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// A code point's advance in ems, estimated on the generous side for the
// usual sans-serif faces (DejaVu Sans, the widest of them, gives 0.30 to
// 0.64 for lower case and digits, up to 0.79 for capitals but M and W, 0.84
// for + < = > # ~ and up to 1.0 for m M W % @): the text is laid out
// before any font is chosen, by whatever renders the document.
double advance_em(char32_t code) {
  if (code < 0x80) {
    const char b = static_cast<char>(code);
    if (b == ' ') return 0.34;
    if (std::string_view("mwMW@%").find(b) != std::string_view::npos) {
      return 1.0;
    }
    if (std::string_view("+<=>#~&").find(b) != std::string_view::npos) {
      return 0.86;
    }
    if (std::string_view("ijl.,:;'|!").find(b) != std::string_view::npos) {
      return 0.34;
    }
    if (b >= 'A' && b <= 'Z') return 0.8;
    return 0.65;
  }
  if (code >= 0x0300 && code <= 0x036F) return 0.0;  // combining marks
  // East Asian wide and full-width forms, and the emoji planes.
  if ((code >= 0x1100 && code <= 0x115F) ||
      (code >= 0x2E80 && code <= 0xA4CF) ||
      (code >= 0xAC00 && code <= 0xD7A3) ||
      (code >= 0xF900 && code <= 0xFAFF) ||
      (code >= 0xFE30 && code <= 0xFE4F) ||
      (code >= 0xFF00 && code <= 0xFF60) ||
      (code >= 0xFFE0 && code <= 0xFFE6) ||
      (code >= 0x1F300 && code <= 0x1FAFF) ||
      (code >= 0x20000 && code <= 0x3FFFD)) {
    return 1.0;
  }
  return 0.85;
}

// The estimated width of shown text at a font size, in the same units.
double text_width(std::string_view shown, double size) {
  double em = 0;
  for (std::size_t i = 0; i < shown.size();) {
    char32_t code = 0;
    const std::size_t length = utf8_sequence(shown.substr(i), code);
    assert(length != 0);
    em += advance_em(code);
    i += length;
  }
  return em * size;
}

// A piece of a line that wraps: `lead` joins it to the piece before it on
// the same line and is left out, blanks and all, where it starts a line
// only when it is blank.
struct Piece {
  std::string_view lead;
  std::string text;  // shown text
};

// Breaks the pieces into lines no wider than `width` at `size` where the
// estimate allows: between pieces, and inside a piece that is wider than a
// line on its own, between code points.
std::vector<std::string> wrap(std::span<const Piece> pieces, double width,
                              double size) {
  std::vector<std::string> lines(1);
  double used = 0;
  for (const Piece& piece : pieces) {
    const bool blank_lead =
        piece.lead.find_first_not_of(' ') == std::string_view::npos;
    const double lead_width = text_width(piece.lead, size);
    const double piece_width = text_width(piece.text, size);
    const bool line_start = lines.back().empty();
    if (!line_start && used + lead_width + piece_width > width) {
      lines.emplace_back();
      used = 0;
    }
    if (!lines.back().empty() || !blank_lead) {
      const std::string_view lead =
          lines.back().empty()
              ? piece.lead.substr(std::min(piece.lead.find_first_not_of(' '),
                                           piece.lead.size()))
              : piece.lead;
      lines.back() += lead;
      used += text_width(lead, size);
    }
    const std::string_view text = piece.text;
    for (std::size_t i = 0; i < text.size();) {
      char32_t code = 0;
      const std::size_t length = utf8_sequence(text.substr(i), code);
      const double advance = advance_em(code) * size;
      if (used + advance > width && used > 0) {
        lines.emplace_back();
        used = 0;
      }
      lines.back().append(text.substr(i, length));
      used += advance;
      i += length;
    }
  }
  return lines;
}

// Shown text as pieces that a line may break between: its words.
std::vector<Piece> words(std::string_view text) {
  std::vector<Piece> pieces;
  for (std::size_t begin = 0; begin <= text.size();) {
    const std::size_t end = std::min(text.find(' ', begin), text.size());
    pieces.push_back({pieces.empty() ? "" : " ",
                      std::string(text.substr(begin, end - begin))});
    begin = end + 1;
  }
  return pieces;
}

// ---- The drawing ----

// Okabe and Ito's colours that colour-blind readers tell apart, without
// their black, which the text uses; yellow, the faintest on white, last.
constexpr std::array<std::string_view, 7> kLoopColours = {
    "#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#F0E442",
};
// Once every colour is taken, the next loops repeat them with the next
// pattern; kDrawnLoops is their product.
constexpr std::array<std::string_view, 6> kDashes = {
    "", "10 4", "4 3", "12 3 2 3", "2 3", "7 2 2 2 2 2",
};
static_assert(kDrawnLoops == kLoopColours.size() * kDashes.size());

constexpr std::string_view kBackground = "#FFFFFF";
constexpr std::string_view kInk = "#1A1A1A";
constexpr std::string_view kLinkColour = "#A6A6A6";
constexpr std::string_view kNodeColour = "#333333";
constexpr std::string_view kCasingColour = "#2B2B2B";

// Sizes in the document's units (CSS pixels at 100 %).
constexpr double kMargin = 20;
constexpr double kTitleSize = 17;
constexpr double kTextSize = 13;
constexpr double kLabelSize = 12;
constexpr double kLineHeight = 1.45;  // in font sizes
// Labels stand on the radii, so two neighbours are nearest where they
// begin: that far from the centre, neighbouring radii are kLabelPitch
// apart, more than the label's height with its ascenders and descenders.
constexpr double kLabelPitch = 17;
constexpr double kMinRadius = 170;
constexpr double kNodeRadius = 3.5;
constexpr double kLoopNodeRadius = 5;
// How much wider bold text is than the estimate, at most, in the usual
// sans-serif faces.
constexpr double kBoldWidening = 1.12;
constexpr double kLabelGap = 8;  // from a node's centre to its label
// The baseline's place in a label's box of height kLabelPitch.
constexpr double kLabelAscent = 12.5;
// Level labels beside their nodes where the radius leans more than this
// far to the side, else centred above or below them.
constexpr double kSideSlope = 0.35;
constexpr std::size_t kLevelLabelsAtMost = 48;
constexpr double kLevelGrowth = 2.5;
constexpr double kLoopWidth = 2.6;
constexpr double kShortestArrowedStep = 30;
constexpr double kCasingWidth = 4.4;
constexpr double kMinContentWidth = 720;
constexpr double kSwatchWidth = 44;

struct Point {
  double x = 0;
  double y = 0;
};

double length_of(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// Room for a number as write_number writes it.
constexpr std::size_t kNumberRoom = kMaxDecimalDigits + 3;

// Writes a coordinate or size rounded to one decimal, as "-12.3", and gives
// the end.  Sizes here are far below 2^53 tenths.
char* write_number(char* out, double value) {
  const auto tenths = static_cast<std::uint64_t>(std::abs(value) * 10 + 0.5);
  if (value < 0 && tenths != 0) *out++ = '-';
  out = write_decimal(out, tenths / 10);
  *out++ = '.';
  *out++ = static_cast<char>('0' + tenths % 10);
  return out;
}

void append_number(std::string& out, double value) {
  char text[kNumberRoom];
  out.append(text, write_number(text, value));
}

void append_count(std::string& out, std::uint64_t value) {
  char digits[kMaxDecimalDigits];
  out.append(digits, write_decimal(digits, value));
}

// A count in decimal with its digits in groups of three, for a reader:
// "40,495,499".  Lengths stay as the report prints them (decimal_text).
std::string grouped(std::uint64_t value) {
  const std::string digits = decimal_text(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string count_text(std::uint64_t value, std::string_view one,
                       std::string_view many) {
  std::string text = grouped(value);
  text += ' ';
  text += value == 1 ? one : many;
  return text;
}

// The ids shown, in the order the path first meets them, and where each
// stands.
struct Shown {
  std::vector<std::uint32_t> numbers;  // place -> path number
  std::vector<std::uint32_t> place;    // path number -> place, or kAbsent
  bool cut = false;                    // only the good loops' ids
};

Shown choose_shown(const FirstMeetings& meetings,
                   std::span<const DistinctLoop> loops) {
  Shown shown;
  shown.place.assign(meetings.size(), kAbsent);
  std::vector<bool> keep(meetings.size(), true);
  if (meetings.size() > kViewedNodes) {
    shown.cut = true;
    keep.assign(meetings.size(), false);
    for (const DistinctLoop& loop : loops) {
      for (const std::uint32_t number :
           meetings.number_at().subspan(loop.start, loop.run)) {
        keep[number] = true;
      }
    }
  }
  for (std::uint32_t number = 0; number < meetings.size(); ++number) {
    if (!keep[number]) continue;
    shown.place[number] = static_cast<std::uint32_t>(shown.numbers.size());
    shown.numbers.push_back(number);
  }
  return shown;
}

// A link between two shown places, from the first node of `from`.
struct Link {
  std::uint32_t from;
  std::uint32_t to;
};

struct ShownGraph {
  std::vector<bool> has_node;  // by place
  std::vector<Link> links;
};

// Each shown id's first node and its links to other shown ids, each pair
// once; a node's link to itself is left out.
ShownGraph shown_graph(const NodeList& nodes, const FirstMeetings& meetings,
                       const Shown& shown) {
  ShownGraph graph;
  const std::size_t count = shown.numbers.size();
  graph.has_node.assign(count, false);
  std::vector<std::uint32_t> first_node(count, kAbsent);
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    const std::uint32_t number = meetings.find(nodes.id(v));
    if (number == kAbsent) continue;
    const std::uint32_t place = shown.place[number];
    if (place == kAbsent || first_node[place] != kAbsent) continue;
    first_node[place] = static_cast<std::uint32_t>(v);
    graph.has_node[place] = true;
  }
  std::vector<std::uint32_t> last_from(count, kAbsent);
  for (std::uint32_t from = 0; from < count; ++from) {
    if (first_node[from] == kAbsent) continue;
    for (const Id link : nodes.links(first_node[from])) {
      const std::uint32_t number = meetings.find(link);
      if (number == kAbsent) continue;
      const std::uint32_t to = shown.place[number];
      if (to == kAbsent || to == from || last_from[to] == from) continue;
      last_from[to] = from;
      graph.links.push_back({from, to});
    }
  }
  return graph;
}

// How a label is written: `at` is where its text begins, is centred or
// ends (`anchor`), on its baseline, turned by `degrees` about that point.
enum class Anchor { kStart, kMiddle, kEnd };
struct Label {
  std::string text;  // shown text
  double width = 0;  // estimated
  Point at;
  double degrees = 0;
  Anchor anchor = Anchor::kStart;
};

// A rectangle with its sides along the axes.
struct Box {
  Point low;
  Point high;

  [[nodiscard]] bool overlaps(const Box& other) const {
    return low.x < other.high.x && other.low.x < high.x &&
           low.y < other.high.y && other.low.y < high.y;
  }
  // The distance from the origin to the nearest point of the box.
  [[nodiscard]] double distance() const {
    const double dx = std::max({low.x, 0.0, -high.x});
    const double dy = std::max({low.y, 0.0, -high.y});
    return length_of(dx, dy);
  }
  void cover(Point p) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y)};
  }
};

// The box of a level label whose text is `width` wide, pushed out along
// `unit` to `reach` from the centre: beside its node on the circle's sides,
// above or below it at the top and bottom.
Box level_box(Point unit, double reach, double width) {
  const Point near{reach * unit.x, reach * unit.y};
  const double left = unit.x > kSideSlope    ? near.x
                      : unit.x < -kSideSlope ? near.x - width
                                             : near.x - width / 2;
  const double middle = near.y + unit.y * kLabelPitch / 2;
  return {{left, middle - kLabelPitch / 2},
          {left + width, middle + kLabelPitch / 2}};
}

Point unit_at(std::size_t place, std::size_t count) {
  const double angle = 2 * std::numbers::pi * static_cast<double>(place) /
                           static_cast<double>(count) -
                       std::numbers::pi / 2;
  return {std::cos(angle), std::sin(angle)};
}

// The circle of shown ids, in coordinates whose origin is its centre, y
// downwards: place 0 at the top, the rest clockwise.  No label overlaps
// another, a node or the circle, by the estimated widths and kLabelPitch as
// every label's height.
struct Circle {
  double radius = kMinRadius;
  std::vector<Point> points;  // by place
  std::vector<Label> labels;  // by place
  Box bounds;                 // all that is drawn, with a margin
};

// Level labels for the circle of `radius`, or nothing when two of them
// would overlap.  Each is pushed out until it clears the circle and its
// nodes.
bool place_level_labels(Circle& circle) {
  const std::size_t count = circle.labels.size();
  std::vector<Box> boxes(count);
  for (std::size_t place = 0; place < count; ++place) {
    const Point unit = unit_at(place, count);
    Label& label = circle.labels[place];
    double reach = circle.radius + kLabelGap;
    Box box = level_box(unit, reach, label.width);
    while (box.distance() < circle.radius + kLoopNodeRadius + 2) {
      reach += 1;
      box = level_box(unit, reach, label.width);
    }
    boxes[place] = box;
    label.degrees = 0;
    label.at.y = box.low.y + kLabelAscent;
    if (unit.x > kSideSlope) {
      label.anchor = Anchor::kStart;
      label.at.x = box.low.x;
    } else if (unit.x < -kSideSlope) {
      label.anchor = Anchor::kEnd;
      label.at.x = box.high.x;
    } else {
      label.anchor = Anchor::kMiddle;
      label.at.x = (box.low.x + box.high.x) / 2;
    }
  }
  for (std::size_t a = 0; a < count; ++a) {
    for (std::size_t b = a + 1; b < count; ++b) {
      if (boxes[a].overlaps(boxes[b])) return false;
    }
  }
  for (const Box& box : boxes) {
    circle.bounds.cover(box.low);
    circle.bounds.cover(box.high);
  }
  return true;
}

// Labels on the radii, turned to read from left to right: on the left half
// each ends near its node instead of starting there.  Neighbours are
// nearest where they begin, kLabelPitch apart once the radius is as
// lay_out_circle makes it.
void place_radial_labels(Circle& circle) {
  const std::size_t count = circle.labels.size();
  const double inner = circle.radius + kLabelGap;
  for (std::size_t place = 0; place < count; ++place) {
    const Point unit = unit_at(place, count);
    Label& label = circle.labels[place];
    const bool left = unit.x < -1e-9;
    // The baseline runs kLabelAscent - kLabelPitch / 2 below the radius,
    // as the text reads, so that the radius halves the label's box.
    const double across = kLabelAscent - kLabelPitch / 2;
    const double degrees = std::atan2(unit.y, unit.x) * 180 / std::numbers::pi;
    label.degrees = left ? degrees + 180 : degrees;
    label.anchor = left ? Anchor::kEnd : Anchor::kStart;
    const Point normal = left ? Point{unit.y, -unit.x} : Point{-unit.y, unit.x};
    label.at = {inner * unit.x + across * normal.x,
                inner * unit.y + across * normal.y};
    for (const double along : {inner, inner + label.width}) {
      for (const double side : {-kLabelPitch / 2, kLabelPitch / 2}) {
        circle.bounds.cover(
            {along * unit.x - side * unit.y, along * unit.y + side * unit.x});
      }
    }
  }
}

// A drawn loop's labels are bold (first_loop below kDrawnLoops).
Circle lay_out_circle(const Shown& shown, const FirstMeetings& meetings,
                      const NodeNames* names,
                      std::span<const std::size_t> first_loop) {
  Circle circle;
  const std::size_t count = shown.numbers.size();
  circle.labels.resize(count);
  for (std::size_t place = 0; place < count; ++place) {
    Label& label = circle.labels[place];
    label.text = shown_text(label_of(meetings.id(shown.numbers[place]), names));
    label.width = text_width(label.text, kLabelSize);
    if (first_loop[place] < kDrawnLoops) label.width *= kBoldWidening;
  }
  const double pitch_radius =
      count < 3 ? 0
                : kLabelPitch / 2 /
                      std::sin(std::numbers::pi / static_cast<double>(count));
  // Level labels read best; they are tried on a circle up to
  // kLevelGrowth times the radius that radial labels need, and only for a
  // few ids, since a circle that level labels clear grows with their
  // widths.
  bool level = false;
  if (count <= kLevelLabelsAtMost) {
    const double smallest = std::max(kMinRadius, pitch_radius);
    for (double radius = smallest; !level && radius <= smallest * kLevelGrowth;
         radius *= 1.1) {
      circle.radius = radius;
      circle.bounds = {};
      level = place_level_labels(circle);
    }
  }
  if (!level) {
    circle.radius = std::max(kMinRadius, pitch_radius);
    circle.bounds = {};
    place_radial_labels(circle);
  }
  circle.points.resize(count);
  for (std::size_t place = 0; place < count; ++place) {
    const Point unit = unit_at(place, count);
    circle.points[place] = {circle.radius * unit.x, circle.radius * unit.y};
  }
  circle.bounds.cover({-circle.radius, -circle.radius});
  circle.bounds.cover({circle.radius, circle.radius});
  circle.bounds.low = {circle.bounds.low.x - kMargin,
                       circle.bounds.low.y - kMargin};
  circle.bounds.high = {circle.bounds.high.x + kMargin,
                        circle.bounds.high.y + kMargin};
  return circle;
}

// Writes the document, element by element, into one string.
class Document {
 public:
  std::string& text() { return out_; }

  void put(std::string_view text) { out_ += text; }
  void number(double value) { append_number(out_, value); }
  void count(std::uint64_t value) { append_count(out_, value); }
  // ` name="value"` with a number; a name has a few letters.
  void attribute(std::string_view name, double value) {
    char text[32 + kNumberRoom];
    assert(name.size() <= 28);
    char* end = text;
    *end++ = ' ';
    end = std::copy(name.begin(), name.end(), end);
    *end++ = '=';
    *end++ = '"';
    end = write_number(end, value);
    *end++ = '"';
    out_.append(text, end);
  }
  void point(Point p) {
    char text[2 * kNumberRoom + 1];
    char* end = write_number(text, p.x);
    *end++ = ' ';
    out_.append(text, write_number(end, p.y));
  }
  // `<path d="Ma.x a.y Lb.x b.y"/>` and a line end, in one piece: a
  // link's whole element.
  void segment(Point a, Point b) {
    char text[16 + 4 * kNumberRoom];
    constexpr std::string_view kHead = "<path d=\"M";
    constexpr std::string_view kTail = "\"/>\n";
    char* end = std::copy(kHead.begin(), kHead.end(), text);
    end = write_number(end, a.x);
    *end++ = ' ';
    end = write_number(end, a.y);
    *end++ = 'L';
    end = write_number(end, b.x);
    *end++ = ' ';
    end = write_number(end, b.y);
    out_.append(text, std::copy(kTail.begin(), kTail.end(), end));
  }
  // One line of shown text with its baseline at `at`.
  void text_line(Point at, std::string_view shown,
                 std::string_view extra = {}) {
    out_ += "<text";
    attribute("x", at.x);
    attribute("y", at.y);
    out_ += extra;
    out_ += '>';
    append_xml(out_, shown);
    out_ += "</text>\n";
  }

 private:
  std::string out_;
};

// A loop's stroke: the pattern that follows from its place among the drawn
// loops.
void put_loop_stroke(Document& doc, std::size_t j, bool casing) {
  doc.put(" stroke=\"");
  doc.put(casing ? kCasingColour : kLoopColours[j % kLoopColours.size()]);
  doc.put("\"");
  doc.attribute("stroke-width", casing ? kCasingWidth : kLoopWidth);
  const std::string_view dashes = kDashes[j / kLoopColours.size()];
  if (!dashes.empty()) {
    doc.put(" stroke-dasharray=\"");
    doc.put(dashes);
    doc.put("\"");
  }
}

void put_defs(Document& doc) {
  doc.put("<defs>\n");
  // The links' arrowheads, their tips on the end of the line.
  doc.put(
      "<marker id=\"link-arrow\" viewBox=\"0 0 10 10\" refX=\"10\" "
      "refY=\"5\" markerUnits=\"userSpaceOnUse\" markerWidth=\"8\" "
      "markerHeight=\"8\" orient=\"auto\"><path d=\"M0 0 L10 5 L0 10 z\" "
      "fill=\"");
  doc.put(kLinkColour);
  doc.put("\"/></marker>\n");
  // The loops' arrowheads, centred on the middle of each step.
  for (std::size_t c = 0; c < kLoopColours.size(); ++c) {
    doc.put("<marker id=\"loop-arrow-");
    doc.count(c);
    doc.put(
        "\" viewBox=\"0 0 10 10\" refX=\"5\" refY=\"5\" "
        "markerUnits=\"userSpaceOnUse\" markerWidth=\"11\" "
        "markerHeight=\"11\" orient=\"auto\"><path d=\"M0.5 0.5 L9.5 5 L0.5 "
        "9.5 z\" fill=\"");
    doc.put(kLoopColours[c]);
    doc.put("\" stroke=\"");
    doc.put(kCasingColour);
    doc.put("\" stroke-width=\"0.8\"/></marker>\n");
  }
  doc.put("</defs>\n");
}

// How far a drawn loop's step bows to the left of its way, so that a
// loop and the one back over the same link lie on either side of it, and
// loops over one link the same way stay apart from each other (by their
// place j among the drawn loops).  A long step bows by a small part of its
// length, a short one (between neighbours) by enough to be seen.
// Outwards the bow stays within the gap between the circle and the labels.
double bow(std::size_t j, bool outwards, double length) {
  const double level = static_cast<double>(j % 6);
  const double most = outwards ? 1.5 + 0.6 * level : 5 + 3 * level;
  const double part = outwards ? 0.05 + 0.02 * level : 0.06 + 0.03 * level;
  return std::min(most, std::max(length * part, length * 0.3));
}

// A drawn loop's steps, centred on `centre`: each a quadratic curve cut in
// two halves at its middle, so that the middle is a vertex for the
// arrowhead.
void put_loop(Document& doc, std::size_t j, const DistinctLoop& loop,
              std::span<const std::uint32_t> number_at, const Shown& shown,
              const Circle& circle, Point centre) {
  std::vector<std::uint32_t> places;
  places.reserve(loop.run);
  each_number(loop, number_at, [&](std::uint32_t number) {
    places.push_back(shown.place[number]);
  });
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::uint32_t from = places[i];
    const std::uint32_t to = places[(i + 1) % places.size()];
    const Point a = circle.points[from];
    const Point b = circle.points[to];
    const Point step{b.x - a.x, b.y - a.y};
    const double length = length_of(step.x, step.y);
    const Point middle_of_chord{(a.x + b.x) / 2, (a.y + b.y) / 2};
    // The unit normal to the left.
    const Point normal{step.y / length, -step.x / length};
    const bool outwards =
        normal.x * middle_of_chord.x + normal.y * middle_of_chord.y > 0;
    const double lift = 2 * bow(j, outwards, length);
    const Point control{middle_of_chord.x + normal.x * lift,
                        middle_of_chord.y + normal.y * lift};
    const Point middle{(a.x + 2 * control.x + b.x) / 4,
                       (a.y + 2 * control.y + b.y) / 4};
    auto put = [&](Point p) { doc.point({centre.x + p.x, centre.y + p.y}); };
    doc.put("<path");
    // An arrowhead on a step too short to show it would hide the step.
    if (length < kShortestArrowedStep) doc.put(" marker-mid=\"none\"");
    doc.put(" d=\"M");
    put(a);
    doc.put(" Q");
    put({(a.x + control.x) / 2, (a.y + control.y) / 2});
    doc.put(" ");
    put(middle);
    doc.put(" Q");
    put({(control.x + b.x) / 2, (control.y + b.y) / 2});
    doc.put(" ");
    put(b);
    doc.put("\"/>\n");
  }
}

}  // namespace

std::vector<DistinctLoop> find_distinct_loops(const GoodLoops& good) {
  const FirstMeetings meetings(good.path);
  return distinct_loops(good, meetings.number_at());
}

std::string render_loop_view(const LoopViewInput& input) {
  const FirstMeetings meetings(input.path);
  const auto number_at = meetings.number_at();
  assert(input.good.path.size() == input.path.size());
  const std::vector<DistinctLoop> loops = distinct_loops(input.good, number_at);
  const Shown shown = choose_shown(meetings, loops);
  const ShownGraph graph = shown_graph(input.nodes, meetings, shown);
  const std::size_t drawn = std::min(loops.size(), kDrawnLoops);
  // By place: the first drawn loop through it, or kDrawnLoops.
  std::vector<std::size_t> first_loop(shown.numbers.size(), kDrawnLoops);
  for (std::size_t j = drawn; j-- > 0;) {
    for (const std::uint32_t number :
         number_at.subspan(loops[j].start, loops[j].run)) {
      first_loop[shown.place[number]] = j;
    }
  }
  const Circle circle =
      lay_out_circle(shown, meetings, input.names, first_loop);

  // The caption's lines.
  const double block_width = circle.bounds.high.x - circle.bounds.low.x;
  const double content_width = std::max(block_width, kMinContentWidth);
  const VerdictCounts& verdicts = input.good.verdicts;
  const std::vector<std::string> title =
      wrap(words("Loops of " + shown_text(input.data_name)), content_width,
           kTitleSize);
  std::string text = "The path has " +
                     count_text(input.path.size(), "id", "ids") +
                     " and meets " +
                     count_text(meetings.size(), "distinct id", "distinct ids");
  if (shown.cut) {
    text += ", more than " + grouped(kViewedNodes) + ": only the " +
            count_text(shown.numbers.size(), "id", "ids") +
            " of its good loops are shown.";
  } else {
    text += meetings.size() > 1 ? ", all shown." : ".";
  }
  text += '\n';
  if (verdicts.total() == 0) {
    text += "No candidate: a path of fewer than three ids has none.\n";
  } else {
    text += count_text(verdicts.total(), "candidate", "candidates") + ": " +
            count_text(verdicts.good, "good loop", "good loops") + ", " +
            grouped(verdicts.used_twice) + " with a node used twice, " +
            grouped(verdicts.not_linked) + " not linked, " +
            grouped(verdicts.no_node) + " with an id no node has.\n";
  }
  if (loops.empty()) {
    text += "No good loop.\n";
  } else {
    // Entry counts are at most the path's length plus one.
    std::vector<bool> is_length(input.path.size() + 2, false);
    for (const DistinctLoop& loop : loops) is_length[loop.entry_count()] = true;
    text += count_text(loops.size(), "distinct cycle", "distinct cycles") +
            " among the good loops; their lengths (entries, the closing id "
            "included):";
    std::string_view separator = " ";
    for (std::size_t length = 0; length < is_length.size(); ++length) {
      if (!is_length[length]) continue;
      text += separator;
      text += decimal_text(length);
      separator = ", ";
    }
    text += ".\n";
  }
  text += "Grey arrows: links, from each id's first node.";
  if (std::ranges::find(graph.has_node, false) != graph.has_node.end()) {
    text += " Hollow discs: ids that no node has.";
  }
  if (drawn > 0) {
    text +=
        " Colours: the distinct good loops listed below, their arrows "
        "showing the way round.";
  }
  std::vector<std::string> caption;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    for (std::string& line :
         wrap(words(std::string_view(text).substr(begin, end - begin)),
              content_width, kTextSize)) {
      caption.push_back(std::move(line));
    }
    begin = end + 1;
  }

  // The legend's entries: a swatch on each entry's first line.
  struct LegendLine {
    std::string text;
    std::size_t loop = kDrawnLoops;  // the swatch's loop, or none
  };
  std::vector<LegendLine> legend;
  const double entry_width = content_width - kSwatchWidth - 12;
  // Each drawn loop's entry on one line, for a viewer that shows it where
  // the pointer rests on the loop.
  std::vector<std::string> loop_titles;
  for (std::size_t j = 0; j < drawn; ++j) {
    const DistinctLoop& loop = loops[j];
    std::vector<Piece> pieces;
    pieces.push_back(
        {"", "length " + decimal_text(loop.entry_count()) + ", found by " +
                 count_text(loop.candidates, "candidate:", "candidates:")});
    std::string_view lead = " ";
    auto add_node = [&](std::uint32_t number) {
      pieces.push_back(
          {lead, shown_text(label_of(meetings.id(number), input.names))});
      lead = " \u2192 ";
    };
    each_number(loop, number_at, add_node);
    add_node(number_at[loop.start + loop.first]);
    std::string& whole = loop_titles.emplace_back();
    for (const Piece& piece : pieces) {
      whole += piece.lead;
      whole += piece.text;
    }
    bool first = true;
    for (std::string& line : wrap(pieces, entry_width, kTextSize)) {
      legend.push_back({std::move(line), first ? j : kDrawnLoops});
      first = false;
    }
  }
  if (loops.size() > drawn) {
    std::uint64_t candidates = 0;
    for (std::size_t j = drawn; j < loops.size(); ++j) {
      candidates += loops[j].candidates;
    }
    const std::vector<Piece> pieces =
        words("and " +
              count_text(loops.size() - drawn, "more distinct cycle",
                         "more distinct cycles") +
              " (" + count_text(candidates, "candidate", "candidates") +
              "), not drawn; the report lists every good loop.");
    for (std::string& line : wrap(pieces, entry_width, kTextSize)) {
      legend.push_back({std::move(line)});
    }
  }

  // The page, from the top: the title, the caption, the circle, the legend.
  const double text_step = kTextSize * kLineHeight;
  const double title_step = kTitleSize * kLineHeight;
  const double width = content_width + 2 * kMargin;
  double y = kMargin;
  const double title_top = y;
  y += title_step * static_cast<double>(title.size());
  const double caption_top = y;
  y += text_step * static_cast<double>(caption.size());
  const double block_height =
      shown.numbers.empty() ? 0 : circle.bounds.high.y - circle.bounds.low.y;
  const Point centre{
      kMargin + (content_width - block_width) / 2 - circle.bounds.low.x,
      y - circle.bounds.low.y};
  y += block_height;
  const double legend_top = y;
  y += text_step * static_cast<double>(legend.size());
  const double height = y + kMargin;

  Document doc;
  doc.text().reserve(4096 + 160 * graph.links.size() +
                     96 * shown.numbers.size());
  doc.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  doc.put("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"");
  doc.attribute("width", width);
  doc.attribute("height", height);
  doc.put(" viewBox=\"0 0 ");
  doc.number(width);
  doc.put(" ");
  doc.number(height);
  doc.put("\" font-family=\"sans-serif\">\n<title>");
  append_xml(doc.text(), "Loops of " + shown_text(input.data_name));
  doc.put("</title>\n");
  put_defs(doc);
  doc.put("<rect width=\"100%\" height=\"100%\" fill=\"");
  doc.put(kBackground);
  doc.put("\"/>\n");

  doc.put("<g class=\"caption\" fill=\"");
  doc.put(kInk);
  doc.put("\" xml:space=\"preserve\">\n");
  for (std::size_t i = 0; i < title.size(); ++i) {
    doc.text_line(
        {kMargin, title_top + title_step * static_cast<double>(i) + kTitleSize},
        title[i], " font-size=\"17\" font-weight=\"bold\"");
  }
  for (std::size_t i = 0; i < caption.size(); ++i) {
    doc.text_line(
        {kMargin, caption_top + text_step * static_cast<double>(i) + kTextSize},
        caption[i], " font-size=\"13\"");
  }
  doc.put("</g>\n");

  auto at = [&](std::uint32_t place) {
    return Point{centre.x + circle.points[place].x,
                 centre.y + circle.points[place].y};
  };
  doc.put("<g class=\"links\" stroke=\"");
  doc.put(kLinkColour);
  doc.put("\" stroke-width=\"1\" marker-end=\"url(#link-arrow)\">\n");
  for (const Link& link : graph.links) {
    const Point a = at(link.from);
    Point b = at(link.to);
    const double length = length_of(b.x - a.x, b.y - a.y);
    const double cut = (kNodeRadius + 1.5) / length;
    b = {b.x - (b.x - a.x) * cut, b.y - (b.y - a.y) * cut};
    doc.segment(a, b);
  }
  doc.put("</g>\n");

  // Each drawn loop twice: a dark casing that keeps it apart from the links
  // and from the white (the yellow needs it), then its colour.
  doc.put("<g class=\"loops\" fill=\"none\" stroke-linecap=\"butt\">\n");
  for (std::size_t j = 0; j < drawn; ++j) {
    doc.put("<g class=\"loop\" id=\"loop-");
    doc.count(j + 1);
    doc.put("\"><title>");
    append_xml(doc.text(), loop_titles[j]);
    doc.put("</title>\n");
    for (const bool casing : {true, false}) {
      doc.put("<g");
      put_loop_stroke(doc, j, casing);
      if (!casing) {
        doc.put(" marker-mid=\"url(#loop-arrow-");
        doc.count(j % kLoopColours.size());
        doc.put(")\"");
      }
      doc.put(">\n");
      put_loop(doc, j, loops[j], number_at, shown, circle, centre);
      doc.put("</g>\n");
    }
    doc.put("</g>\n");
  }
  doc.put("</g>\n");

  // The nodes: a drawn loop's in the colour of its first drawn loop and
  // larger, every other one dark, and hollow where no node has the id.
  doc.put("<g class=\"nodes\" stroke=\"");
  doc.put(kCasingColour);
  doc.put("\" stroke-width=\"1.2\">\n");
  for (std::uint32_t place = 0; place < shown.numbers.size(); ++place) {
    const Point p = at(place);
    const std::size_t j = first_loop[place];
    doc.put("<circle");
    doc.attribute("cx", p.x);
    doc.attribute("cy", p.y);
    doc.attribute("r", j < kDrawnLoops ? kLoopNodeRadius : kNodeRadius);
    doc.put(" fill=\"");
    doc.put(j < kDrawnLoops         ? kLoopColours[j % kLoopColours.size()]
            : graph.has_node[place] ? kNodeColour
                                    : kBackground);
    doc.put("\"><title>");
    append_xml(doc.text(), circle.labels[place].text);
    doc.put("</title></circle>\n");
  }
  doc.put("</g>\n");

  doc.put("<g class=\"labels\" font-size=\"12\" fill=\"");
  doc.put(kInk);
  doc.put("\" xml:space=\"preserve\">\n");
  for (std::uint32_t place = 0; place < shown.numbers.size(); ++place) {
    const Label& label = circle.labels[place];
    const Point p{centre.x + label.at.x, centre.y + label.at.y};
    doc.put("<text class=\"label\"");
    if (first_loop[place] < kDrawnLoops) doc.put(" font-weight=\"bold\"");
    if (label.degrees == 0) {
      doc.attribute("x", p.x);
      doc.attribute("y", p.y);
    } else {
      doc.put(" transform=\"translate(");
      doc.point(p);
      doc.put(") rotate(");
      doc.number(label.degrees);
      doc.put(")\"");
    }
    if (label.anchor == Anchor::kMiddle) doc.put(" text-anchor=\"middle\"");
    if (label.anchor == Anchor::kEnd) doc.put(" text-anchor=\"end\"");
    doc.put(">");
    append_xml(doc.text(), label.text);
    doc.put("</text>\n");
  }
  doc.put("</g>\n");

  doc.put("<g class=\"legend\" fill=\"");
  doc.put(kInk);
  doc.put("\" font-size=\"13\" xml:space=\"preserve\">\n");
  for (std::size_t i = 0; i < legend.size(); ++i) {
    const double baseline =
        legend_top + text_step * static_cast<double>(i) + kTextSize;
    const LegendLine& line = legend[i];
    if (line.loop < kDrawnLoops) {
      for (const bool casing : {true, false}) {
        doc.put("<line");
        doc.attribute("x1", kMargin);
        doc.attribute("y1", baseline - kTextSize * 0.35);
        doc.attribute("x2", kMargin + kSwatchWidth);
        doc.attribute("y2", baseline - kTextSize * 0.35);
        put_loop_stroke(doc, line.loop, casing);
        doc.put("/>\n");
      }
    }
    doc.text_line({kMargin + kSwatchWidth + 12, baseline}, line.text);
  }
  doc.put("</g>\n</svg>\n");
  return std::move(doc.text());
}

}  // namespace graph_loops
