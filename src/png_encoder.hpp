// Encoding the picture as PNG, the one kind of picture the program saves.
//
// What it writes, in this order: the PNG signature; IHDR (the width and
// height, bit depth 8, colour type 2 (RGB), compression 0, filter method 0,
// no interlace); the image data as IDAT chunks of kIdatBytes each, the last
// one shorter; IEND.  Every chunk carries its CRC-32.  The image data is one
// zlib stream (deflate, with its header and Adler-32 trailer) made by ISA-L's
// stateful igzip at level 1.  Each row is filtered on its own (filter type 0,
// none, or 2, "up", see RowFilter) into a block of kBlockRows rows, and the
// blocks are handed to the deflater one after another, so no filtered copy of
// the whole picture is ever held.
//
// What it assumes: the pixels are rows of 3 * width bytes (red, green, blue),
// top to bottom, tightly packed, and stay unchanged during encode(); width
// and height lie in [1, 2^31 - 1], the PNG limits; one encoder serves one
// width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace graph_loops {

// Where the encoded bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all `size` bytes; gives 0, or the errno of a write that failed.
  [[nodiscard]] virtual int write(const std::uint8_t* data,
                                  std::size_t size) = 0;
};

// Why encoding stopped: `error_number` is the sink's errno when a write
// failed; otherwise it is 0 and `message` says what the encoder refused.
struct EncodeFailure {
  int error_number = 0;
  std::string message;

  friend bool operator==(const EncodeFailure&, const EncodeFailure&) = default;
};

// The filter of every row but the first, which is always filtered with none
// ("up" of a first row is the same as none).  kNone is the program's: igzip
// finds the repeats of the row above as matches by itself, and on every
// workload the files came out 5 to 15% smaller than with "up", about as fast
// (bench/RESULTS.md, "PNG row filters").
enum class RowFilter { kNone, kUp };

class PngEncoder {
 public:
  static constexpr std::size_t kIdatBytes = std::size_t{1} << 18;
  static constexpr std::size_t kBlockRows = 16;

  // Takes all the memory encode() needs for pictures `width` pixels wide,
  // so that no file need be made before it is had.  Throws std::bad_alloc.
  explicit PngEncoder(std::uint32_t width, RowFilter filter = RowFilter::kNone);
  ~PngEncoder();
  PngEncoder(PngEncoder&&) noexcept;
  PngEncoder& operator=(PngEncoder&&) noexcept;

  // Writes the whole PNG of `height` rows of `pixels` into `sink`.  Can be
  // called again for another picture of the same width.
  [[nodiscard]] std::expected<void, EncodeFailure> encode(
      std::uint32_t height, const std::uint8_t* pixels, ByteSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace graph_loops
