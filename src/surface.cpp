#include "surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "big_memory.hpp"

namespace graph_loops {

namespace {

__extension__ typedef __int128 Wide;

// Whether s * sqrt(q) <= r, exactly.
bool scaled_root_at_most(std::int64_t s, std::uint64_t q, std::int64_t r) {
  if (s <= 0 && r >= 0) return true;
  if (s >= 0 && r < 0) return false;
  const Wide ss = Wide{s} * s * static_cast<Wide>(q);
  const Wide rr = Wide{r} * r;
  return s >= 0 ? ss <= rr : ss >= rr;
}

// round(m / sqrt(q)) with halves rounded up, for q > 0: the largest k with
// (2k - 1) * sqrt(q) <= 2m.
std::int64_t round_over_root(std::int64_t m, std::uint64_t q) {
  auto k = static_cast<std::int64_t>(std::floor(
      static_cast<double>(m) / std::sqrt(static_cast<double>(q)) + 0.5));
  while (!scaled_root_at_most(2 * k - 1, q, 2 * m)) --k;
  while (scaled_root_at_most(2 * k + 1, q, 2 * m)) ++k;
  return k;
}

// Integer division rounded up, for a positive divisor.
std::int64_t ceil_div(std::int64_t n, std::int64_t d) {
  return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}

}  // namespace

BandOutline::BandOutline(Pixel a, Pixel b, Coord width) {
  if (a == b) return;
  // One direction for both, so that a to b and b to a are the same pixels.
  if (b.y < a.y || (b.y == a.y && b.x < a.x)) std::swap(a, b);
  const std::int64_t dx = std::int64_t{b.x} - a.x;
  const std::int64_t dy = std::int64_t{b.y} - a.y;
  const auto q = static_cast<std::uint64_t>(dx * dx + dy * dy);
  // The ends moved by the normal of half the width, n = (-dy, dx) * width /
  // (2 * length), and by -n, each coordinate rounded to a whole pixel with
  // halves rounded up.
  const std::int64_t w = width;
  const std::int64_t px = round_over_root(-dy * w, 4 * q);
  const std::int64_t py = round_over_root(dx * w, 4 * q);
  const std::int64_t mx = round_over_root(dy * w, 4 * q);
  const std::int64_t my = round_over_root(-dx * w, 4 * q);
  const std::int64_t xs[4] = {a.x + px, b.x + px, b.x + mx, a.x + mx};
  const std::int64_t ys[4] = {a.y + py, b.y + py, b.y + my, a.y + my};
  for (int e = 0; e < 4; ++e) {
    const int f = (e + 1) & 3;
    if (ys[e] == ys[f]) continue;
    edges_[edge_count_++] = ys[e] < ys[f] ? Edge{xs[e], ys[e], xs[f], ys[f]}
                                          : Edge{xs[f], ys[f], xs[e], ys[e]};
  }
  // Within +-2^20 and half a width of the ends, so in a coordinate.
  top_ = static_cast<Coord>(*std::min_element(ys, ys + 4));
  bottom_ = static_cast<Coord>(*std::max_element(ys, ys + 4));
}

void BandOutline::Crossing::start(const Edge& edge, std::int64_t y) {
  // The row's centre y + 1/2 never meets a corner, since corners are whole.
  // The centre x + 1/2 lies at or right of the crossing
  // x0 + (y + 1/2 - y0) (x1 - x0) / (y1 - y0) when, times 2 (y1 - y0),
  //   (2x + 1)(y1 - y0) >= 2 x0 (y1 - y0) + (2y + 1 - 2 y0)(x1 - x0),
  // so the first such x is ceil(n / d) with d = 2 (y1 - y0) and
  // n = 2 x0 (y1 - y0) + (2y + 1 - 2 y0)(x1 - x0) - (y1 - y0).
  const std::int64_t h = edge.y1 - edge.y0;
  d = 2 * h;
  const std::int64_t n =
      2 * edge.x0 * h + (2 * y + 1 - 2 * edge.y0) * (edge.x1 - edge.x0) - h;
  first = ceil_div(n, d);
  rest = first * d - n;
  // Each row adds 2 (x1 - x0) to n: step_whole * d + step_rest.
  const std::int64_t step = 2 * (edge.x1 - edge.x0);
  step_whole = step >= 0 ? step / d : -ceil_div(-step, d);
  step_rest = step - step_whole * d;
}

void band_spans(Pixel a, Pixel b, Coord width, std::vector<Span>& out) {
  const BandOutline band(a, b, width);
  band.rows(band.top(), band.bottom(), [&](Coord y, Coord x0, Coord x1) {
    out.push_back({y, x0, x1});
    return true;
  });
}

std::int64_t floor_sqrt(std::int64_t n) {
  // The double's root is within one of the true one for the n met here;
  // the steps make it exact.
  auto h = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
  while (h * h > n) --h;
  while ((h + 1) * (h + 1) <= n) ++h;
  return h;
}

void disc_spans(Pixel centre, Coord radius, std::vector<Span>& out) {
  if (radius < 0) return;
  const std::int64_t r2 = std::int64_t{radius} * radius;
  for (Coord dy = -radius; dy <= radius; ++dy) {
    // No more than the radius.
    const auto half =
        static_cast<Coord>(floor_sqrt(r2 - std::int64_t{dy} * dy));
    out.push_back({centre.y + dy, centre.x - half, centre.x + half + 1});
  }
}

void PixelRelease::operator()(std::uint8_t* pixels) const {
  big_memory::unmap(pixels, bytes);
}

std::expected<Surface, DrawError> Surface::create(Coord width, Coord height) {
  const std::size_t bytes = buffer_index(width) * buffer_index(height) * 3;
  // Fresh zero pages, written first by the background fill, as big blocks
  // get them (big_memory.hpp).
  const std::size_t mapped = bytes == 0 ? 1 : bytes;
  void* memory = nullptr;
  try {
    memory = big_memory::map(mapped);
  } catch (const std::bad_alloc&) {
    memory = nullptr;
  }
  std::unique_ptr<std::uint8_t[], PixelRelease> pixels(
      static_cast<std::uint8_t*>(memory), PixelRelease{mapped});
  if (!pixels) {
    return std::unexpected(DrawError{"out of memory: a picture of " +
                                     std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels"});
  }
  return Surface(width, height, std::move(pixels));
}

Surface::Surface(Coord width, Coord height,
                 std::unique_ptr<std::uint8_t[], PixelRelease> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

void Surface::fill_rect(Coord x0, Coord y0, Coord x1, Coord y1, Rgb colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, width_);
  y1 = std::min(y1, height_);
  if (x0 >= x1 || y0 >= y1) return;
  std::uint8_t* first = pixel(x0, y0);
  for (Coord x = x0; x < x1; ++x) {
    first[(x - x0) * 3] = colour.r;
    first[(x - x0) * 3 + 1] = colour.g;
    first[(x - x0) * 3 + 2] = colour.b;
  }
  const std::size_t run = buffer_index(x1 - x0) * 3;
  for (Coord y = y0 + 1; y < y1; ++y) {
    std::copy_n(first, run, pixel(x0, y));
  }
}

void Surface::fill_spans(std::span<const Span> spans, Rgb colour) {
  for (const Span& s : spans) {
    if (s.y < 0 || s.y >= height_) continue;
    const Coord x0 = std::max(s.x_begin, 0);
    const Coord x1 = std::min(s.x_end, width_);
    std::uint8_t* p = x0 < x1 ? pixel(x0, s.y) : nullptr;
    for (Coord x = x0; x < x1; ++x, p += 3) {
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

void Surface::fill_line(Pixel a, Pixel b, Coord width, Rgb colour) {
  scratch_.clear();
  band_spans(a, b, width, scratch_);
  fill_spans(scratch_, colour);
}

void Surface::fill_disc(Pixel centre, Coord radius, Rgb colour) {
  scratch_.clear();
  disc_spans(centre, radius, scratch_);
  fill_spans(scratch_, colour);
}

void Surface::blend_coverage(const CoverageMap& map, Pixel at, Rgb colour) {
  for (Coord row = 0; row < map.rows; ++row) {
    const Coord y = at.y + row;
    if (y < 0 || y >= height_) continue;
    const std::uint8_t* cover =
        map.coverage.data() + buffer_index(0, row, map.width);
    for (Coord col = 0; col < map.width; ++col) {
      const Coord x = at.x + col;
      const std::uint8_t a = cover[buffer_index(col)];
      if (a == 0 || x < 0 || x >= width_) continue;
      std::uint8_t* p = pixel(x, y);
      p[0] = blend_channel(p[0], colour.r, a);
      p[1] = blend_channel(p[1], colour.g, a);
      p[2] = blend_channel(p[2], colour.b, a);
    }
  }
}

}  // namespace graph_loops
