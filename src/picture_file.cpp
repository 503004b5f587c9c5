#include "picture_file.hpp"

#include <cstdint>
#include <new>

#include "byte_sink.hpp"
#include "replace_file.hpp"

namespace graph_loops {

namespace {

// The surface's pixels as the file's content, encoded as it is written.
class PngContent final : public FileContent {
 public:
  PngContent(PngEncoder& encoder, const Surface& surface)
      : encoder_(encoder), surface_(surface) {}

  std::expected<void, Failure> write_to(int fd) override {
    FdByteSink sink(fd);
    // The file's sizes are unsigned 32-bit numbers; a surface's are never
    // negative.
    return encoder_.encode(static_cast<std::uint32_t>(surface_.height()),
                           surface_.data(), sink);
  }

 private:
  PngEncoder& encoder_;
  const Surface& surface_;
};

}  // namespace

std::expected<void, DrawError> save_picture(const Surface& surface,
                                            PngEncoder& encoder,
                                            const std::string& target) {
  try {
    PngContent content(encoder, surface);
    if (auto written = replace_file(target, content); !written) {
      return std::unexpected(
          DrawError{describe_file_failure(target, written.error())});
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(DrawError{"out of memory: saving the picture"});
  }
  return {};
}

}  // namespace graph_loops
