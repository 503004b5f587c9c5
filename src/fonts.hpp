// Text for the picture: fontconfig finds the "sans-serif" faces, FreeType
// renders their glyphs with grey-level smoothing, once per glyph.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "surface.hpp"

namespace graph_loops {

// A font as the picture names it: the nominal size of the text, whose em is
// size / 1.24 pixels, in the normal or bold style of "sans-serif".
struct FontSpec {
  int size = 30;
  bool bold = false;

  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// One glyph's coverage, placed relative to the text's anchor (its top-left
// corner).  The map is owned by the TextPainter's cache.
struct PlacedGlyph {
  const CoverageMap* map = nullptr;
  Pixel offset;
};

// The glyphs of one text in drawing order.
struct TextLayout {
  std::vector<PlacedGlyph> glyphs;
};

// The one rule that places a line of glyphs, which TextPainter::layout_into
// and DigitLayout::each_glyph both place by: the pen starts at the anchor's
// column and moves, in 26.6 pixels, by the pair's kerning before each glyph
// (none before the first) and by the glyph's advance after it.  A glyph's
// origin is the pen rounded to the nearest column, halves to the right; its
// map stands `left` columns right of the origin and `top` rows below the
// anchor.
class LinePen {
 public:
  // Before a glyph that follows another: the pair's kerning.
  void kern(std::int64_t kerning) { pen_ += kerning; }
  // Where the map of the glyph at the pen stands, from the anchor.
  [[nodiscard]] Pixel map_at(Coord left, Coord top) const {
    return {static_cast<Coord>((pen_ + 32) >> 6) + left, top};
  }
  // After a glyph: its advance.
  void advance(std::int64_t by) { pen_ += by; }

 private:
  std::int64_t pen_ = 0;  // 26.6 pixels from the anchor's column
};

// The ten digits of one font as tables, laid out as TextPainter lays out
// a text of digits.  Made by TextPainter::digits; it reads the painter's
// glyphs, which last as long as the painter, and changes nothing, so that
// threads may lay out with it side by side.
class DigitLayout {
 public:
  // Places the glyphs of `digits`, which holds only '0' to '9', as
  // TextPainter::layout would: visit(d, map, offset) for each digit d that
  // has ink, in order, with its offset from the anchor.
  template <class Visit>
  void each_glyph(std::string_view digits, Visit&& visit) const {
    each_glyph_from(digits, 0, visit);
  }

  // The same for the digits from digits[from] on.  A glyph's offset
  // depends only on the digits up to it, so texts that share their first
  // digits share those glyphs.
  template <class Visit>
  void each_glyph_from(std::string_view digits, std::size_t from,
                       Visit&& visit) const {
    LinePen pen;
    std::size_t previous = digits_.size();  // none yet
    // The pen past the digits before `from`, then the glyphs.
    for (const char c : digits.substr(0, from)) {
      const auto d = static_cast<std::size_t>(c - '0');
      if (previous < digits_.size()) pen.kern(kerning_[10 * previous + d]);
      pen.advance(digits_[d].advance);
      previous = d;
    }
    for (const char c : digits.substr(from)) {
      const auto d = static_cast<std::size_t>(c - '0');
      if (previous < digits_.size()) pen.kern(kerning_[10 * previous + d]);
      const Digit& digit = digits_[d];
      if (digit.map != nullptr) {
        visit(d, *digit.map, pen.map_at(digit.left, digit.top));
      }
      pen.advance(digit.advance);
      previous = d;
    }
  }

  // Digit d's coverage, or nullptr when it has no ink.
  [[nodiscard]] const CoverageMap* map(std::size_t d) const {
    return digits_[d].map;
  }

  // The rows [top, bottom) from the anchor down that some digit's ink
  // reaches; empty when no digit has ink.
  struct InkRows {
    Coord top = 0;
    Coord bottom = 0;
  };
  [[nodiscard]] InkRows ink_rows() const { return ink_rows_; }

  // Columns [left, right) from the anchor that hold the ink of every text
  // of `count` digits, whichever they are, as each_glyph places them: the
  // pen before the k-th glyph lies between k times the least advance and
  // least kerning and k times the greatest, and a glyph's map spans from
  // the least `left` to the greatest `left` plus width from its origin.
  // Empty when no digit has ink.
  struct InkColumns {
    Coord left = 0;
    Coord right = 0;
  };
  [[nodiscard]] InkColumns ink_columns(std::size_t count) const {
    std::int64_t least_advance = digits_[0].advance;
    std::int64_t most_advance = least_advance;
    for (const Digit& digit : digits_) {
      least_advance = std::min(least_advance, digit.advance);
      most_advance = std::max(most_advance, digit.advance);
    }
    const auto [least_kern, most_kern] =
        std::minmax_element(kerning_.begin(), kerning_.end());
    bool inked = false;
    Coord least_left = 0;
    Coord most_right = 0;
    for (const Digit& digit : digits_) {
      if (digit.map == nullptr) continue;
      least_left = inked ? std::min(least_left, digit.left) : digit.left;
      const Coord right = digit.left + digit.map->width;
      most_right = inked ? std::max(most_right, right) : right;
      inked = true;
    }
    if (!inked || count == 0) return {};
    InkColumns span{};
    LinePen low;
    LinePen high;
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0) {
        low.kern(*least_kern);
        high.kern(*most_kern);
      }
      span.left = std::min(span.left, low.map_at(least_left, 0).x);
      span.right = std::max(span.right, high.map_at(most_right, 0).x);
      low.advance(least_advance);
      high.advance(most_advance);
    }
    return span;
  }

 private:
  friend class TextPainter;
  struct Digit {
    const CoverageMap* map = nullptr;  // nullptr: no ink
    Coord left = 0;                    // from the pen to the map's left
    Coord top = 0;                     // from the map's top to the anchor
    std::int64_t advance = 0;          // 26.6 pixels
  };
  std::array<Digit, 10> digits_{};
  std::array<std::int32_t, 100> kerning_{};  // 26.6, [10 * first + second]
  InkRows ink_rows_;
};

// Takes out of the environment the variables that have the font library
// print its debug text (FC_DEBUG, FC_DBG_MATCH_FILTER), which it writes on
// standard output, and on some of whose paths it writes past its own
// buffers.  The environment is not guarded: call this before any second
// thread starts.
void keep_font_library_quiet();

class TextPainter {
 public:
  TextPainter();
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Places the glyphs of a UTF-8 text: the first glyph's origin at the
  // anchor's column, the baseline e - floor(0.24 e) pixels below the anchor
  // (e the em) rounded to the nearest row, each further glyph at the previous
  // one's advance plus the pair's kerning.  The face is looked up on first use;
  // errors: no face for the font, a face that cannot be loaded, a glyph that
  // cannot be rendered.
  [[nodiscard]] std::expected<TextLayout, DrawError> layout(
      std::string_view text, FontSpec font);
  // The same into `out`, whose glyph list is reused.  ASCII text is laid
  // out from tables filled on first use, so that the many short labels of
  // a big picture cost a few lookups each.
  [[nodiscard]] std::expected<void, DrawError> layout_into(
      std::string_view text, FontSpec font, TextLayout& out);

  // The digits of `font` as a DigitLayout; errors as for layout().
  [[nodiscard]] std::expected<DigitLayout, DrawError> digits(FontSpec font);

  // Blends the laid-out glyphs one after another in `colour`.
  static void draw(Surface& surface, const TextLayout& text, Pixel anchor,
                   Rgb colour);

  // layout() and draw() together.
  [[nodiscard]] std::expected<void, DrawError> draw_text_at(
      Surface& surface, std::string_view text, Pixel anchor, FontSpec font,
      Rgb colour);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace graph_loops
