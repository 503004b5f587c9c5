#include "fast_painter.hpp"

// How it works.  Every link line, loop segment and disc is opaque with
// whole-pixel edges, so a pixel's final colour is that of the last opaque
// shape covering it, with the labels that come after that shape blended
// over it in order.  Hence two walks over the one shape sequence:
//
//   1. Back to front: each opaque shape paints only the pixels no later
//      shape has taken ("decided"); a marker or loop shape that paints any
//      is kept with the words it painted.  A line is passed over before
//      it is rasterised when, band of 8 rows by band, it lies in runs of
//      columns decided throughout the band (its ends lie in discs that come
//      later, so they are decided already); only the bands where that fails
//      are looked at pixel by pixel.  A disc or loop segment found hidden
//      once stays hidden for every earlier copy of it; once the regions that
//      all lines and all discs can reach are decided, the walk stops.
//   2. Front to back, labels only: a label blends where its pixels were
//      last covered before it.  A pixel is live until it has the text
//      colour: blending the text colour over itself leaves it as it is at
//      any coverage, so no label can change it again, and it drops out
//      (nothing opaque has that colour, so only a label can give it).  A
//      label of a place whose last label changed no pixel is passed over
//      while no pixel changes, and so is a whole loop while every place to
//      come is such a place.  The walks stop or skip where nothing is left
//      to see.
//
// Pixels are in surface coordinates (x right, y down).  Only the surface
// writes pixels; the bit maps and runs here are the painter's own.

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decided_map.hpp"

namespace graph_loops {

namespace {

// The root of i in a forest of parent links, halving the way there:
// pointer jumping over positions already dealt with.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
  std::uint32_t r = i;
  while (parent[r] != r) r = parent[r];
  while (parent[i] != r) i = std::exchange(parent[i], r);
  return r;
}

// Rows that opaque shapes and labels can reach: points are held inside rows
// kPlotLow..kPlotHigh, a disc reaches kMarkerRadius pixels further and a
// line half its width.
constexpr std::uint32_t kCoverRows = kPlotHigh + kMarkerRadius + 8;

// The covered rows as pass 1 leaves them: which pixels are decided, and
// which shape covered each for the last time.
struct Canvas {
  Surface& surface;
  std::uint32_t width;
  std::uint32_t rows;
  std::uint32_t words;  // 64-pixel words per row
  DecidedMap decided;
  // Bit per pixel, as `decided`: painted by a marker or loop shape, not by
  // a link line (the links all come before every label) or nothing.
  BigVector<std::uint64_t> shaded;
  // Every line lies within line_reach of `centre` (squared), as the places
  // stand on a circle around it, and every disc within the union of the
  // discs at all places.  Once all of such a region is decided, every
  // earlier shape of that kind is hidden.
  Pixel centre;
  std::int64_t line_reach2 = 0;
  BigVector<std::uint64_t> disc_region;  // bit per pixel, as `decided`
  std::size_t line_region_left = 0;
  std::size_t disc_region_left = 0;
  // The words that the marker and loop shapes painted, in the order
  // painted: row * words + word, and the pixels.  Each pixel is painted
  // once, so there are no more entries than pixels.
  std::vector<std::uint32_t> painted_word;
  std::vector<std::uint64_t> painted_bits;

  Canvas(Surface& s, const PositionMap& positions)
      : surface(s),
        width(s.width()),
        rows(std::min(s.height(), kCoverRows)),
        words((width + 63) / 64),
        decided(width, rows),
        shaded(std::size_t{words} * rows, 0),
        centre(to_pixel({kCircleCentreX, kCircleCentreY})) {
    std::int64_t farthest2 = 0;
    disc_region.assign(std::size_t{words} * rows, 0);
    std::vector<bool> seen(std::size_t{width} * rows, false);
    std::vector<Span> spans;
    for (std::uint32_t p = 0; p < positions.size(); ++p) {
      const Pixel q = positions.pixel(p);
      farthest2 = std::max(farthest2, distance2(q));
      // Places often share a pixel: each pixel's disc is added once.
      const std::size_t i =
          static_cast<std::size_t>(q.y) * width + static_cast<std::size_t>(q.x);
      if (seen[i]) continue;
      seen[i] = true;
      spans.clear();
      disc_spans(q, kMarkerRadius, spans);
      each_word(spans,
                [&](std::uint32_t y, std::uint32_t w, std::uint64_t bits) {
                  disc_region[std::size_t{y} * words + w] |= bits;
                });
    }
    for (const std::uint64_t bits : disc_region) {
      disc_region_left += static_cast<std::size_t>(__builtin_popcountll(bits));
    }
    // A band's pixels lie within half its width and the rounding of its
    // corners and centres of the segment.
    const auto farthest = static_cast<std::int64_t>(
        std::ceil(std::sqrt(static_cast<double>(farthest2))));
    line_reach2 =
        (farthest + kLoopWidth / 2 + 3) * (farthest + kLoopWidth / 2 + 3);
    // Pixels that no shape reaches count as decided from the start.
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const bool lines =
            distance2({static_cast<std::int32_t>(x),
                       static_cast<std::int32_t>(y)}) <= line_reach2;
        line_region_left += lines;
        if (!lines &&
            (disc_region[std::size_t{y} * words + x / 64] >> (x % 64) & 1) ==
                0) {
          (void)decided.add(y, x / 64, std::uint64_t{1} << (x % 64));
        }
      }
    }
  }

  [[nodiscard]] std::int64_t distance2(Pixel p) const {
    const std::int64_t dx = p.x - centre.x;
    const std::int64_t dy = p.y - centre.y;
    return dx * dx + dy * dy;
  }

  // Calls visit(y, word, bits) for the bits of each 64-pixel word that the
  // spans cover within the canvas.
  template <class Visit>
  void each_word(std::span<const Span> spans, Visit visit) const {
    for (const Span& span : spans) {
      if (span.y < 0 || span.y >= static_cast<std::int32_t>(rows)) continue;
      const auto x0 = static_cast<std::uint32_t>(std::max(span.x_begin, 0));
      const auto x1 = static_cast<std::uint32_t>(
          std::min(span.x_end, static_cast<std::int32_t>(width)));
      if (x0 >= x1) continue;
      for (std::uint32_t w = x0 / 64; w <= (x1 - 1) / 64; ++w) {
        const std::uint32_t lo = std::max(x0, w * 64) - w * 64;
        const std::uint32_t hi = std::min(x1, w * 64 + 64) - w * 64;
        const std::uint64_t bits =
            (hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1) &
            ~((std::uint64_t{1} << lo) - 1);
        visit(static_cast<std::uint32_t>(span.y), w, bits);
      }
    }
  }

  // Paints the undecided pixels of the band, kept as a marker's or loop's
  // when `shade`; gives how many there were.
  std::size_t paint(const BandOutline& band, Rgb colour, bool shade) {
    std::size_t painted = 0;
    band.rows(band.top(), band.bottom(),
              [&](std::int32_t y, std::int32_t x0, std::int32_t x1) {
                const Span run{y, x0, x1};
                painted += paint({&run, 1}, colour, shade);
                return true;
              });
    return painted;
  }

  // The same for the spans.
  std::size_t paint(std::span<const Span> spans, Rgb colour, bool shade) {
    std::size_t painted = 0;
    each_word(spans, [&](std::uint32_t y, std::uint32_t w, std::uint64_t bits) {
      std::uint64_t fresh = decided.add(y, w, bits);
      if (fresh == 0) return;
      if (shade) {
        painted_word.push_back(y * words + w);
        painted_bits.push_back(fresh);
        shaded[std::size_t{y} * words + w] |= fresh;
      }
      disc_region_left -= static_cast<std::size_t>(__builtin_popcountll(
          fresh & disc_region[std::size_t{y} * words + w]));
      surface.fill_masked(y, w, fresh, colour);
      while (fresh != 0) {
        const std::uint32_t x =
            w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(fresh));
        fresh &= fresh - 1;
        line_region_left -=
            distance2({static_cast<std::int32_t>(x),
                       static_cast<std::int32_t>(y)}) <= line_reach2;
        ++painted;
      }
    });
    return painted;
  }
};

// An opaque shape of the markers or loops that pass 1 saw paint, with its
// place in the order.  The pixels it painted, and so covers last, are
// Canvas::painted_word and painted_bits [first, end).
struct Visible {
  ShapeKey key;
  std::uint32_t first;
  std::uint32_t end;
};

// Pass 1, walked backward.  Stops as soon as everything before is hidden.
struct OpaquePass {
  Canvas& canvas;
  std::vector<bool> disc_hidden;     // centre pixel -> a disc there is
                                     // hidden
  std::vector<bool> segment_hidden;  // path position -> its segment is
  // Path positions whose segment some loop draws and that are not known
  // hidden; at 0 those segments are passed over loop by loop.
  std::size_t segments_open = 0;
  std::vector<Visible> visible;  // last first
  std::vector<Span> spans;
  std::vector<DecidedMap::Rows> open_rows;
  bool in_links = false;

  // Pointer jumping over path positions, so that a loop's hidden segments
  // and markers cost nothing: open_segment[p + 1] leads to the last
  // position up to p whose segment is open (0 for none), open_marker[p] to
  // the first position from p on whose disc is not known hidden (the path's
  // length for none).
  const ChartShapes& shapes;
  std::vector<std::uint32_t> open_segment;
  std::vector<std::uint32_t> open_marker;

  // Pass 1 walks backward only: the last open position up to p.
  std::size_t segment_from(std::size_t p,
                           [[maybe_unused]] Direction direction) {
    assert(direction == Direction::kBackward);
    const std::uint32_t r =
        find_root(open_segment, static_cast<std::uint32_t>(p + 1));
    return r == 0 ? kNoPosition : r - 1;
  }

  std::size_t marker_from(std::size_t p) {
    const auto n = static_cast<std::uint32_t>(open_marker.size() - 1);
    for (std::uint32_t q =
             find_root(open_marker, static_cast<std::uint32_t>(p));
         ; q = find_root(open_marker, q + 1)) {
      if (q >= n) return n;
      const std::uint32_t place = shapes.path_place(q);
      if (place != kNoNode) {
        const Pixel c = shapes.positions().pixel(place);
        if (!disc_hidden[static_cast<std::size_t>(c.y) * canvas.width +
                         static_cast<std::size_t>(c.x)]) {
          return q;
        }
      }
      open_marker[q] = q + 1;  // hidden for good
    }
  }

  OpaquePass(Canvas& c, const ChartShapes& chart_shapes)
      : canvas(c),
        disc_hidden(std::size_t{c.width} * c.rows, false),
        shapes(chart_shapes) {
    const GoodLoops& good = shapes.good();
    if (good.empty()) return;
    segment_hidden.assign(good.path.size(), true);
    // The positions that some loop joins to the next one: counted over the
    // runs without walking them.
    std::vector<std::int32_t> starts(good.path.size() + 1, 0);
    for (const LoopView& loop : good.loops) {
      ++starts[loop.start];
      --starts[loop.start + loop.run - 1];
    }
    std::int32_t open = 0;
    const std::size_t n = good.path.size();
    open_segment.resize(n + 1);
    open_segment[0] = 0;
    open_marker.resize(n + 1);
    for (std::size_t p = 0; p < n; ++p) {
      open += starts[p];
      if (open > 0) {
        segment_hidden[p] = false;
        ++segments_open;
      }
      open_segment[p + 1] =
          static_cast<std::uint32_t>(segment_hidden[p] ? p : p + 1);
      open_marker[p] = static_cast<std::uint32_t>(p);
    }
    open_marker[n] = static_cast<std::uint32_t>(n);
  }

  [[nodiscard]] bool all_hidden() const {
    return canvas.line_region_left == 0 && canvas.disc_region_left == 0;
  }

  void enter(ChartPart part) { in_links = part == ChartPart::kLinks; }

  unsigned loop(std::size_t, const LoopView&) {
    if (all_hidden()) return kStopWalk;
    unsigned wanted = 0;
    if (canvas.line_region_left != 0) {
      wanted |= kLoopClosing;
      if (segments_open != 0) wanted |= kLoopSegments;
    }
    if (canvas.disc_region_left != 0) wanted |= kLoopMarkers;
    return wanted;
  }

  void hide_segment(std::uint32_t p) {
    if (p != kNoNode && !segment_hidden[p]) {
      segment_hidden[p] = true;
      open_segment[p + 1] = p;
      --segments_open;
    }
  }

  bool line(const LineShape& line) {
    if (canvas.line_region_left == 0) return !all_hidden();
    if (line.segment != kNoNode && segment_hidden[line.segment]) return true;
    // The band's pixels lie within half its width of the segment, plus the
    // rounding of its corners and the half pixel to their centres.  Both
    // ends of every line are places whose discs come later, so they
    // are decided by now: the band's pixels near its ends are.  The runs
    // answer for most of the rest of a hidden line; the rows they cannot
    // vouch for are looked at pixel by pixel.
    const std::int32_t reach = band_reach(line.width);
    if (canvas.decided.hides_line(line.a, line.b, reach, kMarkerRadius - reach,
                                  open_rows)) {
      hide_segment(line.segment);
      return true;
    }
    const BandOutline band(line.a, line.b, line.width);
    if (std::all_of(open_rows.begin(), open_rows.end(),
                    [&](const DecidedMap::Rows& rows) {
                      return canvas.decided.rows_decided(band, rows.y0,
                                                         rows.y1);
                    })) {
      hide_segment(line.segment);
      return true;
    }
    const auto first = static_cast<std::uint32_t>(canvas.painted_word.size());
    if (canvas.paint(band, line.colour, !in_links) == 0) {
      hide_segment(line.segment);
    } else if (!in_links) {
      visible.push_back(
          {line.key, first,
           static_cast<std::uint32_t>(canvas.painted_word.size())});
    }
    return true;
  }

  bool marker(const MarkerShape& marker) {
    if (canvas.disc_region_left == 0) return !all_hidden();
    // The same disc is hidden wherever it comes earlier: one bit per centre.
    const std::size_t at =
        static_cast<std::size_t>(marker.centre.y) * canvas.width +
        static_cast<std::size_t>(marker.centre.x);
    if (disc_hidden[at]) return true;
    spans.clear();
    disc_spans(marker.centre, kMarkerRadius, spans);
    const auto first = static_cast<std::uint32_t>(canvas.painted_word.size());
    if (canvas.paint(spans, marker.disc_colour, !in_links) == 0) {
      disc_hidden[at] = true;
    } else {
      visible.push_back(
          {marker.key, first,
           static_cast<std::uint32_t>(canvas.painted_word.size())});
    }
    return true;
  }
};

// A glyph's ink as one bit row per pixel row, in 64-pixel words.
struct GlyphInk {
  const CoverageMap* map = nullptr;
  std::int32_t words = 0;
  std::vector<std::uint64_t> bits;     // rows x words
  std::vector<std::uint64_t> columns;  // per word: its ink in any row
  // The coverage rows padded with zeros to whole chunks of kChunk bytes, so
  // that a row is stamped in a few vector steps.
  static constexpr std::size_t kChunk = 16;
  std::size_t padded_stride = 0;
  std::vector<std::uint8_t> padded;

  explicit GlyphInk(const CoverageMap& glyph)
      : map(&glyph), words((glyph.width + 63) / 64) {
    const auto row_words = static_cast<std::size_t>(words);
    const auto width = static_cast<std::size_t>(glyph.width);
    bits.assign(static_cast<std::size_t>(glyph.rows) * row_words, 0);
    for (std::size_t r = 0; r < static_cast<std::size_t>(glyph.rows); ++r) {
      for (std::size_t c = 0; c < width; ++c) {
        if (glyph.coverage[r * width + c] != 0) {
          bits[r * row_words + c / 64] |= std::uint64_t{1} << (c % 64);
        }
      }
    }
    columns.assign(row_words, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
      columns[i % row_words] |= bits[i];
    }
    padded_stride = (width + kChunk - 1) / kChunk * kChunk;
    padded.assign(padded_stride * static_cast<std::size_t>(glyph.rows), 0);
    for (std::size_t r = 0; r < static_cast<std::size_t>(glyph.rows); ++r) {
      std::copy_n(glyph.coverage.data() + r * width, width,
                  padded.data() + r * padded_stride);
    }
  }
};

// The ink of the few glyphs that labels use (the ten digits).
class InkCache {
 public:
  const GlyphInk& of(const CoverageMap& map) {
    for (const GlyphInk& ink : inks_) {
      if (ink.map == &map) return ink;
    }
    return inks_.emplace_back(map);
  }

 private:
  std::vector<GlyphInk> inks_;
};

// The label of a marker laid out, with its anchor.
struct PlacedLabel {
  TextLayout layout;
  Pixel anchor;
};

void place_label(TextPainter& text, const MarkerShape& marker,
                 PlacedLabel& out) {
  char digits[kMaxDecimalDigits];
  const char* end = write_decimal(digits, marker.id);
  out.anchor = label_anchor(marker.centre);
  // The font was checked before painting, so the digits lay out.
  if (!text.layout_into({digits, static_cast<std::size_t>(end - digits)},
                        kLabelFont, out.layout)) {
    out.layout.glyphs.clear();
  }
}

// Pass 2, walked forward from the markers.
struct LabelPass {
  Canvas& canvas;
  TextPainter& text;
  const std::vector<Visible>& visible;
  std::size_t events_left;  // visible[0, events_left) to come
  // Bit per pixel, rows of `stride` words: one more than the canvas has,
  // always clear, so that a glyph row can be tested against two words.
  std::uint32_t stride;
  BigVector<std::uint64_t> live;
  // Per block of 8 rows and word, the columns live in some row of the
  // block, to pass over the glyph rows that meet none, and whether a pixel
  // has dropped out since they were counted.
  std::vector<std::uint64_t> block_columns;
  std::vector<std::uint8_t> block_stale;
  std::vector<std::uint8_t> quiet;  // place -> 1 while quiet
  std::size_t active = 0;           // places not retired
  std::size_t noisy = 0;            // places neither quiet nor retired
  // Per place its last loop + 1, or 0 for none; the places in that order.
  std::vector<std::size_t> last_loop;
  std::vector<std::uint32_t> by_last_loop;
  std::size_t next_retiring = 0;
  std::size_t retire_limit = 0;  // places with last_loop below it retired
  std::size_t total_live = 0;
  PlacedLabel label;
  InkCache inks;

  LabelPass(Canvas& c, TextPainter& t, const std::vector<Visible>& v,
            const ChartShapes& shapes)
      : canvas(c),
        text(t),
        visible(v),
        events_left(v.size()),
        stride(c.words + 1),
        live(std::size_t{stride} * c.rows, 0),
        block_columns(std::size_t{stride} * ((c.rows + 7) / 8), 0),
        block_stale(block_columns.size(), 0),
        quiet(shapes.positions().size(), 0) {
    find_last_loops(shapes);
    build_grid(shapes);
    // The list costs 4 bytes a path position: kept where the path is not
    // much longer than there are places.
    if (!cell_start.empty() && !shapes.good().empty() &&
        shapes.good().path.size() <= 4 * shapes.positions().size()) {
      build_noisy_list(shapes);
    }
    // Live from the start: every pixel that no marker or loop shape covers,
    // so that what covers it comes before every label.  None of them has
    // the text colour yet, as no opaque shape has it.
    static_assert(kBackgroundColour != kTextColour &&
                  kNodeColour != kTextColour && kLoopColour != kTextColour);
    const std::uint32_t tail = canvas.width % 64;
    const std::uint64_t last_word =
        tail == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << tail) - 1;
    for (std::uint32_t y = 0; y < canvas.rows; ++y) {
      for (std::uint32_t w = 0; w < canvas.words; ++w) {
        const std::uint64_t bits =
            ~canvas.shaded[std::size_t{y} * canvas.words + w] &
            (w + 1 == canvas.words ? last_word : ~std::uint64_t{0});
        live[std::size_t{y} * stride + w] = bits;
        block_columns[std::size_t{y / 8} * stride + w] |= bits;
        total_live += static_cast<std::size_t>(__builtin_popcountll(bits));
      }
    }
  }

  void make_live(std::uint32_t y, std::uint32_t x) {
    std::uint64_t& word = live[std::size_t{y} * stride + x / 64];
    const std::uint64_t bit = std::uint64_t{1} << (x % 64);
    if ((word & bit) == 0) {
      block_columns[std::size_t{y / 8} * stride + x / 64] |= bit;
      ++total_live;
    }
    word |= bit;
  }

  // Whether a pixel of the block's word in one of the columns `mask` is
  // live in some row of the block.  The block's columns are a superset
  // while it is stale (a pixel dropped out since they were counted), so
  // they are counted anew only when the superset meets the mask.
  bool meets_live(std::size_t block, std::uint64_t mask) {
    if ((block_columns[block] & mask) == 0) return false;
    if (block_stale[block] != 0) {
      block_stale[block] = 0;
      const std::size_t w = block % stride;
      const std::size_t y0 = block / stride * 8;
      const std::size_t y1 = std::min<std::size_t>(y0 + 8, canvas.rows);
      std::uint64_t columns = 0;
      for (std::size_t y = y0; y < y1; ++y) columns |= live[y * stride + w];
      block_columns[block] = columns;
    }
    return (block_columns[block] & mask) != 0;
  }

  // Whether no pixel of rows [y0, y1] and columns [x0, x1] is live, as far
  // as the blocks of 8 rows tell.
  [[nodiscard]] bool none_live(std::int32_t x0, std::int32_t y0,
                               std::int32_t x1, std::int32_t y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, static_cast<std::int32_t>(canvas.width) - 1);
    y1 = std::min(y1, static_cast<std::int32_t>(canvas.rows) - 1);
    if (x0 > x1 || y0 > y1) return true;
    for (std::int32_t w = x0 / 64; w <= x1 / 64; ++w) {
      const std::int32_t lo = std::max(x0, w * 64) - w * 64;
      const std::int32_t hi = std::min(x1, w * 64 + 63) - w * 64;
      const std::uint64_t mask =
          (hi == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (hi + 1)) - 1) &
          ~((std::uint64_t{1} << lo) - 1);
      for (std::int32_t b = y0 / 8; b <= y1 / 8; ++b) {
        if (meets_live(static_cast<std::size_t>(b) * stride +
                           static_cast<std::size_t>(w),
                       mask)) {
          return false;
        }
      }
    }
    return true;
  }

  // Whether no label can change the pixel any more: blending the text
  // colour over itself leaves it as it is, whatever the coverage, and any
  // other colour some label with full coverage would change.
  [[nodiscard]] bool settled(std::size_t i) const {
    return canvas.surface.pixel_at(i) == kTextColour;
  }

  // The pixels last covered by the visible shape come into the labels'
  // reach once the walk has passed it: the pixels it painted, so the cost is
  // theirs, not the shape's outline.
  void reach(const Visible& shape) {
    bool any = false;
    for (std::uint32_t k = shape.first; k < shape.end; ++k) {
      const std::uint32_t y = canvas.painted_word[k] / canvas.words;
      const std::uint32_t w = canvas.painted_word[k] % canvas.words;
      std::uint64_t bits = canvas.painted_bits[k];
      while (bits != 0) {
        const std::uint32_t x =
            w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        const std::size_t i = std::size_t{y} * canvas.width + x;
        if (!settled(i)) {
          make_live(y, x);
          any = true;
          if (grid()) {
            note_change(static_cast<std::int32_t>(x),
                        static_cast<std::int32_t>(y));
          }
        }
      }
    }
    // A pixel that comes into reach changes for the labels as a painted
    // one does.
    if (any && grid()) wake_changed_cells();
  }

  void enter(ChartPart) {}
  bool line(const LineShape&) { return true; }
  std::size_t segment_from(std::size_t p, Direction) { return p; }
  std::size_t marker_from(std::size_t p) { return p; }

  // The loop's markers only, and none while no shape of pass 1 that saw
  // paint lies in the loop and no pixel is live or no place of the loop is
  // noisy: then none of its labels can change a pixel.
  unsigned loop(std::size_t l, const LoopView& loop) {
    retire_before(l);
    assert(noisy == count_noisy());
    assert(noisy_slot.empty() || noisy_places.size() == noisy);
    if (events_left != 0 &&
        visible[events_left - 1].key <=
            ShapeKey{ChartPart::kLoops, static_cast<std::uint32_t>(l),
                     std::numeric_limits<std::uint32_t>::max()}) {
      return kLoopMarkers;
    }
    if (total_live == 0 || noisy == 0) return 0;
    if (!noisy_places.empty() && noisy_places.size() <= kFewNoisy &&
        std::none_of(noisy_places.begin(), noisy_places.end(),
                     [&](std::uint32_t place) {
                       return occurs(place, loop.start, loop.start + loop.run);
                     })) {
      return 0;
    }
    return kLoopMarkers;
  }

  // With the grid, the noisy places are also kept as a list, and the path
  // positions of every place, so that a loop without any of a few noisy
  // places is passed over whole.
  static constexpr std::size_t kFewNoisy = 16;
  std::vector<std::uint32_t> noisy_places;
  std::vector<std::uint32_t> noisy_slot;   // place -> index there, or kNoNode
  std::vector<std::uint32_t> place_start;  // place -> its positions, as CSR
  std::vector<std::uint32_t> place_positions;

  void add_noisy(std::uint32_t place) {
    if (noisy_slot.empty()) return;
    noisy_slot[place] = static_cast<std::uint32_t>(noisy_places.size());
    noisy_places.push_back(place);
  }
  void drop_noisy(std::uint32_t place) {
    if (noisy_slot.empty()) return;
    const std::uint32_t slot = std::exchange(noisy_slot[place], kNoNode);
    assert(slot != kNoNode);
    noisy_places[slot] = noisy_places.back();
    noisy_slot[noisy_places[slot]] = slot;
    noisy_places.pop_back();
  }
  // Whether the place stands at one of the path positions [from, to).
  [[nodiscard]] bool occurs(std::uint32_t place, std::size_t from,
                            std::size_t to) const {
    const auto first = place_positions.begin() + place_start[place];
    const auto last = place_positions.begin() + place_start[place + 1];
    const auto at = std::lower_bound(first, last, from);
    return at != last && *at < to;
  }

  void build_noisy_list(const ChartShapes& shapes) {
    const std::size_t places = shapes.positions().size();
    const std::size_t n = shapes.good().path.size();
    place_start.assign(places + 1, 0);
    for (std::size_t p = 0; p < n; ++p) {
      if (shapes.path_place(p) != kNoNode)
        ++place_start[shapes.path_place(p) + 1];
    }
    for (std::size_t k = 0; k < places; ++k)
      place_start[k + 1] += place_start[k];
    place_positions.resize(place_start[places]);
    std::vector<std::uint32_t> fill(place_start.begin(), place_start.end() - 1);
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t place = shapes.path_place(p);
      if (place != kNoNode)
        place_positions[fill[place]++] = static_cast<std::uint32_t>(p);
    }
    noisy_slot.assign(places, kNoNode);
    noisy_places.reserve(places);
    for (std::uint32_t place = 0; place < places; ++place) add_noisy(place);
  }

  // A place is quiet when its label changed no pixel and no pixel of its
  // label box has changed since; a place is retired once its last marker
  // has passed.  `noisy` counts the places neither quiet nor retired: at 0,
  // no label to come can change a pixel before the next shape of pass 1.
  void make_quiet(std::uint32_t place) {
    if (!quiet[place]) {
      quiet[place] = 1;
      if (!retired(place)) {
        --noisy;
        drop_noisy(place);
      }
    }
  }
  // The places neither quiet nor retired, counted afresh (debug checks).
  [[nodiscard]] std::size_t count_noisy() const {
    std::size_t count = 0;
    for (std::uint32_t p = 0; p < quiet.size(); ++p) {
      count += !quiet[p] && !retired(p);
    }
    return count;
  }
  [[nodiscard]] bool retired(std::uint32_t place) const {
    return !last_loop.empty() && last_loop[place] < retire_limit;
  }
  // Retires the places whose last marker lies in a loop before loop l, or
  // in no loop at all.
  void retire_before(std::size_t l) {
    while (next_retiring < by_last_loop.size() &&
           last_loop[by_last_loop[next_retiring]] < l + 1) {
      const std::uint32_t place = by_last_loop[next_retiring++];
      --active;
      if (!quiet[place]) {
        --noisy;
        drop_noisy(place);
      }
    }
    retire_limit = l + 1;
  }

  // For every place the last loop whose markers include it, and the places
  // in ascending order of it.  A loop's markers are the
  // places of its path positions, so per position the last loop that covers
  // it is found first: loops from the last back, each taking the positions
  // that no later loop took (skipped over by pointer jumping).
  void find_last_loops(const ChartShapes& shapes) {
    const std::size_t places = shapes.positions().size();
    active = places;
    noisy = places;
    const GoodLoops& good = shapes.good();
    if (good.empty() || places == 0) return;
    const std::size_t n = good.path.size();
    std::vector<std::size_t> taken_by(n, 0);  // the last loop + 1, or 0
    std::vector<std::uint32_t> next_free(n + 1);
    for (std::size_t p = 0; p <= n; ++p)
      next_free[p] = static_cast<std::uint32_t>(p);
    auto find = [&](std::uint32_t p) { return find_root(next_free, p); };
    for (std::size_t l = good.loops.size(); l-- > 0;) {
      const LoopView& loop = good.loops[l];
      const std::uint32_t end = loop.start + loop.run;
      for (std::uint32_t p = find(loop.start); p < end; p = find(p)) {
        taken_by[p] = l + 1;
        next_free[p] = p + 1;
      }
    }
    last_loop.assign(places, 0);
    for (std::size_t p = 0; p < n; ++p) {
      const std::uint32_t place = shapes.positions().place(good.path[p]);
      if (place != kNoNode) {
        last_loop[place] = std::max(last_loop[place], taken_by[p]);
      }
    }
    by_last_loop.resize(places);
    for (std::uint32_t place = 0; place < places; ++place) {
      by_last_loop[place] = place;
    }
    std::sort(by_last_loop.begin(), by_last_loop.end(),
              [this](std::uint32_t a, std::uint32_t b) {
                return last_loop[a] < last_loop[b];
              });
  }

  bool marker(const MarkerShape& marker) {
    // The shapes of pass 1 up to this marker's disc come first.  Every live
    // pixel was then last covered before the label, by invariant of `live`.
    while (events_left > 0 && visible[events_left - 1].key <= marker.key) {
      --events_left;
      reach(visible[events_left]);
    }
    if (total_live == 0 || quiet[marker.place]) return true;
    assert(!retired(marker.place));
    place_label(text, marker, label);
    bool changed = false;
    const auto rows = static_cast<std::int32_t>(canvas.rows);
    for (const PlacedGlyph& glyph : label.layout.glyphs) {
      const CoverageMap& map = *glyph.map;
      const std::int32_t gx = label.anchor.x + glyph.offset.x;
      const std::int32_t gy = label.anchor.y + glyph.offset.y;
      // Labels stand at most 10 rows below kPlotHigh and are a line high:
      // all their rows lie on the canvas (kCoverRows).
      assert(gy + map.rows <= rows);
      if (none_live(gx, gy, gx + map.width - 1, gy + map.rows - 1)) continue;
      const GlyphInk& ink = inks.of(map);
      // The rows on the canvas, looked at through the live bits: ink word k
      // covers columns gx + 64 k .. gx + 64 k + 63, which fall in canvas
      // words first + k and first + k + 1.  The word past a row's last one
      // is always clear.
      const std::int32_t first = gx >> 6;  // rounds down
      const auto phase = static_cast<unsigned>(gx & 63);
      const std::int32_t r0 = std::max(0, -gy);
      const std::int32_t r1 = std::min(map.rows, rows - gy);
      const std::uint64_t* live_bits = live.data();
      for (std::int32_t k = 0; k < ink.words; ++k) {
        const std::int32_t w = first + k;
        if (w + 1 < 0 || w >= static_cast<std::int32_t>(canvas.words)) continue;
        // The low part lands in word w (off the canvas when w < 0), the
        // high part in word w + 1.
        const std::uint64_t low_mask = w >= 0 ? ~std::uint64_t{0} : 0;
        const auto at = static_cast<std::size_t>(std::max(w, 0));
        const auto next = static_cast<std::size_t>(w + 1);
        // The glyph's columns in the two words, in any of its rows: blocks of
        // 8 rows where no live pixel lies in them are passed over whole.
        const std::uint64_t low_columns =
            (ink.columns[static_cast<std::size_t>(k)] << phase) & low_mask;
        const std::uint64_t high_columns =
            (ink.columns[static_cast<std::size_t>(k)] >> 1) >> (63 - phase);
        for (std::int32_t b = (gy + r0) / 8; b <= (gy + r1 - 1) / 8; ++b) {
          const auto block = static_cast<std::size_t>(b) * stride;
          if (!meets_live(block + at, low_columns) &&
              !meets_live(block + next, high_columns)) {
            continue;
          }
          const std::int32_t rb1 = std::min(r1, b * 8 + 8 - gy);
          for (std::int32_t r = std::max(r0, b * 8 - gy); r < rb1; ++r) {
            const std::uint64_t bits =
                ink.bits[static_cast<std::size_t>(r * ink.words + k)];
            const std::uint64_t low = (bits << phase) & low_mask;
            const std::uint64_t high = (bits >> 1) >> (63 - phase);
            const std::size_t row = static_cast<std::size_t>(gy + r) * stride;
            const std::uint64_t hit_low = low & live_bits[row + at];
            const std::uint64_t hit_high = high & live_bits[row + next];
            if ((hit_low | hit_high) == 0) continue;
            const std::uint8_t* cover_row =
                map.coverage.data() + static_cast<std::size_t>(r) *
                                          static_cast<std::size_t>(map.width);
            if (hit_low != 0)
              changed |= blend_live(gy + r, w, hit_low, gx, cover_row);
            if (hit_high != 0) {
              changed |= blend_live(gy + r, w + 1, hit_high, gx, cover_row);
            }
          }
        }
      }
    }
    // A label that changed nothing changes nothing when it comes again, as
    // long as no pixel changes in between; one that changed a pixel may
    // make others change theirs again.
    if (!changed) {
      make_quiet(marker.place);
    } else if (grid()) {
      wake_changed_cells();
    }
    return true;
  }

  // Blends the glyph's ink over the live pixels `hit` of word w in row y
  // (the ink's bits there that are live), with `cover_row` its coverage
  // row, which starts at column gx; gives whether a pixel changed.  A pixel
  // that no label can change any more drops out of the live bits.
  bool blend_live(std::int32_t y, std::int32_t w, std::uint64_t hit,
                  std::int32_t gx, const std::uint8_t* cover_row) {
    std::uint64_t& word = live[static_cast<std::size_t>(y) * stride +
                               static_cast<std::size_t>(w)];
    bool changed = false;
    while (hit != 0) {
      const int b = __builtin_ctzll(hit);
      hit &= hit - 1;
      const std::int32_t x = w * 64 + b;
      const std::size_t i = static_cast<std::size_t>(y) * canvas.width +
                            static_cast<std::size_t>(x);
      const Rgb before = canvas.surface.pixel_at(i);
      canvas.surface.blend_pixel(i, cover_row[x - gx], kTextColour);
      if (canvas.surface.pixel_at(i) != before) {
        changed = true;
        if (grid()) note_change(x, y);
      }
      if (settled(i)) {
        word &= ~(std::uint64_t{1} << b);
        block_stale[static_cast<std::size_t>(y / 8) * stride +
                    static_cast<std::size_t>(w)] = 1;
        --total_live;
      }
    }
    return changed;
  }

  // Where the grid of label boxes is kept, a changed pixel wakes only the
  // places whose label box holds it: their labels read and write nothing
  // outside it.  Cells of 32 x 32 pixels.
  static constexpr std::int32_t kCell = 32;
  std::int32_t cells_across = 0;
  std::vector<std::uint32_t> cell_start;  // cell -> its places, as CSR
  // Whether any place's label comes again.  Without, a quiet place is never
  // met again, so a changed pixel need wake nobody.
  [[nodiscard]] bool grid() const { return !cell_start.empty(); }
  std::vector<std::uint32_t> cell_places;
  std::vector<std::uint32_t> changed_cells;
  // Pixels, inclusive; x0 > x1 for none.
  struct Box {
    std::int32_t x0, y0, x1, y1;
  };
  std::vector<Box> place_box;    // place -> its label box
  std::vector<Box> cell_change;  // cell -> the box of its changed pixels

  void note_change(std::int32_t x, std::int32_t y) {
    const auto cell =
        static_cast<std::uint32_t>((y / kCell) * cells_across + x / kCell);
    Box& box = cell_change[cell];
    if (box.x0 > box.x1) {
      box = {x, y, x, y};
      changed_cells.push_back(cell);
    } else {
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x),
             std::max(box.y1, y)};
    }
  }

  void wake_changed_cells() {
    for (const std::uint32_t cell : changed_cells) {
      const Box changed = std::exchange(cell_change[cell], {1, 1, 0, 0});
      for (std::uint32_t k = cell_start[cell]; k < cell_start[cell + 1]; ++k) {
        const std::uint32_t place = cell_places[k];
        const Box& box = place_box[place];
        if (box.x1 < changed.x0 || changed.x1 < box.x0 || box.y1 < changed.y0 ||
            changed.y1 < box.y0) {
          continue;
        }
        if (quiet[place]) {
          quiet[place] = 0;
          if (!retired(place)) {
            ++noisy;
            add_noisy(place);
          }
        }
      }
    }
    changed_cells.clear();
  }

  // The cells, inclusive, that a box of pixels meets on the canvas.
  [[nodiscard]] Box cells_of(const Box& box) const {
    if (box.x0 > box.x1 || box.y0 > box.y1) return {1, 1, 0, 0};
    return {
        std::max(box.x0, 0) / kCell, std::max(box.y0, 0) / kCell,
        std::min(box.x1, static_cast<std::int32_t>(canvas.width) - 1) / kCell,
        std::min(box.y1, static_cast<std::int32_t>(canvas.rows) - 1) / kCell};
  }

  // The grid, for scenes where places come again (loops, twin ids): each
  // such place's label box in the cells it meets.  A place whose label
  // comes once is never woken, so it need not be in the grid, and a wake
  // costs the places that come again in the changed cells only.
  void build_grid(const ChartShapes& shapes) {
    const PositionMap& positions = shapes.positions();
    std::vector<std::uint8_t> labels(positions.size(), 0);  // up to 2
    for (std::size_t v = 0; v < shapes.nodes().size(); ++v) {
      std::uint8_t& count = labels[positions.place_of_node(v)];
      count = static_cast<std::uint8_t>(std::min(count + 1, 2));
    }
    std::vector<std::uint32_t> again;
    for (std::uint32_t p = 0; p < positions.size(); ++p) {
      if (labels[p] > 1 || (!last_loop.empty() && last_loop[p] > 0)) {
        again.push_back(p);
      }
    }
    if (again.empty()) return;
    cells_across =
        (static_cast<std::int32_t>(canvas.width) + kCell - 1) / kCell;
    const std::int32_t cells_down =
        (static_cast<std::int32_t>(canvas.rows) + kCell - 1) / kCell;
    const auto cells = static_cast<std::size_t>(cells_across * cells_down);
    // Each place's box, counted in the cells it meets, then laid out per
    // cell.
    place_box.assign(positions.size(), {1, 1, 0, 0});
    std::vector<std::uint32_t> count(cells + 1, 0);
    for (const std::uint32_t p : again) {
      const std::uint32_t v = positions.node_of_place(p);
      place_label(
          text,
          {positions.pixel(p), shapes.nodes().id(v), kNodeColour, p, v, {}},
          label);
      std::int32_t x0 = std::numeric_limits<std::int32_t>::max();
      std::int32_t y0 = x0;
      std::int32_t x1 = std::numeric_limits<std::int32_t>::min();
      std::int32_t y1 = x1;
      for (const PlacedGlyph& glyph : label.layout.glyphs) {
        x0 = std::min(x0, label.anchor.x + glyph.offset.x);
        y0 = std::min(y0, label.anchor.y + glyph.offset.y);
        x1 = std::max(x1,
                      label.anchor.x + glyph.offset.x + glyph.map->width - 1);
        y1 =
            std::max(y1, label.anchor.y + glyph.offset.y + glyph.map->rows - 1);
      }
      place_box[p] = {x0, y0, x1, y1};
      const Box box = cells_of(place_box[p]);
      for (std::int32_t cy = box.y0; cy <= box.y1; ++cy) {
        for (std::int32_t cx = box.x0; cx <= box.x1; ++cx) {
          ++count[static_cast<std::size_t>(cy * cells_across + cx) + 1];
        }
      }
    }
    for (std::size_t c = 0; c < cells; ++c) count[c + 1] += count[c];
    cell_start = count;
    cell_places.resize(count[cells]);
    for (const std::uint32_t p : again) {
      const Box box = cells_of(place_box[p]);
      for (std::int32_t cy = box.y0; cy <= box.y1; ++cy) {
        for (std::int32_t cx = box.x0; cx <= box.x1; ++cx) {
          cell_places[count[static_cast<std::size_t>(cy * cells_across +
                                                     cx)]++] = p;
        }
      }
    }
    cell_change.assign(cells, {1, 1, 0, 0});
  }
};

}  // namespace

void paint_fast(Chart& chart, const ChartShapes& shapes) {
  Canvas canvas(chart.surface, shapes.positions());
  OpaquePass opaque(canvas, shapes);
  shapes.walk(Direction::kBackward, opaque);
  if (!shapes.has_nodes()) return;
  LabelPass labels(canvas, chart.text, opaque.visible, shapes);
  shapes.walk(Direction::kForward, labels, ChartPart::kMarkers);
}

}  // namespace graph_loops
