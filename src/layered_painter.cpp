// The chart painted in three passes over the shape sequence instead of one
// pass that draws every shape.
//
// Every link line, loop segment and disc is opaque with whole-pixel edges, so
// a pixel's final colour is that of the last opaque shape covering it, with
// the labels drawn after that shape blended over it in order.  Hence:
//   1. a shape with an identical shape later in the sequence is painted over
//      completely by it and can be skipped;
//   2. the remaining opaque shapes, painted from the last to the first with
//      each pixel taken only by the first shape that reaches it, leave every
//      pixel in the colour of the last shape covering it and tell when that
//      was (its cover time); a shape lying wholly on pixels taken already is
//      passed over whole;
//   3. a label then needs blending only at the pixels whose cover time lies
//      before the label, in sequence order.
// The sequence is never stored: each pass walks it again from the loops.
//
// Shapes are numbered by their place in the sequence from 1; a marker takes
// two numbers, its disc and then its label.  Pixels are in surface
// coordinates (x right, y down).
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "picture.hpp"

namespace graph_loops {

namespace {

using Time = std::uint32_t;
// Sequences longer than this are painted in order instead.
constexpr std::uint64_t kMaxTime = std::numeric_limits<Time>::max() - 2;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Rows that opaque shapes can reach: points are held inside rows 10..790, a
// disc reaches 30 pixels further and a line half its width.
constexpr std::uint32_t kCoverRows = 790 + kMarkerSize + 8;

// The nodes, loops and lines by dense point number.
struct Scene {
  std::vector<Pixel> pixel;                 // point -> its pixel
  std::vector<Id> id;                       // point -> its id
  std::vector<std::uint32_t> node_point;    // node -> point
  std::vector<std::uint32_t> path_point;    // path position -> point or kNone
  std::vector<std::size_t> nodes_begin;     // point -> its nodes, in
  std::vector<std::uint32_t> nodes_at;      //   NodeList order
  // Distinct lines: their ends and kind (link or loop segment).
  struct Line {
    std::uint32_t a;
    std::uint32_t b;
    bool loop;
  };
  std::vector<Line> lines;
  std::vector<std::uint32_t> link_line;     // every link, in drawing order
  std::vector<std::uint32_t> path_line;     // path position p -> loop line
                                            //   from p to p + 1, or kNone
  std::unordered_map<std::uint64_t, std::uint32_t> line_index[2];

  std::uint32_t line(std::uint32_t a, std::uint32_t b, bool loop) {
    // The band of a to b is the band of b to a; one key serves both.
    const std::uint64_t key = a < b ? (std::uint64_t{a} << 32) | b
                                    : (std::uint64_t{b} << 32) | a;
    const auto [it, added] = line_index[loop].try_emplace(
        key, static_cast<std::uint32_t>(lines.size()));
    if (added) lines.push_back({std::min(a, b), std::max(a, b), loop});
    return it->second;
  }
};

Scene build_scene(const NodeList& nodes, const GoodLoops& good,
                  const PositionMap& positions) {
  Scene scene;
  std::unordered_map<Id, std::uint32_t> point_of;
  point_of.reserve(positions.size());
  for (const auto& [id, point] : positions) {
    point_of.emplace(id, static_cast<std::uint32_t>(scene.pixel.size()));
    scene.pixel.push_back(to_pixel(point));
    scene.id.push_back(id);
  }
  auto find = [&point_of](Id id) {
    const auto it = point_of.find(id);
    return it == point_of.end() ? kNone : it->second;
  };
  scene.node_point.resize(nodes.size());
  std::vector<std::size_t> count(scene.pixel.size() + 1);
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    scene.node_point[v] = find(nodes.id(v));
    if (scene.node_point[v] != kNone) ++count[scene.node_point[v] + 1];
  }
  for (std::size_t p = 1; p < count.size(); ++p) count[p] += count[p - 1];
  scene.nodes_begin = count;
  scene.nodes_at.resize(count.back());
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    const std::uint32_t p = scene.node_point[v];
    if (p != kNone) scene.nodes_at[count[p]++] = static_cast<std::uint32_t>(v);
  }
  for (std::size_t v = 0; v < nodes.size(); ++v) {
    const std::uint32_t from = scene.node_point[v];
    if (from == kNone) continue;
    for (const Id link : nodes.links(v)) {
      const std::uint32_t to = find(link);
      if (to != kNone) scene.link_line.push_back(scene.line(from, to, false));
    }
  }
  scene.path_point.resize(good.path.size());
  for (std::size_t p = 0; p < good.path.size(); ++p) {
    scene.path_point[p] = find(good.path[p]);
  }
  scene.path_line.assign(good.path.size(), kNone);
  for (std::size_t p = 0; p + 1 < good.path.size(); ++p) {
    const std::uint32_t a = scene.path_point[p];
    const std::uint32_t b = scene.path_point[p + 1];
    if (a != kNone && b != kNone) scene.path_line[p] = scene.line(a, b, true);
  }
  return scene;
}

// A pass is any type with
//   void line(std::uint32_t line, Time t);
//   void marker(std::uint32_t point, bool loop, Time t);  // disc t, label t+1
// which ShapeWalk calls for every shape of the sequence.

// Walks the shapes in painting order: the link lines, the ordinary markers,
// then per loop its segments and the markers of its nodes in NodeList order.
// The closing segments are looked up in the line table on the first walk and
// remembered per loop, after which the table can go.
class ShapeWalk {
 public:
  ShapeWalk(Scene& scene, const NodeList& nodes, const GoodLoops& good)
      : scene_(scene), nodes_(nodes), good_(good),
        seen_(scene.pixel.size(), 0) {}

  // Gives the number after the last shape.
  template <class Pass>
  std::uint64_t walk(Pass& visit) {
    const bool first = closing_.empty() && !good_.loops.empty();
    if (first) closing_.reserve(good_.loops.size());
    std::size_t loop_number = 0;
    std::uint64_t t = 1;
    if (!nodes_.empty() && !scene_.pixel.empty()) {
      for (const std::uint32_t line : scene_.link_line) {
        visit.line(line, static_cast<Time>(t++));
      }
      for (std::size_t v = 0; v < nodes_.size(); ++v) {
        const std::uint32_t p = scene_.node_point[v];
        if (p == kNone) continue;
        visit.marker(p, false, static_cast<Time>(t));
        t += 2;
      }
    }
    for (const LoopView& loop : good_.loops) {
      const std::size_t last = loop.start + loop.run - 1;
      for (std::size_t p = loop.start; p < last; ++p) {
        const std::uint32_t line = scene_.path_line[p];
        if (line != kNone) visit.line(line, static_cast<Time>(t++));
      }
      if (first) {
        const std::uint32_t a = scene_.path_point[last];
        const std::uint32_t b = scene_.path_point[loop.start];
        closing_.push_back(a != kNone && b != kNone ? scene_.line(a, b, true)
                                                    : kNone);
      }
      const std::uint32_t closing = closing_[loop_number++];
      if (closing != kNone) visit.line(closing, static_cast<Time>(t++));
      if (nodes_.empty() || scene_.pixel.empty()) continue;
      loop_nodes(loop);
      for (const std::uint32_t v : on_loop_) {
        visit.marker(scene_.node_point[v], true, static_cast<Time>(t));
        t += 2;
      }
    }
    return t;
  }

 private:
  // The nodes whose id is on the loop, in NodeList order, each once.
  void loop_nodes(const LoopView& loop) {
    ++stamp_;
    on_loop_.clear();
    for (std::size_t p = loop.start; p < loop.start + loop.run; ++p) {
      const std::uint32_t point = scene_.path_point[p];
      if (point == kNone || seen_[point] == stamp_) continue;
      seen_[point] = stamp_;
      const std::size_t first = scene_.nodes_begin[point];
      if (scene_.nodes_begin[point + 1] == first + 1) {
        on_loop_.push_back(scene_.nodes_at[first]);
        continue;
      }
      on_loop_.insert(on_loop_.end(),
                      scene_.nodes_at.begin() +
                          static_cast<std::ptrdiff_t>(scene_.nodes_begin[point]),
                      scene_.nodes_at.begin() + static_cast<std::ptrdiff_t>(
                                                    scene_.nodes_begin[point + 1]));
    }
    if (!std::is_sorted(on_loop_.begin(), on_loop_.end())) {
      std::sort(on_loop_.begin(), on_loop_.end());
    }
  }

  Scene& scene_;
  const NodeList& nodes_;
  const GoodLoops& good_;
  std::vector<std::uint64_t> seen_;
  std::uint64_t stamp_ = 0;
  std::vector<std::uint32_t> on_loop_;
  std::vector<std::uint32_t> closing_;  // per loop, its closing line or kNone
};

// Pass 1: when each line and each point's disc is painted for the last time,
// and how many labels each point gets.
struct LastUse {
  std::vector<Time> line_last;
  std::vector<Time> disc_last;
  std::vector<bool> disc_loop;  // whether the last disc is a loop's
  std::vector<std::uint64_t> labels;

  void line(std::uint32_t line, Time t) {
    if (line >= line_last.size()) line_last.resize(line + 1, 0);
    line_last[line] = t;
  }
  void marker(std::uint32_t point, bool loop, Time t) {
    disc_last[point] = t;
    disc_loop[point] = loop;
    ++labels[point];
  }
};

// Which square tiles of the covered rows are already painted throughout,
// so that a shape lying wholly in such tiles is skipped before it is
// rasterised.  Two sizes: 32-pixel tiles answer most questions about long
// hidden lines quickly, 8-pixel tiles the rest.  Tiles beyond the surface
// count as painted: nothing lands there.
class Tiles {
 public:
  Tiles(std::uint32_t width, std::uint32_t rows)
      : fine_(width, rows, 3), coarse_(width, rows, 5) {}

  void painted(std::uint32_t x, std::uint32_t y) {
    fine_.painted(x, y);
    coarse_.painted(x, y);
  }

  // Whether every pixel within `reach` of the point lies in full tiles.
  [[nodiscard]] bool hide(Pixel c, std::int32_t reach) const {
    return coarse_.full(c, reach) || fine_.full(c, reach);
  }

  // Whether every pixel within `reach` of the segment from a to b lies in
  // full tiles.  The segment is sampled; each sample stands for the points
  // within half a step of it.
  [[nodiscard]] bool hide(Pixel a, Pixel b, std::int32_t reach) const {
    return coarse_.full(a, b, reach, 16) || fine_.full(a, b, reach, 4);
  }

 private:
  struct Level {
    Level(std::uint32_t width, std::uint32_t rows, int tile_shift)
        : shift(tile_shift),
          across(static_cast<std::int32_t>(((width - 1) >> tile_shift) + 1)),
          down(static_cast<std::int32_t>(((rows - 1) >> tile_shift) + 1)),
          left(static_cast<std::size_t>(across) * static_cast<std::size_t>(down)) {
      const std::int32_t size = 1 << tile_shift;
      for (std::int32_t ty = 0; ty < down; ++ty) {
        for (std::int32_t tx = 0; tx < across; ++tx) {
          const auto w = std::min(size, static_cast<std::int32_t>(width) - tx * size);
          const auto h = std::min(size, static_cast<std::int32_t>(rows) - ty * size);
          left[static_cast<std::size_t>(ty * across + tx)] =
              static_cast<std::uint32_t>(w * h);
        }
      }
    }
    void painted(std::uint32_t x, std::uint32_t y) {
      --left[(y >> shift) * static_cast<std::uint32_t>(across) + (x >> shift)];
    }
    bool full(Pixel c, std::int32_t reach) const {
      // Arithmetic shifts round down, also left of or above the surface.
      const std::int32_t tx0 = std::max(0, (c.x - reach) >> shift);
      const std::int32_t ty0 = std::max(0, (c.y - reach) >> shift);
      const std::int32_t tx1 = std::min(across - 1, (c.x + reach) >> shift);
      const std::int32_t ty1 = std::min(down - 1, (c.y + reach) >> shift);
      for (std::int32_t ty = ty0; ty <= ty1; ++ty) {
        for (std::int32_t tx = tx0; tx <= tx1; ++tx) {
          if (left[static_cast<std::size_t>(ty * across + tx)] != 0) return false;
        }
      }
      return true;
    }
    bool full(Pixel a, Pixel b, std::int32_t reach, std::int32_t step) const {
      const std::int64_t dx = std::int64_t{b.x} - a.x;
      const std::int64_t dy = std::int64_t{b.y} - a.y;
      const std::int64_t steps =
          (std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy) + step - 1) / step;
      // Samples at most `step` apart along the longer axis, so within
      // step * sqrt(2) / 2 < step * 3 / 4 of every point; one more for the
      // rounding of the division.
      const std::int32_t r = reach + (step * 3 + 3) / 4 + 1;
      for (std::int64_t s = 0; s <= steps; ++s) {
        const Pixel c{
            static_cast<std::int32_t>(a.x + (steps == 0 ? 0 : dx * s / steps)),
            static_cast<std::int32_t>(a.y + (steps == 0 ? 0 : dy * s / steps))};
        if (!full(c, r)) return false;
      }
      return true;
    }

    int shift;
    std::int32_t across;
    std::int32_t down;
    std::vector<std::uint32_t> left;  // pixels of each tile not yet painted
  };

  Level fine_;
  Level coarse_;
};

// Pass 2: the opaque shapes that nothing identical repaints, the last use of
// each line and disc.  They are painted from the last to the first, each
// pixel only by the first shape that reaches it, which is the last one
// covering it in painting order.  That shape's number is the pixel's cover
// time.
struct OpaquePass {
  struct Shape {
    Time t;
    std::uint32_t index;  // line or point
    bool disc;
    bool loop;
  };
  std::vector<Shape> shapes;  // in painting order

  explicit OpaquePass(const LastUse& last) {
    for (std::size_t l = 0; l < last.line_last.size(); ++l) {
      if (last.line_last[l] != 0) {
        shapes.push_back(
            {last.line_last[l], static_cast<std::uint32_t>(l), false, false});
      }
    }
    for (std::size_t p = 0; p < last.disc_last.size(); ++p) {
      if (last.disc_last[p] != 0) {
        shapes.push_back({last.disc_last[p], static_cast<std::uint32_t>(p),
                          true, last.disc_loop[p]});
      }
    }
    std::sort(shapes.begin(), shapes.end(),
              [](const Shape& a, const Shape& b) { return a.t < b.t; });
  }

  // `cover` holds `rows` rows of the surface's width.
  void paint(Surface& surface, const Scene& scene, std::vector<Time>& cover,
             std::uint32_t rows) const {
    const std::uint32_t width = surface.width();
    const std::size_t words = (width + 63) / 64;
    std::vector<std::uint64_t> done(words * rows, 0);  // bit per pixel
    std::uint8_t* pixels = surface.pixels_for_writing();
    std::vector<Span> spans;
    Tiles tiles(width, rows);
    for (auto shape = shapes.rbegin(); shape != shapes.rend(); ++shape) {
      spans.clear();
      Rgb colour;
      if (shape->disc) {
        const Pixel q = scene.pixel[shape->index];
        if (tiles.hide(q, kMarkerSize)) continue;
        disc_spans(q, kMarkerSize, spans);
        colour = shape->loop ? kLoopColour : kNodeColour;
      } else {
        const Scene::Line& l = scene.lines[shape->index];
        const std::uint32_t line_width = l.loop ? kLoopWidth : kLinkWidth;
        // The band's pixels lie within half its width of the segment, plus
        // the rounding of its corners and the half pixel to their centres.
        if (tiles.hide(scene.pixel[l.a], scene.pixel[l.b],
                       static_cast<std::int32_t>(line_width / 2 + 2))) {
          continue;
        }
        line_spans(scene.pixel[l.a], scene.pixel[l.b], line_width, spans);
        colour = l.loop ? kLoopColour : kNodeColour;
      }
      for (const Span& span : spans) {
        if (span.y < 0 || span.y >= static_cast<std::int32_t>(rows)) continue;
        const auto x0 = static_cast<std::uint32_t>(std::max(span.x_begin, 0));
        const auto x1 = static_cast<std::uint32_t>(
            std::min(span.x_end, static_cast<std::int32_t>(width)));
        if (x0 >= x1) continue;
        const std::size_t row = static_cast<std::size_t>(span.y);
        std::uint64_t* bits = done.data() + row * words;
        for (std::uint32_t w = x0 / 64; w <= (x1 - 1) / 64; ++w) {
          const std::uint32_t lo = std::max(x0, w * 64) - w * 64;
          const std::uint32_t hi = std::min(x1, w * 64 + 64) - w * 64;
          const std::uint64_t range =
              (hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1) &
              ~((std::uint64_t{1} << lo) - 1);
          std::uint64_t fresh = range & ~bits[w];
          bits[w] |= fresh;
          while (fresh != 0) {
            const auto x = w * 64 + static_cast<std::uint32_t>(
                                        __builtin_ctzll(fresh));
            fresh &= fresh - 1;
            const std::size_t index = row * width + x;
            tiles.painted(x, static_cast<std::uint32_t>(row));
            cover[index] = shape->t;
            std::uint8_t* p = pixels + index * 3;
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
          }
        }
      }
    }
  }
};

// One pixel of a label's ink: where it is, how much, and when the pixel was
// last covered.
struct Ink {
  std::uint32_t pixel;  // index of the pixel in the surface
  Time covered;
  std::uint8_t coverage;
};

// Pass 3: the labels, each blended where nothing opaque covers it later.
//
// A point labelled many times blends the same ink again and again.  Each
// blend moves a channel towards the text colour without passing it, so once
// a pixel is left unchanged by the strongest coverage that any label has
// there, no later label can change it: its ink is dropped from the points
// that still blend there.
struct LabelPass {
  // The ink of a point labelled more than once, in ascending cover time, so
  // that a label reaches a prefix of it.  ink[0, live) has come into reach
  // and can still change its pixel; ink[joined, end) is not in reach yet.
  struct Repeated {
    std::vector<Ink> ink;
    std::size_t live = 0;
    std::size_t joined = 0;
  };

  Surface& surface;
  std::uint8_t* pixels;
  const Scene& scene;
  const LastUse& last;
  const std::vector<Time>& cover;
  TextPainter& text;
  std::vector<Repeated> repeated;    // by point
  std::vector<std::uint8_t> strongest;  // per pixel of the covered rows
  std::vector<Ink> once;

  LabelPass(Surface& s, std::uint8_t* px, const Scene& sc, const LastUse& l,
            const std::vector<Time>& c, TextPainter& tp)
      : surface(s),
        pixels(px),
        scene(sc),
        last(l),
        cover(c),
        text(tp),
        repeated(sc.pixel.size()) {
    bool any = false;
    for (std::uint32_t p = 0; p < sc.pixel.size(); ++p) {
      if (last.labels[p] < 2) continue;
      any = true;
      std::vector<Ink>& ink = repeated[p].ink;
      collect_ink(p, ink);
      // Stable: where two glyphs of the label share a pixel, they keep
      // their order.
      std::stable_sort(ink.begin(), ink.end(), [](const Ink& a, const Ink& b) {
        return a.covered < b.covered;
      });
    }
    if (!any) return;
    strongest.assign(cover.size(), 0);
    for (std::uint32_t p = 0; p < sc.pixel.size(); ++p) {
      if (last.labels[p] == 0) continue;
      if (last.labels[p] == 1) collect_ink(p, once);
      for (const Ink& i : last.labels[p] == 1 ? once : repeated[p].ink) {
        if (i.pixel < strongest.size()) {
          strongest[i.pixel] = std::max(strongest[i.pixel], i.coverage);
        }
      }
    }
  }

  void collect_ink(std::uint32_t point, std::vector<Ink>& ink) {
    ink.clear();
    const NodeMarker marker = make_node_marker(
        scene.id[point], scene.pixel[point], kMarkerSize, kNodeColour);
    // The font was checked before the passes, so the digits lay out.
    const auto laid = text.layout(marker.label, kLabelFont);
    if (!laid) return;
    const Pixel anchor = marker.label_anchor;
    const auto w = static_cast<std::int32_t>(surface.width());
    const auto h = static_cast<std::int32_t>(surface.height());
    const auto cover_rows = static_cast<std::int32_t>(
        std::min(surface.height(), kCoverRows));
    for (const PlacedGlyph& glyph : laid->glyphs) {
      const CoverageMap& map = *glyph.map;
      for (std::int32_t row = 0; row < map.rows; ++row) {
        const std::int32_t y = anchor.y + glyph.offset.y + row;
        if (y < 0 || y >= h) continue;
        for (std::int32_t col = 0; col < map.width; ++col) {
          const std::int32_t x = anchor.x + glyph.offset.x + col;
          const std::uint8_t a =
              map.coverage[static_cast<std::size_t>(row) * static_cast<std::size_t>(map.width) +
                           static_cast<std::size_t>(col)];
          if (a == 0 || x < 0 || x >= w) continue;
          const std::size_t index =
              static_cast<std::size_t>(y) * surface.width() +
              static_cast<std::size_t>(x);
          ink.push_back({static_cast<std::uint32_t>(index),
                         y < cover_rows ? cover[index] : 0, a});
        }
      }
    }
  }

  void blend(const Ink& ink) {
    std::uint8_t* p = pixels + std::size_t{ink.pixel} * 3;
    p[0] = blend_channel(p[0], kTextColour.r, ink.coverage);
    p[1] = blend_channel(p[1], kTextColour.g, ink.coverage);
    p[2] = blend_channel(p[2], kTextColour.b, ink.coverage);
  }

  // Whether no label can change the pixel any more.  Below the covered rows
  // no strongest coverage is kept; full coverage stands for it there.
  [[nodiscard]] bool settled(const Ink& ink) const {
    const std::uint8_t a =
        ink.pixel < strongest.size() ? strongest[ink.pixel] : 255;
    const std::uint8_t* p = pixels + std::size_t{ink.pixel} * 3;
    return blend_channel(p[0], kTextColour.r, a) == p[0] &&
           blend_channel(p[1], kTextColour.g, a) == p[1] &&
           blend_channel(p[2], kTextColour.b, a) == p[2];
  }

  void line(std::uint32_t, Time) {}
  void marker(std::uint32_t point, bool, Time t) {
    const Time label = t + 1;
    if (last.labels[point] < 2) {
      collect_ink(point, once);
      for (const Ink& ink : once) {
        if (ink.covered < label) blend(ink);
      }
      return;
    }
    Repeated& r = repeated[point];
    while (r.joined < r.ink.size() && r.ink[r.joined].covered < label) {
      r.ink[r.live++] = r.ink[r.joined++];
    }
    std::size_t keep = 0;
    for (std::size_t i = 0; i < r.live; ++i) {
      blend(r.ink[i]);
      if (!settled(r.ink[i])) r.ink[keep++] = r.ink[i];
    }
    r.live = keep;
  }
};

}  // namespace

std::expected<void, DrawError> paint_layered(Chart& chart,
                                             const NodeList& nodes,
                                             const GoodLoops& good,
                                             const PositionMap& positions) {
  Scene scene = build_scene(nodes, good, positions);
  ShapeWalk walk(scene, nodes, good);
  LastUse last;
  last.disc_last.assign(scene.pixel.size(), 0);
  last.disc_loop.assign(scene.pixel.size(), false);
  last.labels.assign(scene.pixel.size(), 0);
  if (walk.walk(last) > kMaxTime) {
    // Beyond what the cover times can count: paint every shape.
    return paint_in_order(chart, nodes, good, positions);
  }
  last.line_last.resize(scene.lines.size(), 0);
  // Every line has its number now; the table is not needed again.
  scene.line_index[0] = {};
  scene.line_index[1] = {};

  Surface& surface = chart.surface;
  std::vector<Time> cover(std::size_t{surface.width()} *
                              std::min(surface.height(), kCoverRows),
                          0);
  const OpaquePass opaque(last);
  opaque.paint(surface, scene, cover, std::min(surface.height(), kCoverRows));
  LabelPass labels(surface, surface.pixels_for_writing(), scene, last, cover,
                   chart.text);
  walk.walk(labels);
  return {};
}

}  // namespace graph_loops
