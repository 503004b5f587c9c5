/*
 * Encodes rows of 8-bit RGB through libpng into a file and reports failure as false. libpng_save
 * owns the file handle, while encode owns the libpng structures and frees them after success and
 * error alike. An error inside libpng comes back through on_error's jump to the setjmp in encode.
 */
#include "libpng_save.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>

namespace {

void on_error(png_structp png, png_const_charp) {
  std::longjmp(png_jmpbuf(png), 1);
}
void on_warning(png_structp, png_const_charp) {}

// No C++ object with a destructor lives between setjmp and longjmp.
bool encode(std::FILE* file, std::uint32_t width, std::uint32_t height,
            const std::uint8_t* pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                            on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Lifts libpng's default limit of a million pixels a side, which a very tall picture could pass.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * 3;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, pixels + stride * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool libpng_save(const std::string& path, std::uint32_t width,
                 std::uint32_t height, const std::uint8_t* pixels) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool encoded = encode(file, width, height, pixels);
  // fclose stands first so that the file is closed even when encoding failed; its result also
  // catches buffered bytes that could not be written.
  return std::fclose(file) == 0 && encoded;
}
