// The drawing surface: an 8-bit RGB pixel buffer with the few opaque shapes
// the picture is made of and glyph blending.  It does no file I/O; saving
// is the picture's explicit step (png_encoder.hpp, replace_file.hpp).
//
// Coordinates are pixels: x to the right, y downwards, (0, 0) the top-left
// pixel.  Shapes are filled without edge smoothing, so each one sets an exact
// pixel set to one colour; pixels outside the surface are dropped.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace graph_loops {

// What failed in drawing the picture: the description that the stop
// message shows, e.g. "cannot write graph.png: Is a directory".
struct DrawError {
  std::string description;

  friend bool operator==(const DrawError&, const DrawError&) = default;
};

// A pixel coordinate, width or row count, or a 64-pixel word's number in a
// row: one signed type for all of them, so that they mix without casts and
// a step left of 0 stays visible.
using Coord = std::int32_t;

// The index in a buffer of the element `i` (a coordinate, a row or a word's
// number), which must not be negative: where a coordinate becomes an index.
// The promise that it is not negative also lets the compiler divide and
// widen it as an unsigned value.
[[nodiscard]] constexpr std::size_t buffer_index(Coord i) {
  assert(i >= 0);
  if (i < 0) __builtin_unreachable();
  return static_cast<std::size_t>(i);
}

// The index of element x of row y in a buffer of `stride` elements a row.
[[nodiscard]] constexpr std::size_t buffer_index(Coord x, Coord y,
                                                 Coord stride) {
  return buffer_index(y) * buffer_index(stride) + buffer_index(x);
}

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Pixel {
  Coord x = 0;
  Coord y = 0;

  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// The pixel rows [y0, y1): a painter's window, or the bands of rows that
// a closer look at a shape needs.
struct RowRange {
  Coord y0 = 0;
  Coord y1 = 0;
};

// One row's run of pixels [x_begin, x_end) on row y.
struct Span {
  Coord y = 0;
  Coord x_begin = 0;
  Coord x_end = 0;
};

// The pixels of a straight band `width` pixels wide centred on the segment
// from `a` to `b` with flat ends: its four corners are the ends moved half the
// width either way along the normal, each part rounded to a whole pixel
// (halves up), and a pixel belongs to it when its centre lies inside that
// outline (even-odd; a centre on an edge belongs to the pixels right of it).
// Decided in exact integer arithmetic, so a to b and b to a give the same
// pixels.  Empty when a == b.  Spans come in ascending rows, unclipped.
// Coordinates lie within +-2^20.
void band_spans(Pixel a, Pixel b, Coord width, std::vector<Span>& out);

// How far from the segment the centres of a band's pixels can lie: half its
// width, one pixel for the rounding of its corners and one for the half
// pixel to a centre.
[[nodiscard]] constexpr Coord band_reach(Coord width) { return width / 2 + 2; }

// The largest h with h * h <= n, for n >= 0: the half width of a disc's
// row, exact in integers.
[[nodiscard]] std::int64_t floor_sqrt(std::int64_t n);

// The same band walked row by row: its outline is found once, and each row's
// crossings follow from the row before by additions, so a painter can look
// at a few rows of a long band, or stop at the first row it needs.
class BandOutline {
 public:
  BandOutline(Pixel a, Pixel b, Coord width);

  // The band's pixels lie in rows [top(), bottom()).
  [[nodiscard]] Coord top() const { return top_; }
  [[nodiscard]] Coord bottom() const { return bottom_; }

  // Calls run(y, x_begin, x_end) for each run of the band on the rows
  // [y0, y1) that it reaches, in ascending rows; stops and gives false as
  // soon as run gives false.
  template <class Run>
  bool rows(Coord y0, Coord y1, Run run) const;

 private:
  // An edge that is not horizontal, from its upper end (y0 < y1).
  struct Edge {
    std::int64_t x0, y0, x1, y1;
  };
  // Where an edge crosses the rows: `first` is the first pixel whose centre
  // lies at or right of the crossing, ceil(n / d) for the numerator
  // n = first * d - rest, kept from row to row by adding `step`.
  struct Crossing {
    std::int64_t first, rest, d, step_whole, step_rest;
    void start(const Edge& edge, std::int64_t y);
    void next() {
      first += step_whole;
      rest -= step_rest;
      if (rest < 0) {
        ++first;
        rest += d;
      }
    }
  };

  Edge edges_[4];
  int edge_count_ = 0;
  Coord top_ = 0;
  Coord bottom_ = 0;
};

template <class Run>
bool BandOutline::rows(Coord y0, Coord y1, Run run) const {
  y0 = std::max(y0, top_);
  y1 = std::min(y1, bottom_);
  if (y0 >= y1) return true;
  // The edges in order of their upper ends; each is crossed by the rows
  // [edge.y0, edge.y1) (the rows whose centres lie between its ends).
  Crossing crossing[4];
  bool started[4] = {false, false, false, false};
  for (Coord y = y0; y < y1; ++y) {
    // A pixel belongs to the band when an odd number of edges cross its row
    // at or left of its centre: with the crossings sorted, the pixels from
    // the first to the second, and from the third to the fourth.
    std::int64_t first[4];
    int count = 0;
    for (int e = 0; e < edge_count_; ++e) {
      const Edge& edge = edges_[e];
      if (y < edge.y0 || y >= edge.y1) continue;
      if (started[e]) {
        crossing[e].next();
      } else {
        crossing[e].start(edge, y);
        started[e] = true;
      }
      std::int64_t x = crossing[e].first;
      int j = count++;
      for (; j > 0 && first[j - 1] > x; --j) first[j] = first[j - 1];
      first[j] = x;
    }
    for (int c = 0; c + 1 < count; c += 2) {
      if (first[c] < first[c + 1] && !run(y, static_cast<Coord>(first[c]),
                                          static_cast<Coord>(first[c + 1]))) {
        return false;
      }
    }
  }
  return true;
}

// The pixels within `radius` of `centre` ((x-cx)^2 + (y-cy)^2 <= r^2), as one
// span per row from the top, unclipped.
void disc_spans(Pixel centre, Coord radius, std::vector<Span>& out);

// 8-bit coverage of a rendered glyph, rows from the top.
struct CoverageMap {
  Coord width = 0;
  Coord rows = 0;
  std::vector<std::uint8_t> coverage;  // width * rows
};

// `colour` over `under` with opacity coverage / 255, rounded to nearest.
[[nodiscard]] inline std::uint8_t blend_channel(std::uint8_t under,
                                                std::uint8_t colour,
                                                std::uint8_t coverage) {
  const unsigned mixed = under * (255u - coverage) + colour * coverage + 127u;
  return static_cast<std::uint8_t>(mixed / 255u);
}

// Returns pixel memory to the system.
struct PixelRelease {
  std::size_t bytes = 0;
  void operator()(std::uint8_t* pixels) const;
};

class Surface {
 public:
  // A black surface of width x height (neither negative).  Fails with "out
  // of memory: a picture of W x H pixels" when the pixel memory cannot be
  // had.
  [[nodiscard]] static std::expected<Surface, DrawError> create(Coord width,
                                                                Coord height);

  Surface(Surface&& other) noexcept = default;
  Surface& operator=(Surface&&) = delete;

  [[nodiscard]] Coord width() const { return width_; }
  [[nodiscard]] Coord height() const { return height_; }

  // Fills [x0, x1) x [y0, y1).
  void fill_rect(Coord x0, Coord y0, Coord x1, Coord y1, Rgb colour);
  void fill_spans(std::span<const Span> spans, Rgb colour);
  void fill_line(Pixel a, Pixel b, Coord width, Rgb colour);
  void fill_disc(Pixel centre, Coord radius, Rgb colour);
  // Blends `colour` with the map's coverage, its top-left at `at`.
  void blend_coverage(const CoverageMap& map, Pixel at, Rgb colour);

  // The "only where not yet decided" forms, for painters that keep their
  // own account of which pixels are final.  Pixels are numbered row by row
  // (y * width + x) and must lie on the surface.
  //
  // Fills, in row y, the pixels 64 * word + i for each bit i set in `mask`.
  void fill_masked(Coord y, Coord word, std::uint64_t mask, Rgb colour) {
    std::uint8_t* row = pixels_.get() + buffer_index(0, y, width_) * 3;
    while (mask != 0) {
      const Coord x = word * 64 + __builtin_ctzll(mask);
      mask &= mask - 1;
      std::uint8_t* p = row + buffer_index(x) * 3;
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
  // Blends `colour` over the pixels 64 * word + i of row y for each bit i
  // set in `mask`, pixel x with opacity coverage[x - coverage_x] / 255.
  // Gives the pixels whose colour changed, and those that have `colour`
  // afterwards.
  struct MaskedBlend {
    std::uint64_t changed = 0;
    std::uint64_t reached = 0;
  };
  MaskedBlend blend_masked(Coord y, Coord word, std::uint64_t mask,
                           const std::uint8_t* coverage, Coord coverage_x,
                           Rgb colour) {
    MaskedBlend result;
    std::uint8_t* row = pixels_.get() + buffer_index(0, y, width_) * 3;
    while (mask != 0) {
      const int bit = __builtin_ctzll(mask);
      mask &= mask - 1;
      const Coord x = word * 64 + bit;
      std::uint8_t* p = row + buffer_index(x) * 3;
      const std::uint8_t cover = coverage[x - coverage_x];
      const std::uint8_t r = blend_channel(p[0], colour.r, cover);
      const std::uint8_t g = blend_channel(p[1], colour.g, cover);
      const std::uint8_t b = blend_channel(p[2], colour.b, cover);
      const std::uint64_t at = std::uint64_t{1} << bit;
      if (r != p[0] || g != p[1] || b != p[2]) {
        result.changed |= at;
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
      if (r == colour.r && g == colour.g && b == colour.b) result.reached |= at;
    }
    return result;
  }

  // The pixels: rows of 3 * width bytes (red, green, blue) from the top.
  [[nodiscard]] const std::uint8_t* data() const { return pixels_.get(); }

 private:
  Surface(Coord width, Coord height,
          std::unique_ptr<std::uint8_t[], PixelRelease> pixels);
  std::uint8_t* pixel(Coord x, Coord y) {
    return pixels_.get() + buffer_index(x, y, width_) * 3;
  }

  Coord width_;
  Coord height_;
  std::unique_ptr<std::uint8_t[], PixelRelease> pixels_;
  std::vector<Span> scratch_;
};

}  // namespace graph_loops
