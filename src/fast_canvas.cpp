#include "fast_canvas.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace graph_loops {

Canvas::Canvas(Surface& s, const PositionMap& positions, RowRange rows_wanted)
    : surface_(s),
      width_(s.width()),
      rows_(covered_rows(s)),
      words_((width_ + 63) / 64),
      window_{std::clamp(rows_wanted.y0, 0, rows_),
              std::clamp(rows_wanted.y1, 0, rows_)},
      decided_(width_, rows_),
      centre_(to_pixel({kCircleCentreX, kCircleCentreY})),
      line_region_(buffer_index(0, rows_, words_), 0),
      disc_region_(buffer_index(0, rows_, words_), 0) {
  disc_spans({0, 0}, kMarkerRadius, unit_disc_);
  for (const Span& span : unit_disc_) {
    disc_top_ = std::min(disc_top_, span.y);
    disc_bottom_ = std::max(disc_bottom_, span.y);
  }
  add_disc_region(positions);
  add_line_region(positions.farthest2());
  decide_unreached();
}

void Canvas::add_disc_region(const PositionMap& positions) {
  std::vector<Span> spans;
  Pixel last{-1, -1};
  // Places next to each other on the circle often share a pixel: a disc
  // is added once for such a run (adding one twice changes nothing).  A
  // disc wholly outside the window adds nothing.
  const auto add = [&](Pixel q) {
    if (q == last || outside_window(q.y + disc_top_, q.y + disc_bottom_)) {
      return;
    }
    last = q;
    disc_at(q, spans);
    each_word(spans, [&](Coord y, Coord w, std::uint64_t bits) {
      disc_region_[buffer_index(w, y, words_)] |= bits;
    });
  };
  if (const auto runs = positions.pixel_runs()) {
    for (const Pixel q : *runs) add(q);
  } else {
    for (std::uint32_t p = 0; p < positions.size(); ++p)
      add(positions.pixel(p));
  }
}

void Canvas::add_line_region(std::int64_t farthest2) {
  // The map's farthest place is measured from this centre.
  assert(centre_ == to_pixel({kCircleCentreX, kCircleCentreY}));
  // Every line's pixels lie within band_reach of its segment, and the
  // segment within `farthest` of the centre; loop bands are the widest.
  static_assert(kLoopWidth >= kLinkWidth);
  const auto farthest = static_cast<std::int64_t>(
      std::ceil(std::sqrt(static_cast<double>(farthest2))));
  const std::int64_t reach = farthest + band_reach(kLoopWidth);
  const std::int64_t reach2 = reach * reach;
  // Row by row: the pixels with dx^2 + dy^2 <= reach2.
  for (Coord y = window_.y0; y < window_.y1; ++y) {
    const std::int64_t dy = y - centre_.y;
    const std::int64_t room = reach2 - dy * dy;
    if (room < 0) continue;
    // At most the reach: a place's distance from the centre and a line's.
    const auto half = static_cast<Coord>(floor_sqrt(room));
    const Span span{y, centre_.x - half, centre_.x + half + 1};
    each_word({&span, 1}, [&](Coord row, Coord w, std::uint64_t bits) {
      line_region_[buffer_index(w, row, words_)] |= bits;
    });
  }
}

void Canvas::decide_unreached() {
  // Pixels that no shape reaches, and those outside the window, count as
  // decided from the start.
  const std::uint64_t last_word = column_mask(0, (width_ - 1) % 64);
  for (Coord y = 0; y < rows_; ++y) {
    const bool outside = y < window_.y0 || y >= window_.y1;
    for (Coord w = 0; w < words_; ++w) {
      const std::size_t at = buffer_index(w, y, words_);
      if (outside) {
        line_region_[at] = 0;
        disc_region_[at] = 0;
      }
      line_region_left_ += line_region_[at] != 0;
      disc_region_left_ += disc_region_[at] != 0;
      const std::uint64_t unreached =
          ~(line_region_[at] | disc_region_[at]) &
          (w + 1 == words_ ? last_word : ~std::uint64_t{0});
      if (unreached != 0) (void)decided_.add(y, w, unreached);
    }
  }
}

void Canvas::disc_at(Pixel q, std::vector<Span>& out) const {
  out.resize(unit_disc_.size());
  for (std::size_t k = 0; k < unit_disc_.size(); ++k) {
    out[k] = {unit_disc_[k].y + q.y, unit_disc_[k].x_begin + q.x,
              unit_disc_[k].x_end + q.x};
  }
}

bool Canvas::paint(const BandOutline& band, Rgb colour, OpaquePaint* kept) {
  bool painted = false;
  // Rows outside the window are decided: only the window's are walked.
  band.rows(window_.y0, window_.y1, [&](Coord y, Coord x0, Coord x1) {
    const Span run{y, x0, x1};
    painted |= paint({&run, 1}, colour, kept);
    return true;
  });
  return painted;
}

namespace {

// Takes the pixels `fresh` out of a region's word, counting the word off
// once none is left.
void leave_region(std::uint64_t& word, std::uint64_t fresh,
                  std::size_t& words_left) {
  if ((word & fresh) == 0) return;
  word &= ~fresh;
  assert(words_left > 0);
  words_left -= word == 0;
}

}  // namespace

bool Canvas::paint(std::span<const Span> spans, Rgb colour, OpaquePaint* kept) {
  bool painted = false;
  each_word(spans, [&](Coord y, Coord w, std::uint64_t bits) {
    const std::uint64_t fresh = decided_.add(y, w, bits);
    if (fresh == 0) return;
    const std::size_t at = buffer_index(w, y, words_);
    if (kept != nullptr) {
      kept->word.push_back(static_cast<std::uint32_t>(at));
      kept->bits.push_back(fresh);
    }
    leave_region(disc_region_[at], fresh, disc_region_left_);
    leave_region(line_region_[at], fresh, line_region_left_);
    painted = true;
    surface_.fill_masked(y, w, fresh, colour);
  });
  return painted;
}

bool Canvas::invariants_hold() const {
  std::size_t line_words = 0;
  std::size_t disc_words = 0;
  for (Coord y = 0; y < rows_; ++y) {
    const bool outside = y < window_.y0 || y >= window_.y1;
    for (Coord w = 0; w < words_; ++w) {
      const std::size_t at = buffer_index(w, y, words_);
      const std::uint64_t regions = line_region_[at] | disc_region_[at];
      if ((regions & decided_.row(y)[w]) != 0) return false;  // 1
      if (outside && regions != 0) return false;              // 3
      line_words += line_region_[at] != 0;
      disc_words += disc_region_[at] != 0;
      const std::uint64_t in_row =
          w + 1 == words_ ? column_mask(0, (width_ - 1) % 64) : ~0ull;
      if ((~regions & in_row & ~decided_.row(y)[w]) != 0) return false;  // 3
    }
  }
  return line_words == line_region_left_ && disc_words == disc_region_left_;
}

}  // namespace graph_loops
