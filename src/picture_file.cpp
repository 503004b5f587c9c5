#include "picture_file.hpp"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <new>
#include <utility>

#include "replace_file.hpp"

namespace graph_loops {

namespace {

// Hands the encoder's bytes to a descriptor as they come.
struct DescriptorSink final : ByteSink {
  int fd;
  explicit DescriptorSink(int f) : fd(f) {}
  int write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t done = ::write(fd, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += done;
      size -= static_cast<std::size_t>(done);
    }
    return 0;
  }
};

// The surface's pixels as the file's content, encoded as it is written.
class PngContent final : public FileContent {
 public:
  PngContent(PngEncoder& encoder, const Surface& surface)
      : encoder_(encoder), surface_(surface) {}

  std::expected<void, Failure> write_to(int fd) override {
    DescriptorSink sink{fd};
    auto encoded = encoder_.encode(surface_.height(), surface_.data(), sink);
    if (!encoded) {
      return std::unexpected(Failure{encoded.error().error_number,
                                     std::move(encoded.error().message)});
    }
    return {};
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
          DrawError{DrawStep::kSave, std::move(written.error())});
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        DrawError{DrawStep::kMemory, "out of memory: saving the picture"});
  }
  return {};
}

}  // namespace graph_loops
