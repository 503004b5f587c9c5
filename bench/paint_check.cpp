// Checks the fast painter against the in-order painter on one data file:
// both pictures are drawn and compared pixel by pixel.  Prints the number
// of differing bytes and exits 1 when there are any.
#include <png.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "../tests/memory_sinks.hpp"
#include "chart.hpp"
#include "graph_input.hpp"
#include "loop_search.hpp"
#include "picture.hpp"

using namespace graph_loops;

namespace {

std::vector<unsigned char> read_rgb(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<unsigned char> pixels;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  image.format = PNG_FORMAT_RGB;
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    pixels.clear();
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: paint_check DATA_FILE\n");
    return 2;
  }
  const DataText text = read_data_text_from(argv[1]);
  auto data = parse_graph_data(text.view());
  if (!data) return 2;
  DiscardSink sink;
  Output out(sink);
  GoodLoops good{data->path, {}};
  if (data->path.size() > 2) good = *search_loops(data->path, data->nodes, out);
  const std::string summary =
      build_summary_text(*collect_loop_lengths(good, out));
  // A folder of its own: other runs may check at the same time, and the
  // temporary folder is everyone's.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "paint-check-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path folder = pattern;
  const std::string fast = (folder / "fast.png").string();
  const std::string plain = (folder / "plain.png").string();
  if (!draw_image(data->nodes, good, summary, out, fast, PaintOrder::kFast) ||
      !draw_image(data->nodes, good, summary, out, plain,
                  PaintOrder::kInOrder)) {
    return 2;
  }
  const auto a = read_rgb(fast);
  const auto b = read_rgb(plain);
  std::size_t differing = a.size() == b.size() ? 0 : a.size() + b.size();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    differing += a[i] != b[i];
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::printf("%zu\n", differing);
  return differing == 0 && !a.empty() ? 0 : 1;
}
