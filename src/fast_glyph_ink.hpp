// The digits' ink as bit rows, for the label pass (fast_label_pass.hpp): where
// a glyph has any coverage and where it has full coverage, and the walk of a
// glyph's ink rows over a live map, a block of rows at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "decimal.hpp"
#include "fast_bits.hpp"
#include "fast_decided_map.hpp"
#include "fast_live_map.hpp"
#include "fonts.hpp"

namespace graph_loops {

// A glyph's ink as one bit row per pixel row, in 64-pixel words: where it
// has any coverage, and where it has full coverage.
struct GlyphInk {
  Coord words = 0;
  std::vector<std::uint64_t> bits;          // rows x words
  std::vector<std::uint64_t> columns;       // per word: its ink in any row
  std::vector<std::uint64_t> full;          // rows x words
  std::vector<std::uint64_t> full_columns;  // per word
  GlyphInk() = default;
  explicit GlyphInk(const CoverageMap& glyph) : words((glyph.width + 63) / 64) {
    bits.assign(buffer_index(0, glyph.rows, words), 0);
    full.assign(bits.size(), 0);
    for (Coord r = 0; r < glyph.rows; ++r) {
      for (Coord c = 0; c < glyph.width; ++c) {
        const std::uint8_t cover =
            glyph.coverage[buffer_index(c, r, glyph.width)];
        const std::uint64_t bit = std::uint64_t{1} << (c % 64);
        const std::size_t at = buffer_index(c / 64, r, words);
        if (cover != 0) bits[at] |= bit;
        if (cover == 255) full[at] |= bit;
      }
    }
    const std::size_t row_words = buffer_index(words);
    columns.assign(row_words, 0);
    full_columns.assign(row_words, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
      columns[i % row_words] |= bits[i];
      full_columns[i % row_words] |= full[i];
    }
  }
};

// The digits' inks of the label font.
inline std::vector<GlyphInk> digit_inks(const DigitLayout& font) {
  std::vector<GlyphInk> inks;
  for (std::size_t d = 0; d < 10; ++d) {
    inks.push_back(font.map(d) != nullptr ? GlyphInk(*font.map(d))
                                          : GlyphInk());
  }
  return inks;
}

// Calls visit(y, w, bits, r) for each row y of the glyph whose top-left is
// at (gx, gy) (r = y - gy, the glyph's row) and each canvas word w that its
// `rows` ink (GlyphInk::bits or ::full, with `columns` its columns) meets in
// a pixel of `map`, with the ink's bits there that `map` holds; blocks of rows
// where `map` holds none of the ink's columns are passed over whole.  Ink word
// k covers columns gx + 64 k .. gx + 64 k + 63, which fall in canvas words
// first + k and first + k + 1; the word past a row's last one is always clear.
// `visit` may drop bits of `map` (drop_bits), never add any.
template <class Visit>
void each_ink_row(LiveMap& map, const std::vector<std::uint64_t>& rows,
                  const std::vector<std::uint64_t>& columns, Coord words,
                  Coord glyph_rows, Coord gx, Coord gy, Visit visit) {
  const Coord stride = map.stride();
  const Coord first = gx >> 6;  // rounds down
  const auto phase = static_cast<unsigned>(gx & 63);
  const Coord y_first = std::max(0, gy);
  const Coord y_end = gy + glyph_rows;
  for (Coord k = 0; k < words; ++k) {
    const Coord w = first + k;
    if (w + 1 < 0 || w >= map.words()) continue;
    // The low part lands in word w (off the canvas when w < 0), the high
    // part in word w + 1.
    const std::uint64_t low_mask = w >= 0 ? ~std::uint64_t{0} : 0;
    const Coord at = std::max(w, 0);
    const Coord next = w + 1;
    const WordPair ink_columns = shift_into(columns[buffer_index(k)], phase);
    const std::uint64_t low_columns = ink_columns.low & low_mask;
    // The blocks of the glyph's rows in word `at`, stepped through.
    std::size_t block = buffer_index(at, y_first / LiveMap::kBlockRows, stride);
    const std::size_t to_next = buffer_index(next - at);
    for (Coord b = y_first / LiveMap::kBlockRows;
         b * LiveMap::kBlockRows < y_end; ++b, block += buffer_index(stride)) {
      if (!map.meets(block, low_columns) &&
          !map.meets(block + to_next, ink_columns.high)) {
        continue;
      }
      const Coord y0 = std::max(y_first, b * LiveMap::kBlockRows);
      const Coord y_stop = std::min(y_end, (b + 1) * LiveMap::kBlockRows);
      // Row y0's ink word and map word `at`, stepped a row at a time.
      const std::uint64_t* ink = rows.data() + buffer_index(k, y0 - gy, words);
      const std::uint64_t* live = map.row(y0) + buffer_index(at);
      for (Coord y = y0; y < y_stop; ++y) {
        const WordPair ink_row = shift_into(*ink, phase);
        // Read before the visit, which may drop bits of either word.
        const std::uint64_t hit_low = ink_row.low & low_mask & live[0];
        const std::uint64_t hit_high = ink_row.high & live[to_next];
        if (hit_low != 0) visit(y, w, hit_low, y - gy);
        if (hit_high != 0) visit(y, w + 1, hit_high, y - gy);
        ink += buffer_index(words);
        live += buffer_index(stride);
      }
    }
  }
}

// A label's text: the decimal digits of its id.
class LabelText {
 public:
  explicit LabelText(std::uint64_t id)
      : size_(static_cast<std::size_t>(write_decimal(digits_, id) - digits_)) {}
  [[nodiscard]] std::string_view view() const { return {digits_, size_}; }

 private:
  char digits_[kMaxDecimalDigits];
  std::size_t size_;
};

// The labels' texts one after another.  The ids of a big graph mostly come
// in order, so a text one more than the last is carried on from it in
// place, and then how many of its first digits the one before had too
// comes for free.
class LabelTexts {
 public:
  struct Text {
    std::string_view digits;
    // Leading digits that the text before had at their places: exact for
    // an id one more than the last, 0 (no more than that) for any other.
    std::size_t shared;
  };

  Text next(std::uint64_t id) {
    if (size_ != 0 && id != 0 && id - 1 == last_) {
      last_ = id;
      // The 9s at the end turn to 0s and the digit before them goes up;
      // only all 9s make a text one digit longer.
      std::size_t at = size_;
      while (at > 0 && digits_[at - 1] == '9') digits_[--at] = '0';
      if (at > 0) {
        ++digits_[at - 1];
        return {{digits_, size_}, at - 1};
      }
      // All 9s (at most 19 of them in 64 bits): a 1 and as many 0s.
      digits_[0] = '1';
      digits_[size_] = '0';
      ++size_;
      return {{digits_, size_}, 0};
    }
    last_ = id;
    size_ = static_cast<std::size_t>(write_decimal(digits_, id) - digits_);
    return {{digits_, size_}, 0};
  }

 private:
  std::uint64_t last_ = 0;
  std::size_t size_ = 0;  // 0: no text yet
  char digits_[kMaxDecimalDigits] = {};
};

// Whether the rows of a label at `anchor`, whose ink reaches the rows
// `ink_rows` from it, all lie outside `window`, so that it changes nothing
// there.
[[nodiscard]] inline bool label_misses(Pixel anchor,
                                       const DigitLayout::InkRows& ink_rows,
                                       const RowRange& window) {
  return anchor.y + ink_rows.bottom <= window.y0 ||
         anchor.y + ink_rows.top >= window.y1;
}

}  // namespace graph_loops
