// PNG writing through libpng.  libpng reports errors by longjmp, so the code
// between setjmp and the end of the write holds no C++ objects that need
// destruction; the message travels out through a plain buffer.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "surface.hpp"

namespace graph_loops {

namespace {

struct PngFailure {
  std::jmp_buf jump;
  char message[256];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  std::longjmp(failure->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// 0 on success; otherwise `failure->message` says what went wrong.
int encode(std::FILE* file, std::uint32_t width, std::uint32_t height,
           const std::uint8_t* pixels, PngFailure* failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure,
                                            on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(failure->message, sizeof failure->message,
                  "cannot set up the PNG encoder");
    return 1;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(failure->jump) != 0) {
    png_destroy_write_struct(&png, &info);
    if (info == nullptr) {
      std::snprintf(failure->message, sizeof failure->message,
                    "cannot set up the PNG encoder");
    }
    return 1;
  }
  png_init_io(png, file);
  // The picture grows by 40 rows per summary line without limit.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Large flat areas: fast compression with the "up" filter keeps the save
  // quick and the file small.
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
  return 0;
}

}  // namespace

std::expected<void, std::string> write_rgb_png(const std::string& path,
                                               std::uint32_t width,
                                               std::uint32_t height,
                                               const std::uint8_t* pixels) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return std::unexpected("cannot write " + path + ": " +
                           std::strerror(errno));
  }
  PngFailure failure{};
  const int failed = encode(file, width, height, pixels, &failure);
  const int write_error = std::ferror(file) ? errno : 0;
  const bool closed = std::fclose(file) == 0;
  if (write_error != 0 || (!closed && failed == 0)) {
    return std::unexpected("cannot write " + path + ": " +
                           std::strerror(write_error != 0 ? write_error
                                                          : errno));
  }
  if (failed != 0) {
    return std::unexpected("cannot encode " + path + ": " +
                           std::string(failure.message));
  }
  return {};
}

}  // namespace graph_loops
