/* The start-up floor: what any program pays that loads FreeType,
 * fontconfig and libpng, finds and loads one face through fontconfig,
 * renders the ten digits and saves an 800 x 900 picture at level 1.  The
 * bundled example's whole run is measured against it. */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 800, kHeight = 900 };

/* Rows run top to bottom without padding, three bytes a pixel: 800 * 900 * 3 = 2,160,000 bytes,
   kept off the stack. */
static unsigned char pixels[kWidth * kHeight * 3];

int main(void) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcNameParse((const FcChar8*)"sans-serif:bold");
  /* Both substitutions must come before FcFontMatch, which expects the configuration's rules and
     the defaults to be filled in. */
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  /* Points into `match` once set, so `match` must outlive its use in FT_New_Face. */
  FcChar8* file = NULL;
  if (match == NULL ||
      FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
    return 1;
  }
  FT_Library library;
  FT_Face face;
  /* The size is given in 64ths of a point: 32 * 64 is 32 points, which at 72 dpi is 32 pixels. */
  if (FT_Init_FreeType(&library) != 0 ||
      FT_New_Face(library, (const char*)file, 0, &face) != 0 ||
      FT_Set_Char_Size(face, 0, 32 * 64, 72, 72) != 0) {
    return 1;
  }
  memset(pixels, 38, sizeof pixels);
  int pen = 20;
  for (const char* digit = "0123456789"; *digit != '\0'; ++digit) {
    if (FT_Load_Char(face, (FT_ULong)*digit, FT_LOAD_RENDER) != 0) return 1;
    const FT_Bitmap* bitmap = &face->glyph->bitmap;
    for (unsigned row = 0; row < bitmap->rows; ++row) {
      for (unsigned col = 0; col < bitmap->width; ++col) {
        const unsigned x = (unsigned)pen + col;
        const unsigned y = 400 + row;
        if (x < kWidth) {
          /* Only the red byte takes the glyph's coverage; green and blue keep 38. The source steps
             by pitch, which can exceed the width. */
          pixels[(y * kWidth + x) * 3] =
              bitmap->buffer[row * bitmap->pitch + col];
        }
      }
    }
    /* The advance is in 64ths of a pixel and the shift drops the fraction: 1,180 moves the pen by
       18. */
    pen += (int)(face->glyph->advance.x >> 6);
  }
  FILE* out = fopen("floor.png", "wb");
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  /* setjmp stands last, so `png` is not NULL when its jump buffer is used; a later libpng error
     lands here and ends the run with 1. */
  if (out == NULL || png == NULL || info == NULL || setjmp(png_jmpbuf(png))) {
    return 1;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, pixels + y * kWidth * 3);
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  fclose(out);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return 0;
}
