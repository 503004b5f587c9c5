#include "surface.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>

#include <cstdlib>

namespace graph_loops {

void line_spans(Pixel a, Pixel b, std::uint32_t width, std::vector<Span>& out) {
  if (a == b) return;
  // One direction for both, so that a to b and b to a are the same pixels.
  if (b.y < a.y || (b.y == a.y && b.x < a.x)) std::swap(a, b);
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  const double half = width / 2.0;
  const double length = std::hypot(dx, dy);
  const double nx = -dy / length * half;
  const double ny = dx / length * half;
  const auto corner = [](double v) { return std::lround(v); };
  const long xs[4] = {corner(a.x + nx), corner(b.x + nx), corner(b.x - nx),
                      corner(a.x - nx)};
  const long ys[4] = {corner(a.y + ny), corner(b.y + ny), corner(b.y - ny),
                      corner(a.y - ny)};
  // Each edge as x = x0 + (y - y0) * run, over the rows whose centres it
  // spans; horizontal edges span none.
  struct Edge {
    double y0, y1, x0, run;
  } edges[4];
  int edge_count = 0;
  for (int e = 0; e < 4; ++e) {
    const int f = (e + 1) & 3;
    if (ys[e] == ys[f]) continue;
    const double y0 = static_cast<double>(ys[e]);
    const double y1 = static_cast<double>(ys[f]);
    const double x0 = static_cast<double>(xs[e]);
    const double x1 = static_cast<double>(xs[f]);
    // Stored from its upper end, so that both directions give one band.
    edges[edge_count++] = y0 < y1 ? Edge{y0, y1, x0, (x1 - x0) / (y1 - y0)}
                                  : Edge{y1, y0, x1, (x0 - x1) / (y0 - y1)};
  }
  // Between two consecutive corner rows the same edges are crossed; the
  // usual band has two of them there, a rounded outline may have four.
  long levels[4] = {ys[0], ys[1], ys[2], ys[3]};
  std::sort(levels, levels + 4);
  for (int level = 0; level < 3; ++level) {
    const long y_begin = levels[level];
    const long y_end = levels[level + 1];
    if (y_begin == y_end) continue;
    const Edge* active[4];
    int count = 0;
    for (int e = 0; e < edge_count; ++e) {
      if (edges[e].y0 <= static_cast<double>(y_begin) &&
          edges[e].y1 >= static_cast<double>(y_end)) {
        active[count++] = &edges[e];
      }
    }
    for (long y = y_begin; y < y_end; ++y) {
      // Rows are sampled at pixel centres, which never meet a corner.
      const double yc = static_cast<double>(y) + 0.5;
      double cross[4];
      for (int e = 0; e < count; ++e) {
        cross[e] = active[e]->x0 + (yc - active[e]->y0) * active[e]->run;
      }
      for (int i = 1; i < count; ++i) {
        for (int j = i; j > 0 && cross[j] < cross[j - 1]; --j) {
          std::swap(cross[j], cross[j - 1]);
        }
      }
      for (int c = 0; c + 1 < count; c += 2) {
        // Pixels whose centre x + 0.5 lies in [cross[c], cross[c + 1]).
        const auto x_begin =
            static_cast<std::int32_t>(std::ceil(cross[c] - 0.5));
        const auto x_end =
            static_cast<std::int32_t>(std::ceil(cross[c + 1] - 0.5));
        if (x_begin < x_end) {
          out.push_back({static_cast<std::int32_t>(y), x_begin, x_end});
        }
      }
    }
  }
}

void disc_spans(Pixel centre, std::int32_t radius, std::vector<Span>& out) {
  if (radius < 0) return;
  const std::int64_t r2 = std::int64_t{radius} * radius;
  std::int64_t half = 0;
  for (std::int64_t dy = -radius; dy <= radius; ++dy) {
    const std::int64_t room = r2 - dy * dy;
    half = static_cast<std::int64_t>(std::sqrt(static_cast<double>(room)));
    while (half * half > room) --half;
    while ((half + 1) * (half + 1) <= room) ++half;
    out.push_back({static_cast<std::int32_t>(centre.y + dy),
                   static_cast<std::int32_t>(centre.x - half),
                   static_cast<std::int32_t>(centre.x + half + 1)});
  }
}

void PixelRelease::operator()(std::uint8_t* pixels) const {
  ::munmap(pixels, bytes);
}

std::expected<Surface, DrawError> Surface::create(std::uint32_t width,
                                                  std::uint32_t height,
                                                  std::string target) {
  const std::size_t bytes = std::size_t{width} * height * 3;
  // Fresh zero pages, written first by the background fill; huge pages
  // where the system offers them, since faulting in 4 KiB pages costs more
  // than filling them.
  const std::size_t mapped = bytes == 0 ? 1 : bytes;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory != MAP_FAILED) (void)::madvise(memory, mapped, MADV_HUGEPAGE);
  std::unique_ptr<std::uint8_t[], PixelRelease> pixels(
      memory == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(memory),
      PixelRelease{mapped});
  if (!pixels) {
    return std::unexpected(DrawError{"cannot allocate a picture of " +
                                     std::to_string(width) + " x " +
                                     std::to_string(height) + " pixels"});
  }
  return Surface(width, height, std::move(target), std::move(pixels));
}

Surface::Surface(std::uint32_t width, std::uint32_t height, std::string target,
                 std::unique_ptr<std::uint8_t[], PixelRelease> pixels)
    : width_(width),
      height_(height),
      target_(std::move(target)),
      pixels_(std::move(pixels)) {}

Surface::Surface(Surface&& other) noexcept
    : width_(other.width_),
      height_(other.height_),
      target_(std::move(other.target_)),
      pixels_(std::move(other.pixels_)),
      saved_(other.saved_),
      scratch_(std::move(other.scratch_)) {
  other.saved_ = true;  // the moved-from shell has nothing to save
}

Surface::~Surface() {
  // The outcome of this last save is not wanted, whatever it is.
  if (!saved_ && pixels_) {
    try {
      (void)save();
    } catch (...) {
    }
  }
}

void Surface::fill_rect(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                        std::int32_t y1, Rgb colour) {
  saved_ = false;
  const auto w = static_cast<std::int32_t>(width_);
  const auto h = static_cast<std::int32_t>(height_);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, w);
  y1 = std::min(y1, h);
  if (x0 >= x1 || y0 >= y1) return;
  std::uint8_t* first = pixel(x0, y0);
  for (std::int32_t x = x0; x < x1; ++x) {
    first[(x - x0) * 3] = colour.r;
    first[(x - x0) * 3 + 1] = colour.g;
    first[(x - x0) * 3 + 2] = colour.b;
  }
  const std::size_t run = static_cast<std::size_t>(x1 - x0) * 3;
  for (std::int32_t y = y0 + 1; y < y1; ++y) {
    std::copy_n(first, run, pixel(x0, y));
  }
}

void Surface::fill_spans(std::span<const Span> spans, Rgb colour) {
  saved_ = false;
  const auto w = static_cast<std::int32_t>(width_);
  const auto h = static_cast<std::int32_t>(height_);
  for (const Span& s : spans) {
    if (s.y < 0 || s.y >= h) continue;
    const std::int32_t x0 = std::max(s.x_begin, 0);
    const std::int32_t x1 = std::min(s.x_end, w);
    std::uint8_t* p = x0 < x1 ? pixel(x0, s.y) : nullptr;
    for (std::int32_t x = x0; x < x1; ++x, p += 3) {
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

void Surface::fill_line(Pixel a, Pixel b, std::uint32_t width, Rgb colour) {
  scratch_.clear();
  line_spans(a, b, width, scratch_);
  fill_spans(scratch_, colour);
}

void Surface::fill_disc(Pixel centre, std::int32_t radius, Rgb colour) {
  scratch_.clear();
  disc_spans(centre, radius, scratch_);
  fill_spans(scratch_, colour);
}

void Surface::blend_coverage(const CoverageMap& map, Pixel at, Rgb colour) {
  saved_ = false;
  const auto w = static_cast<std::int32_t>(width_);
  const auto h = static_cast<std::int32_t>(height_);
  for (std::int32_t row = 0; row < map.rows; ++row) {
    const std::int32_t y = at.y + row;
    if (y < 0 || y >= h) continue;
    const std::uint8_t* cover =
        map.coverage.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(map.width);
    for (std::int32_t col = 0; col < map.width; ++col) {
      const std::int32_t x = at.x + col;
      const std::uint8_t a = cover[col];
      if (a == 0 || x < 0 || x >= w) continue;
      std::uint8_t* p = pixel(x, y);
      p[0] = blend_channel(p[0], colour.r, a);
      p[1] = blend_channel(p[1], colour.g, a);
      p[2] = blend_channel(p[2], colour.b, a);
    }
  }
}

std::expected<void, DrawError> Surface::save() {
  auto written = write_rgb_png(target_, width_, height_, pixels_.get());
  if (!written) return std::unexpected(DrawError{std::move(written.error())});
  saved_ = true;
  return {};
}

}  // namespace graph_loops
