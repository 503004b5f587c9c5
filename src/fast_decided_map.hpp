// The decided map of a back-to-front painter: which pixels of the chart's
// rows some later opaque shape has taken for good, and runs of columns
// decided through whole bands of rows, which answer for a line's pixels a
// band at a time instead of pixel by pixel.
//
// Coordinates are pixels of the surface (x right, y down).  Pixels are kept
// a bit each, 64 to a word, rows of words() words.
#pragma once

#include <cstdint>
#include <vector>

#include "big_memory.hpp"
#include "surface.hpp"

namespace graph_loops {

// Invariants:
//  1. A decided pixel stays decided: add() is the only writer and only sets
//     bits.
//  2. For every band of kBand rows, its run [lo, hi) holds columns decided
//     in every row of the band; for every group of kGroup bands, its run
//     holds columns decided in every row of the group.  By 1, a run once
//     true stays true, so runs are only ever widened, from the bits.
//  3. Columns off the surface count as decided; columns past width() are
//     never in a run.
class DecidedMap {
 public:
  // Rows a band, and bands a group.  Whole runs into a file, base 8 and 8,
  // medians of 9 alternated runs each on the shared machine (noisy):
  // kBand 4 gave complete-600 1.01, labels-20k-long-loops 0.88, bigfile
  // 1.01 of the base; kBand 16 1.08, 1.01, 0.96; kGroup 4 1.01, 1.05,
  // 1.01; kGroup 16 0.98, 1.14, 0.97.  No other size is ahead on all three
  // beyond that noise, so 8 and 8 stay.
  static constexpr Coord kBand = 8;
  static constexpr Coord kGroup = 8;

  DecidedMap(Coord width, Coord rows);

  [[nodiscard]] Coord width() const { return width_; }
  [[nodiscard]] Coord rows() const { return rows_; }
  [[nodiscard]] Coord words() const { return words_; }

  // The bits of row y.
  [[nodiscard]] const std::uint64_t* row(Coord y) const {
    return bits_.data() + buffer_index(0, y, words_);
  }
  // Decides the pixels `bits` of word w of row y; gives those that were not
  // decided before.
  std::uint64_t add(Coord y, Coord w, std::uint64_t bits) {
    std::uint64_t& word = bits_[buffer_index(w, y, words_)];
    const std::uint64_t fresh = bits & ~word;
    word |= fresh;
    return fresh;
  }

  // Whether every pixel whose centre lies within `reach` of the segment from
  // a to b, but for its first and last `known` pixels of length, is
  // decided, as far as the runs tell, a band of rows at a time.  The bands
  // they do not answer for are given in `open` (ascending, merged), so that
  // a closer look need only see those rows; true only when `open` is empty.
  // A segment no longer than 2 * known is answered for by its ends alone.
  // The caller vouches for the pixels within `known` of either end.
  [[nodiscard]] bool hides_line(Pixel a, Pixel b, Coord reach, double known,
                                std::vector<RowRange>& open);

  // Whether every pixel of the band on the rows [y0, y1) is decided or off
  // the map.
  [[nodiscard]] bool rows_decided(const BandOutline& band, Coord y0,
                                  Coord y1) const;

 private:
  [[nodiscard]] Coord bands() const { return static_cast<Coord>(lo_.size()); }
  // Whether the columns [x0, x1) of the band's (the group's) rows are all
  // decided or off the surface; widens its run from the bits as it looks.
  bool band_decided(Coord band, Coord x0, Coord x1);
  bool group_decided(Coord group, Coord x0, Coord x1);
  // Clips the columns [x0, x1) to the surface; whether they are none or lie
  // in the run [lo, hi).
  bool known(Coord& x0, Coord& x1, Coord lo, Coord hi) const;

  Coord width_;
  Coord rows_;
  Coord words_;
  BigVector<std::uint64_t> bits_;
  std::vector<Coord> lo_;  // per band: its run [lo, hi)
  std::vector<Coord> hi_;
  std::vector<Coord> group_lo_;  // per group of bands: its run
  std::vector<Coord> group_hi_;
};

}  // namespace graph_loops
