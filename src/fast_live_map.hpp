// The live map of the label pass: a bit per pixel of the covered rows for
// the pixels that some label to come may still change, per block of
// kBlockRows rows and 64-pixel word the columns live in some row of the
// block, so that a glyph's rows can be passed over by blocks, and per word
// a bit for each block that holds such columns, so that a box with nothing
// live in it is passed over in a word test per 64 columns.
//
// Coordinates are pixels of the surface (x right, y down).  A row has
// stride() = words + 1 words: the one past the last is always clear, so
// that a glyph row shifted across a word boundary can be tested against two
// words without a bound check.
//
// Invariants:
//  1. empty() holds when no bit is live: it counts the words that hold a
//     live bit (cheaper to keep than the bits).
//  2. Bits at x >= width() and the word past each row's last are clear.
//  3. For every block, its columns hold every column that is live in some
//     row of the block (a superset); when the block is not stale they are
//     exactly those columns.  Only drop_bits() makes a block stale, and
//     meets() makes it exact again when it has to look.
//  4. A block's summary bit is set exactly when its columns are not empty,
//     so it is set for every block with a live pixel.
//  5. additions() grows whenever a pixel turns live, and only then.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.hpp"
#include "fast_bits.hpp"
#include "surface.hpp"

namespace graph_loops {

class LiveMap {
 public:
  // Rows a block.  Whole runs into a file against 8, medians of 9
  // alternated runs each: 4 gave complete-600 1.25, labels-20k-long-loops
  // 1.34, bigfile 0.95; 16 gave 1.14, 1.39, 0.90.  8 keeps the label-heavy
  // rows fast.
  static constexpr Coord kBlockRows = 8;

  // Nothing live.
  LiveMap(Coord width, Coord rows)
      : width_(width),
        rows_(rows),
        words_((width + 63) / 64),
        stride_(words_ + 1),
        bits_(buffer_index(stride_) * buffer_index(rows), 0),
        columns_(buffer_index(stride_) *
                     buffer_index((rows + kBlockRows - 1) / kBlockRows),
                 0),
        stale_(columns_.size(), 0),
        groups_((blocks() + 63) / 64),
        summary_(buffer_index(words_) * groups_, 0) {}

  [[nodiscard]] Coord width() const { return width_; }
  [[nodiscard]] Coord rows() const { return rows_; }
  [[nodiscard]] Coord words() const { return words_; }
  [[nodiscard]] Coord stride() const { return stride_; }
  [[nodiscard]] bool empty() const { return live_words_ == 0; }
  // How many times add() made a pixel live: while it stays the same, the
  // live pixels are a subset of those there were.
  [[nodiscard]] std::uint64_t additions() const { return additions_; }
  // Row y's words (stride() of them).
  [[nodiscard]] const std::uint64_t* row(Coord y) const {
    return bits_.data() + buffer_index(0, y, stride_);
  }
  // The block of row y and word w.
  [[nodiscard]] std::size_t block(Coord y, Coord w) const {
    return buffer_index(y) / kBlockRows * buffer_index(stride_) +
           buffer_index(w);
  }
  // The number of blocks down a word's column.
  [[nodiscard]] std::size_t blocks() const {
    return buffer_index((rows_ + kBlockRows - 1) / kBlockRows);
  }

  // Makes the pixels `bits` of word w (< words()) of row y live; bits past
  // the width are ignored.
  void add(Coord y, Coord w, std::uint64_t bits) {
    assert(y >= 0 && y < rows_ && w >= 0 && w < words_);
    if (w + 1 == words_) {
      bits &= column_mask(0, (width_ - 1) % 64);
    }
    std::uint64_t& word = bits_[buffer_index(w, y, stride_)];
    const std::uint64_t fresh = bits & ~word;
    live_words_ += word == 0 && fresh != 0;
    word |= fresh;
    if (fresh == 0) return;
    ++additions_;
    columns_[block(y, w)] |= fresh;
    const std::size_t b = buffer_index(y / kBlockRows);
    summary_[buffer_index(w) * groups_ + b / 64] |= std::uint64_t{1}
                                                    << (b % 64);
  }

  // Makes the live pixels `bits` of word w of row y not live.
  void drop_bits(Coord y, Coord w, std::uint64_t bits) {
    std::uint64_t& word = bits_[buffer_index(w, y, stride_)];
    assert((word & bits) == bits);
    const bool had = word != 0;
    word &= ~bits;
    stale_[block(y, w)] = 1;
    live_words_ -= had && word == 0;
  }

  // Whether a pixel in one of the columns `mask` of the block is live in
  // some row of it.  A stale block is counted anew only when the columns
  // it may still hold meet the mask.
  bool meets(std::size_t block, std::uint64_t mask) {
    if ((columns_[block] & mask) == 0) return false;
    if (stale_[block] != 0) {
      stale_[block] = 0;
      const std::size_t stride = buffer_index(stride_);
      const std::size_t w = block % stride;
      const std::size_t y0 = block / stride * kBlockRows;
      const std::size_t y1 = std::min(y0 + kBlockRows, buffer_index(rows_));
      std::uint64_t columns = 0;
      for (std::size_t y = y0; y < y1; ++y) columns |= bits_[y * stride + w];
      columns_[block] = columns;
      if (columns == 0) {
        const std::size_t b = block / stride;
        summary_[w * groups_ + b / 64] &= ~(std::uint64_t{1} << (b % 64));
      }
    }
    return (columns_[block] & mask) != 0;
  }

  // Whether no pixel of the columns [x0, x1] and rows [y0, y1] (inclusive,
  // clipped to the map) is live, as far as the blocks tell: true only when
  // none is.
  [[nodiscard]] bool none_in(Coord x0, Coord y0, Coord x1, Coord y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, rows_ - 1);
    if (x0 > x1 || y0 > y1) return true;
    // On the map now: indices from here on.  Every glyph of every label
    // asks, so the blocks are stepped through, not numbered anew.
    const std::size_t stride = buffer_index(stride_);
    const std::size_t first_word = buffer_index(x0) / 64;
    const std::size_t last_word = buffer_index(x1) / 64;
    const std::size_t first_block = buffer_index(y0) / kBlockRows * stride;
    const std::size_t end_block = (buffer_index(y1) / kBlockRows + 1) * stride;
    for (std::size_t w = first_word; w <= last_word; ++w) {
      const std::uint64_t mask = column_mask(w == first_word ? x0 % 64 : 0,
                                             w == last_word ? x1 % 64 : 63);
      for (std::size_t block = first_block + w; block < end_block;
           block += stride) {
        if (meets(block, mask)) return false;
      }
    }
    return true;
  }

  // Whether the summary shows no block with a live pixel meeting the
  // columns [x0, x1] and rows [y0, y1] (inclusive, clipped to the map): a
  // word test per 64 columns, more where the rows cross a group of 64
  // blocks.  True only when no pixel there is live; false says nothing,
  // as a stale block keeps its bit until meets() looks at it.
  [[nodiscard]] bool none_in_blocks(Coord x0, Coord y0, Coord x1,
                                    Coord y1) const {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, rows_ - 1);
    if (x0 > x1 || y0 > y1) return true;
    const std::size_t b0 = buffer_index(y0) / kBlockRows;
    const std::size_t b1 = buffer_index(y1) / kBlockRows;
    for (std::size_t g = b0 / 64; g <= b1 / 64; ++g) {
      const std::uint64_t rows =
          column_mask(g == b0 / 64 ? static_cast<int>(b0 % 64) : 0,
                      g == b1 / 64 ? static_cast<int>(b1 % 64) : 63);
      for (std::size_t w = buffer_index(x0) / 64; w <= buffer_index(x1) / 64;
           ++w) {
        if ((summary_[w * groups_ + g] & rows) != 0) return false;
      }
    }
    return true;
  }

 private:
  Coord width_;
  Coord rows_;
  Coord words_;
  Coord stride_;
  std::size_t live_words_ = 0;
  std::uint64_t additions_ = 0;
  BigVector<std::uint64_t> bits_;
  std::vector<std::uint64_t> columns_;  // per block
  std::vector<std::uint8_t> stale_;     // per block
  std::size_t groups_;                  // summary words per word's column
  // Word w's bit for block b: bit b % 64 of [w * groups_ + b / 64].
  std::vector<std::uint64_t> summary_;
};

}  // namespace graph_loops
