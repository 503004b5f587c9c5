/*
 * Loads a PNG from disk into an Image of tightly packed 8-bit RGB rows, using libpng. Both public
 * readers go through read_png_file, which opens and closes the file around decode; they differ
 * only in whether alpha is stripped. A libpng error jumps back to the setjmp point in decode,
 * which frees the libpng structures and reports false.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "test_support.hpp"

namespace graph_loops::testing {

namespace {

// libpng requires that an error handler never returns, hence the jump.
void on_error(png_structp png, png_const_charp) {
  std::longjmp(png_jmpbuf(png), 1);
}
void on_warning(png_structp, png_const_charp) {}

// Fills `image`; false on any failure.  With `drop_alpha`, an 8-bit RGBA
// picture is read as RGB.  No C++ object with a destructor lives between
// setjmp and longjmp here except `image`, which is only written through a
// pointer.
bool decode(std::FILE* file, Image* image, bool drop_alpha) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                           on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  image->width = png_get_image_width(png, info);
  image->height = png_get_image_height(png, info);
  image->colour_type = png_get_color_type(png, info);
  image->bit_depth = png_get_bit_depth(png, info);
  if (drop_alpha && image->colour_type == PNG_COLOR_TYPE_RGB_ALPHA &&
      image->bit_depth == 8) {
    png_set_strip_alpha(png);
    // Has to follow the strip request and precede the first row, so that rows come out at 3 bytes
    // a pixel; colour_type was read before and is changed by hand.
    png_read_update_info(png, info);
    image->colour_type = PNG_COLOR_TYPE_RGB;
  }
  // Other kinds of picture still count as decoded: the header fields are set and pixels stays
  // empty.
  if (image->colour_type != PNG_COLOR_TYPE_RGB || image->bit_depth != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // Widened first, as 40000 x 40000 x 3 is 4.8e9, past 32 bits.
  image->pixels.resize(std::size_t{image->width} * image->height * 3);
  for (std::uint32_t y = 0; y < image->height; ++y) {
    png_read_row(png, image->pixels.data() + std::size_t{y} * image->width * 3,
                 nullptr);
  }
  // Reads on to the end of the file's chunks, so damage behind the last row can still end in the
  // setjmp branch.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::optional<Image> read_png_file(const std::filesystem::path& path,
                                   bool drop_alpha) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  Image image;
  const bool ok = decode(file, &image, drop_alpha);
  std::fclose(file);
  if (!ok) return std::nullopt;
  return image;
}

}  // namespace

std::optional<Image> read_png(const std::filesystem::path& path) {
  return read_png_file(path, false);
}

std::optional<Image> read_png_without_alpha(const std::filesystem::path& path) {
  return read_png_file(path, true);
}

}  // namespace graph_loops::testing
