#include "fast_decided_map.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace graph_loops {

namespace {

// The column of x rounded down, for x left of the surface too, where a
// plain conversion would round up.  Shifting by kLeftRoom first makes the
// conversion round down for every x > -kLeftRoom: the columns asked for lie
// within a line's reach (a few pixels) of points on the surface, far
// inside that.
constexpr Coord kLeftRoom = 4096;
[[nodiscard]] Coord column_at_or_left(double x) {
  return static_cast<Coord>(x + kLeftRoom) - kLeftRoom;
}

}  // namespace

DecidedMap::DecidedMap(Coord width, Coord rows)
    : width_(width),
      rows_(rows),
      words_((width + 63) / 64),
      bits_(buffer_index(0, rows, words_), 0),
      lo_(buffer_index((rows + kBand - 1) / kBand), 0),
      hi_(lo_.size(), 0),
      group_lo_((lo_.size() + kGroup - 1) / kGroup, 0),
      group_hi_(group_lo_.size(), 0) {}

// Whether the columns [x0, x1) of the band's rows are all decided or off
// the surface.
bool DecidedMap::band_decided(Coord band, Coord x0, Coord x1) {
  const std::size_t b = buffer_index(band);
  if (known(x0, x1, lo_[b], hi_[b])) return true;
  // The band's run through column x0, from the bits of all its rows.
  const Coord y0 = band * kBand;
  const Coord y1 = std::min(y0 + kBand, rows_);
  auto all_rows = [&](Coord w) {
    std::uint64_t bits = ~std::uint64_t{0};
    for (Coord y = y0; y < y1; ++y) bits &= bits_[buffer_index(w, y, words_)];
    return bits;
  };
  Coord w = x0 / 64;
  const std::uint64_t at = all_rows(w);
  if ((at >> (x0 % 64) & 1) == 0) return false;
  // The first column from x0 on that is not decided throughout (the
  // columns past the surface never are).
  std::uint64_t gaps = ~at & (~std::uint64_t{0} << (x0 % 64));
  while (gaps == 0 && w + 1 < words_) gaps = ~all_rows(++w);
  const Coord hi =
      gaps == 0 ? width_ : std::min(width_, w * 64 + __builtin_ctzll(gaps));
  // The last one before x0.
  w = x0 / 64;
  gaps = ~at & ((std::uint64_t{1} << (x0 % 64)) - 1);
  while (gaps == 0 && w > 0) gaps = ~all_rows(--w);
  const Coord lo = gaps == 0 ? 0 : w * 64 + 64 - __builtin_clzll(gaps);
  lo_[b] = lo;
  hi_[b] = hi;
  return x1 <= hi;
}

// The same for the columns [x0, x1) of all rows of a group of kGroup
// bands, whose run is what its bands' runs have in common.
bool DecidedMap::group_decided(Coord group, Coord x0, Coord x1) {
  const std::size_t g = buffer_index(group);
  if (known(x0, x1, group_lo_[g], group_hi_[g])) return true;
  Coord lo = 0;
  Coord hi = width_;
  for (Coord band = group * kGroup;
       band < std::min((group + 1) * kGroup, bands()); ++band) {
    if (!band_decided(band, x0, x1)) return false;
    lo = std::max(lo, lo_[buffer_index(band)]);
    hi = std::min(hi, hi_[buffer_index(band)]);
  }
  group_lo_[g] = lo;
  group_hi_[g] = hi;
  return true;
}
// Clips the columns [x0, x1) to the surface; whether they are none or lie
// in the run [lo, hi).
bool DecidedMap::known(Coord& x0, Coord& x1, Coord lo, Coord hi) const {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_);
  return x0 >= x1 || (x0 >= lo && x1 <= hi);
}

// Whether every pixel within `reach` of the segment from a to b, but for
// its first and last `known` pixels of length, is decided, as far as the
// runs of decided columns tell, a band of rows at a time; the bands they
// do not answer for are given in `open`, so that a closer look at the
// shape need only see those rows.
bool DecidedMap::hides_line(Pixel a, Pixel b, Coord reach, double known,
                            std::vector<RowRange>& open) {
  open.clear();
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length <= 2 * known) return true;
  // The part of the segment that the ends do not answer for, from p to q
  // with p above q.
  double px = a.x + dx / length * known;
  double py = a.y + dy / length * known;
  double qx = b.x - dx / length * known;
  double qy = b.y - dy / length * known;
  if (qy < py) {
    std::swap(px, qx);
    std::swap(py, qy);
  }
  const bool level = qy - py < 1e-9;
  const double slope = level ? 0 : (qx - px) / (qy - py);
  // One pixel more either way for rounding.  (The points lie on the
  // surface, so truncation rounds down.)
  const double margin = reach + 1;
  constexpr Coord size = kBand;
  const Coord first =
      std::max(0, static_cast<Coord>(std::max(0.0, py - margin)) / size);
  const Coord last =
      std::min(bands() - 1, static_cast<Coord>(qy + margin) / size);
  // The columns that pixels of the rows [y0, y1] within reach of the
  // part can lie in: within reach of its points whose y lies within reach
  // of those rows.
  auto columns = [&](Coord y0, Coord y1) {
    double x0 = px;
    double x1 = qx;
    if (!level) {
      const double lo = std::max(py, static_cast<double>(y0) - margin);
      const double hi = std::min(qy, static_cast<double>(y1) + margin);
      x0 = px + (lo - py) * slope;
      x1 = px + (hi - py) * slope;
    }
    if (x1 < x0) std::swap(x0, x1);
    return std::pair{column_at_or_left(x0 - margin),
                     static_cast<Coord>(x1 + margin) + 1};
  };
  constexpr Coord group_size = kGroup;
  for (Coord group = first / group_size; group <= last / group_size; ++group) {
    const Coord b0 = std::max(first, group * group_size);
    const Coord b1 = std::min(last, group * group_size + group_size - 1);
    const auto [gx0, gx1] = columns(b0 * size, b1 * size + size - 1);
    if (group_decided(group, gx0, gx1)) continue;
    for (Coord band = b0; band <= b1; ++band) {
      const auto [x0, x1] = columns(band * size, band * size + size - 1);
      if (band_decided(band, x0, x1)) continue;
      const RowRange seen{band * size, band * size + size};
      if (!open.empty() && open.back().y1 == seen.y0) {
        open.back().y1 = seen.y1;
      } else {
        open.push_back(seen);
      }
    }
  }
  return open.empty();
}

// Whether every pixel of the band on the rows [y0, y1) is decided or off
// the canvas.
bool DecidedMap::rows_decided(const BandOutline& band, Coord y0,
                              Coord y1) const {
  return band.rows(
      std::max(y0, 0), std::min(y1, rows_), [&](Coord y, Coord x0, Coord x1) {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width_);
        if (x0 >= x1) return true;
        const std::uint64_t* row = bits_.data() + buffer_index(0, y, words_);
        const Coord w0 = x0 / 64;
        const Coord w1 = (x1 - 1) / 64;
        // The run's bits in its first and last words (the same word for
        // most runs), and whole words between.
        const std::uint64_t head = ~std::uint64_t{0} << (x0 % 64);
        const std::uint64_t tail = ~std::uint64_t{0} >> (63 - (x1 - 1) % 64);
        if (w0 == w1) return (head & tail & ~row[w0]) == 0;
        if ((head & ~row[w0]) != 0 || (tail & ~row[w1]) != 0) return false;
        for (Coord w = w0 + 1; w < w1; ++w) {
          if (row[w] != ~std::uint64_t{0}) return false;
        }
        return true;
      });
}

}  // namespace graph_loops
