#include "fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/types.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "text_escape.hpp"
#include "utf8.hpp"

namespace graph_loops {

namespace {

// FreeType's own words for its error codes, from the list its header
// gives (the way fterrors.h describes); the library as built carries them
// only when it was configured to.
const char* freetype_error_name(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (FT_ERROR_BASE(error)) {
#define FT_ERRORDEF(e, v, s) \
  case v:                    \
    return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return nullptr;
}

std::string freetype_error_text(FT_Error error) {
  const char* text = FT_Error_String(error);
  if (text == nullptr) text = freetype_error_name(error);
  if (text != nullptr) return escape_text(text);
  return "FreeType error " + std::to_string(error);
}

std::string font_name(FontSpec font) {
  return std::string("\"sans-serif\" (") + (font.bold ? "bold" : "normal") +
         ")";
}

// The file and face index that fontconfig gives for a family and weight, or
// an empty path when it has none.
struct FaceFile {
  std::string path;
  int index = 0;
};

FaceFile match_face(FcConfig* config, const char* family, bool bold,
                    bool require_family) {
  FaceFile found;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return found;
  FcPatternAddString(pattern, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT,
                      bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return found;
  FcChar8* file = nullptr;
  FcChar8* matched_family = nullptr;
  int index = 0;
  const bool family_ok =
      !require_family ||
      (FcPatternGetString(match, FC_FAMILY, 0, &matched_family) ==
           FcResultMatch &&
       std::strcmp(reinterpret_cast<const char*>(matched_family), family) == 0);
  if (family_ok &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    found.path = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) {
      found.index = index;
    }
  }
  FcPatternDestroy(match);
  return found;
}

// Prefers a face with Arial's metrics where one is installed.
FaceFile find_face(FcConfig* config, bool bold) {
  FaceFile face = match_face(config, "Liberation Sans", bold, true);
  if (face.path.empty()) face = match_face(config, "sans-serif", bold, false);
  return face;
}

// fontconfig prints on the C library's streams: trouble with its
// configuration files on stderr (a rule with a wrongly typed value, a file it
// cannot open), when it loads them and again when it matches a face, and
// with FC_DEBUG set its debug text on stdout.  A run says in its own one line
// what failed, and standard output holds the report alone, so while
// fontconfig works both streams are one that drops what it is given.  The
// descriptors behind them are left alone: the program writes 1 and 2
// directly, and another thread may be opening, reading or closing files
// meanwhile.  Nothing else in the program prints through the C library's
// streams.
class QuietStreams {
 public:
  QuietStreams() : hold_(swap_lock()), out_(stdout), err_(stderr) {
    if (FILE* quiet = dropping_stream()) {
      stdout = quiet;
      stderr = quiet;
    }
  }
  ~QuietStreams() {
    stdout = out_;
    stderr = err_;
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  static std::mutex& swap_lock() {
    static std::mutex lock;
    return lock;
  }
  // A stream without a descriptor (none may be left to give, under a low
  // limit of open files) that takes every byte and keeps none; made once.
  static FILE* dropping_stream() {
    static FILE* const stream = [] {
      cookie_io_functions_t drop{};
      drop.write = [](void*, const char*, std::size_t size) {
        return static_cast<ssize_t>(size);
      };
      FILE* made = ::fopencookie(nullptr, "w", drop);
      if (made != nullptr) std::setvbuf(made, nullptr, _IONBF, 0);
      return made;
    }();
    return stream;
  }

  std::lock_guard<std::mutex> hold_;
  FILE* out_;
  FILE* err_;
};

struct Glyph {
  CoverageMap map;
  Coord left = 0;      // from the pen to the map's left column
  Coord top = 0;       // from the baseline up to the map's top row
  FT_Pos advance = 0;  // 26.6 pixels
};

constexpr std::int32_t kUnknownKerning =
    std::numeric_limits<std::int32_t>::min();

struct LoadedFace {
  FT_Face face = nullptr;
  Coord baseline = 0;  // rows from the anchor down
  bool kerning = false;
  std::unordered_map<FT_UInt, std::unique_ptr<Glyph>> glyphs;
  // For ASCII code points, filled on first use: the glyph index, the
  // rendered glyph, and the kerning of each pair (26.6 pixels).
  std::array<FT_UInt, 128> ascii_index{};
  std::array<const Glyph*, 128> ascii_glyph{};
  std::vector<std::int32_t> ascii_kerning;  // 128 x 128
};

// The rows from the anchor down to the top of the glyph's map.
Coord map_top(const LoadedFace& face, const Glyph& glyph) {
  return face.baseline - glyph.top;
}

// The kerning of a pair of glyphs, 26.6 pixels: none unless the face has
// kerning and both glyphs exist, and none where the lookup fails.
FT_Pos pair_kerning(const LoadedFace& face, FT_UInt first, FT_UInt second) {
  FT_Vector delta{};
  if (!face.kerning || first == 0 || second == 0 ||
      FT_Get_Kerning(face.face, first, second, FT_KERNING_DEFAULT, &delta) !=
          0) {
    return 0;
  }
  return delta.x;
}

// Decodes one code point; a byte that starts no well-formed sequence reads
// as U+FFFD on its own.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  char32_t code = 0;
  const std::size_t length = utf8_sequence(text.substr(i), code);
  if (length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return code;
}

}  // namespace

struct TextPainter::Impl {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  bool config_loaded = false;
  // One loaded face per font in use; the picture uses two.
  std::vector<std::pair<FontSpec, std::unique_ptr<LoadedFace>>> faces;

  ~Impl() {
    for (auto& [kind, face] : faces) {
      if (face->face != nullptr) FT_Done_Face(face->face);
    }
    if (library != nullptr) FT_Done_FreeType(library);
    if (config != nullptr) {
      const QuietStreams quiet;
      FcConfigDestroy(config);
    }
  }

  std::expected<LoadedFace*, DrawError> face_for(FontSpec font) {
    for (auto& [kind, face] : faces) {
      if (kind == font) return face.get();
    }
    if (library == nullptr) {
      if (const FT_Error error = FT_Init_FreeType(&library)) {
        library = nullptr;
        return std::unexpected(
            DrawError{"cannot start FreeType: " + freetype_error_text(error)});
      }
    }
    FaceFile file;
    {
      const QuietStreams quiet;
      if (!config_loaded) {
        config = FcInitLoadConfigAndFonts();
        config_loaded = true;
      }
      if (config != nullptr) file = find_face(config, font.bold);
    }
    if (file.path.empty()) {
      return std::unexpected(DrawError{"no font face for " + font_name(font)});
    }
    auto loaded = std::make_unique<LoadedFace>();
    if (const FT_Error error = FT_New_Face(library, file.path.c_str(),
                                           file.index, &loaded->face)) {
      loaded->face = nullptr;
      return std::unexpected(DrawError{
          "cannot load the font face " + quote_text(file.path) + " for " +
          font_name(font) + ": " + freetype_error_text(error)});
    }
    const double em = font.size / 1.24;
    const FT_F26Dot6 em_26_6 = std::lround(em * 64.0);
    if (const FT_Error error =
            FT_Set_Char_Size(loaded->face, 0, em_26_6, 72, 72)) {
      return std::unexpected(DrawError{"cannot size the font face " +
                                       quote_text(file.path) + ": " +
                                       freetype_error_text(error)});
    }
    loaded->baseline =
        static_cast<Coord>(std::lround(em - std::floor(0.24 * em)));
    loaded->kerning = FT_HAS_KERNING(loaded->face);
    LoadedFace* result = loaded.get();
    faces.emplace_back(font, std::move(loaded));
    return result;
  }

  std::expected<const Glyph*, DrawError> glyph_for(LoadedFace& face,
                                                   FT_UInt index,
                                                   char32_t code) {
    if (auto it = face.glyphs.find(index); it != face.glyphs.end()) {
      return it->second.get();
    }
    auto fail = [code](FT_Error error) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
      return std::unexpected(DrawError{std::string("cannot render glyph ") +
                                       name + ": " +
                                       freetype_error_text(error)});
    };
    if (const FT_Error error = FT_Load_Glyph(face.face, index, FT_LOAD_DEFAULT))
      return fail(error);
    FT_GlyphSlot slot = face.face->glyph;
    if (const FT_Error error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL))
      return fail(error);
    auto glyph = std::make_unique<Glyph>();
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph->map.width = static_cast<Coord>(bitmap.width);
    glyph->map.rows = static_cast<Coord>(bitmap.rows);
    glyph->map.coverage.resize(std::size_t{bitmap.width} * bitmap.rows);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const unsigned char* source =
          bitmap.pitch >= 0
              ? bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch
              : bitmap.buffer +
                    static_cast<std::ptrdiff_t>(bitmap.rows - 1 - row) *
                        -bitmap.pitch;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        std::memcpy(
            glyph->map.coverage.data() + std::size_t{row} * bitmap.width,
            source, bitmap.width);
      } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        for (unsigned col = 0; col < bitmap.width; ++col) {
          const bool on = (source[col >> 3] >> (7 - (col & 7))) & 1;
          glyph->map.coverage[std::size_t{row} * bitmap.width + col] =
              on ? 255 : 0;
        }
      }
    }
    glyph->left = slot->bitmap_left;
    glyph->top = slot->bitmap_top;
    glyph->advance = slot->advance.x;
    const Glyph* result = glyph.get();
    face.glyphs.emplace(index, std::move(glyph));
    return result;
  }
};

void keep_font_library_quiet() {
  for (const char* name : {"FC_DEBUG", "FC_DBG_MATCH_FILTER"}) {
    (void)::unsetenv(name);
  }
}

TextPainter::TextPainter() : impl_(std::make_unique<Impl>()) {}
TextPainter::~TextPainter() = default;

std::expected<TextLayout, DrawError> TextPainter::layout(std::string_view text,
                                                         FontSpec font) {
  TextLayout result;
  if (auto laid = layout_into(text, font, result); !laid) {
    return std::unexpected(laid.error());
  }
  return result;
}

std::expected<void, DrawError> TextPainter::layout_into(std::string_view text,
                                                        FontSpec font,
                                                        TextLayout& out) {
  out.glyphs.clear();
  // Nothing to draw needs no face.
  if (text.empty()) return {};
  auto face = impl_->face_for(font);
  if (!face) return std::unexpected(face.error());
  LoadedFace& loaded = **face;
  LinePen pen;
  FT_UInt previous = 0;
  char32_t previous_code = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t code = next_code_point(text, i);
    const bool ascii = code < 128;
    FT_UInt index;
    const Glyph* glyph = ascii ? loaded.ascii_glyph[code] : nullptr;
    if (glyph != nullptr) {
      index = loaded.ascii_index[code];
    } else {
      index = FT_Get_Char_Index(loaded.face, code);
      auto rendered = impl_->glyph_for(loaded, index, code);
      if (!rendered) return std::unexpected(rendered.error());
      glyph = *rendered;
      if (ascii) {
        loaded.ascii_index[code] = index;
        loaded.ascii_glyph[code] = glyph;
      }
    }
    if (loaded.kerning && previous != 0 && index != 0) {
      std::int32_t* cached = nullptr;
      if (ascii && previous_code < 128) {
        if (loaded.ascii_kerning.empty()) {
          loaded.ascii_kerning.assign(128 * 128, kUnknownKerning);
        }
        cached = &loaded.ascii_kerning[previous_code * 128 + code];
      }
      if (cached != nullptr && *cached != kUnknownKerning) {
        pen.kern(*cached);
      } else {
        const FT_Pos kerning = pair_kerning(loaded, previous, index);
        pen.kern(kerning);
        if (cached != nullptr) *cached = static_cast<std::int32_t>(kerning);
      }
    }
    if (glyph->map.width > 0 && glyph->map.rows > 0) {
      out.glyphs.push_back(
          {&glyph->map, pen.map_at(glyph->left, map_top(loaded, *glyph))});
    }
    pen.advance(glyph->advance);
    previous = index;
    previous_code = code;
  }
  return {};
}

std::expected<DigitLayout, DrawError> TextPainter::digits(FontSpec font) {
  auto face = impl_->face_for(font);
  if (!face) return std::unexpected(face.error());
  LoadedFace& loaded = **face;
  DigitLayout table;
  std::array<FT_UInt, 10> index{};
  for (std::size_t d = 0; d < 10; ++d) {
    const char32_t code = U'0' + static_cast<char32_t>(d);
    index[d] = FT_Get_Char_Index(loaded.face, code);
    auto rendered = impl_->glyph_for(loaded, index[d], code);
    if (!rendered) return std::unexpected(rendered.error());
    const Glyph& glyph = **rendered;
    DigitLayout::Digit& digit = table.digits_[d];
    digit.left = glyph.left;
    digit.top = map_top(loaded, glyph);
    if (glyph.map.width > 0 && glyph.map.rows > 0) {
      digit.map = &glyph.map;
      DigitLayout::InkRows& ink = table.ink_rows_;
      const bool first = ink.top == ink.bottom;
      ink.top = first ? digit.top : std::min(ink.top, digit.top);
      ink.bottom = first ? digit.top + glyph.map.rows
                         : std::max(ink.bottom, digit.top + glyph.map.rows);
    }
    digit.advance = glyph.advance;
  }
  for (std::size_t a = 0; a < 10; ++a) {
    for (std::size_t b = 0; b < 10; ++b) {
      table.kerning_[10 * a + b] =
          static_cast<std::int32_t>(pair_kerning(loaded, index[a], index[b]));
    }
  }
  return table;
}

void TextPainter::draw(Surface& surface, const TextLayout& text, Pixel anchor,
                       Rgb colour) {
  for (const PlacedGlyph& glyph : text.glyphs) {
    surface.blend_coverage(
        *glyph.map, {anchor.x + glyph.offset.x, anchor.y + glyph.offset.y},
        colour);
  }
}

std::expected<void, DrawError> TextPainter::draw_text_at(Surface& surface,
                                                         std::string_view text,
                                                         Pixel anchor,
                                                         FontSpec font,
                                                         Rgb colour) {
  auto laid_out = layout(text, font);
  if (!laid_out) return std::unexpected(laid_out.error());
  draw(surface, *laid_out, anchor, colour);
  return {};
}

}  // namespace graph_loops
