// Encoding the picture as PNG, the one kind of picture the program saves.
//
// What it writes, in this order: the PNG signature; IHDR (the width and
// height, bit depth 8, colour type 2 (RGB), compression 0, filter method 0,
// no interlace); the image data as IDAT chunks of kIdatBytes each, the last
// one shorter; IEND (png_chunk_writer.hpp).  The image data is one zlib
// stream (png_deflate_driver.hpp) of the rows as png_row_coder.hpp codes
// them.  The file's bytes are a function of the pixels (and the row coding)
// alone: not of where the encoder's memory lies, nor of what it held.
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

#include "byte_sink.hpp"
#include "png_chunk_writer.hpp"
#include "png_row_coder.hpp"
#include "system_error.hpp"
#include "work_memory.hpp"

namespace graph_loops {

// Why encoding stopped: the sink's failure when a write failed; otherwise
// a content failure whose detail says what the encoder refused.
using EncodeFailure = SystemError;

class PngEncoder {
 public:
  static constexpr std::size_t kIdatBytes = PngChunkWriter::kIdatBytes;
  static constexpr std::uint32_t kMinRepeatRun = PngRowCoder::kMinRepeatRun;

  // Takes all the memory encode() needs for pictures `width` pixels wide,
  // its buffers from `memory`, which must outlive the encoder, so that no
  // file need be made before it is had.  Throws std::bad_alloc.
  explicit PngEncoder(std::uint32_t width,
                      RowCoding coding = RowCoding::kRepeatRuns,
                      WorkMemory& memory = heap_memory());
  ~PngEncoder();
  PngEncoder(PngEncoder&&) noexcept;
  PngEncoder& operator=(PngEncoder&&) noexcept;

  // Writes the whole PNG of `height` rows of `pixels` into `sink`.  Can be
  // called again for another picture of the same width.
  [[nodiscard]] std::expected<void, EncodeFailure> encode(
      std::uint32_t height, const std::uint8_t* pixels, ByteSink& sink);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace graph_loops
