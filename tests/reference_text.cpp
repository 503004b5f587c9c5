/*
 * Lays out a line of text with fontconfig and FreeType alone, as a yardstick for the program's own
 * text drawing. face_file picks a font file through matched, and reference_line then loads, kerns
 * and renders one glyph per character while a pen in 1/64 pixels moves right. The result is a list
 * of coverage maps with their offsets from the text's anchor.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

#include "test_support.hpp"

namespace graph_loops::testing {

namespace {

// An empty path means that no face was found.
struct FaceFile {
  std::string path;
  int index = 0;
};

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// What fontconfig matches for a name such as "Liberation Sans:bold:roman";
// when `family` is given, only a face of that family.
FaceFile matched(FcConfig* config, const std::string& name,
                 const char* family) {
  const Pattern wanted(
      FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str())),
      FcPatternDestroy);
  // Order matters to fontconfig: the configuration's rules, then the defaults, then the match.
  if (wanted == nullptr ||
      !FcConfigSubstitute(config, wanted.get(), FcMatchPattern)) {
    return {};
  }
  FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  const Pattern match(FcFontMatch(config, wanted.get(), &result),
                      FcPatternDestroy);
  if (match == nullptr) return {};
  FcChar8* text = nullptr;
  // FcFontMatch gives the nearest font it has, which may be of another family, so the name is
  // compared.
  if (family != nullptr &&
      (FcPatternGetString(match.get(), FC_FAMILY, 0, &text) != FcResultMatch ||
       std::string_view(reinterpret_cast<const char*>(text)) != family)) {
    return {};
  }
  if (FcPatternGetString(match.get(), FC_FILE, 0, &text) != FcResultMatch) {
    return {};
  }
  // The string belongs to the pattern, so it is copied before match is freed; without an index, 0
  // stays.
  FaceFile found{reinterpret_cast<const char*>(text)};
  (void)FcPatternGetInteger(match.get(), FC_INDEX, 0, &found.index);
  return found;
}

FaceFile face_file(FontSpec font) {
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> config(
      FcInitLoadConfigAndFonts(), FcConfigDestroy);
  if (config == nullptr) return {};
  const std::string style = font.bold ? ":bold:roman" : ":regular:roman";
  FaceFile face =
      matched(config.get(), "Liberation Sans" + style, "Liberation Sans");
  if (face.path.empty()) {
    face = matched(config.get(), "sans-serif" + style, nullptr);
  }
  return face;
}

}  // namespace

std::optional<std::vector<ReferenceGlyph>> reference_line(std::string_view text,
                                                          FontSpec font) {
  const FaceFile file = face_file(font);
  if (file.path.empty()) return std::nullopt;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> library_owner(
      library, FT_Done_FreeType);
  FT_Face face = nullptr;
  if (FT_New_Face(library, file.path.c_str(), file.index, &face) != 0) {
    return std::nullopt;
  }
  // Declared after library_owner and so destroyed before it: the face goes while its library is
  // still alive.
  std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> face_owner(
      face, FT_Done_Face);
  const double em = font.size / 1.24;
  // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: font size 31 gives an em of 25 and
  // a request of 1600.
  if (FT_Set_Char_Size(face, 0, std::lround(em * 64), 72, 72) != 0) {
    return std::nullopt;
  }
  const std::int32_t baseline = described_baseline(font.size);
  std::vector<ReferenceGlyph> line;
  long pen = 0;  // 26.6 pixels right of the anchor
  FT_UInt previous = 0;
  for (const char c : text) {
    const FT_UInt index =
        FT_Get_Char_Index(face, static_cast<unsigned char>(c));
    FT_Vector kerning{};
    // Index 0 is the missing glyph, and also marks the start of the line, so neither is kerned.
    if (FT_HAS_KERNING(face) && previous != 0 && index != 0 &&
        FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &kerning) ==
            0) {
      pen += kerning.x;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      return std::nullopt;
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // A blank has no bitmap and is not listed, but its advance below still moves the pen.
    if (bitmap.width > 0 && bitmap.rows > 0) {
      if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < 0) {
        return std::nullopt;
      }
      ReferenceGlyph glyph;
      glyph.map.width = static_cast<Coord>(bitmap.width);
      glyph.map.rows = static_cast<Coord>(bitmap.rows);
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        // Rows lie pitch bytes apart, which can be more than width, so only width bytes of each
        // are copied.
        const unsigned char* from =
            bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
        glyph.map.coverage.insert(glyph.map.coverage.end(), from,
                                  from + bitmap.width);
      }
      // Rounds to the nearest column, halves up: a pen of 95 gives 1, 96 gives 2. The pen itself
      // keeps its fraction, so rounding errors don't add up.
      const auto origin =
          static_cast<Coord>(std::floor(static_cast<double>(pen) / 64 + 0.5));
      // bitmap_top counts upwards from the baseline while rows count downwards, hence the
      // subtraction: baseline 19 and top 18 give row 1.
      glyph.offset = {origin + slot->bitmap_left, baseline - slot->bitmap_top};
      line.push_back(std::move(glyph));
    }
    pen += slot->advance.x;
    previous = index;
  }
  return line;
}

}  // namespace graph_loops::testing
