// Text for the picture: fontconfig finds the "sans-serif" faces, FreeType
// renders their glyphs with grey-level smoothing, once per glyph.
#pragma once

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

class TextPainter {
 public:
  TextPainter();
  ~TextPainter();
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Places the glyphs of a UTF-8 text: the first glyph's origin at the
  // anchor's column, the baseline e - floor(0.24 e) pixels below the anchor
  // (e the em), each further glyph at the previous one's advance plus the
  // pair's kerning.  The face is looked up on first use; errors: no face for
  // the font, a face that cannot be loaded, a glyph that cannot be rendered.
  [[nodiscard]] std::expected<TextLayout, DrawError> layout(
      std::string_view text, FontSpec font);
  // The same into `out`, whose glyph list is reused.  ASCII text is laid
  // out from tables filled on first use, so that the many short labels of
  // a big picture cost a few lookups each.
  [[nodiscard]] std::expected<void, DrawError> layout_into(
      std::string_view text, FontSpec font, TextLayout& out);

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
