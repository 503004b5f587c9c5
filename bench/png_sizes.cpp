// Prints the size of a PNG file and of the baseline's encoding of the same
// pixels (libpng_save.hpp): "<bytes> <baseline bytes>".
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "libpng_save.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: png_sizes PICTURE SCRATCH\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, argv[1]) == 0) return 1;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    return 1;
  }
  if (!libpng_save(argv[2], image.width, image.height, pixels.data())) return 1;
  std::printf("%ju %ju\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(argv[1])),
              static_cast<std::uintmax_t>(std::filesystem::file_size(argv[2])));
  std::filesystem::remove(argv[2]);
  return 0;
}
