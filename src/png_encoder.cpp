/*
 * Runs one picture through a chain in which the row coder feeds the deflate stream and the stream
 * feeds the chunk writer, stopping at the first failure.
 */
#include "png_encoder.hpp"

#include <string>

namespace graph_loops {

// The three parts, each writing into the next.
struct PngEncoder::Parts {
  // Declaration order is construction order: `stream` keeps a reference to `chunks`, so `chunks`
  // must come first. Holding Parts by pointer keeps that reference valid when the encoder moves.
  std::uint32_t width;
  PngChunkWriter chunks;
  DeflateDriver stream;
  PngRowCoder rows;

  Parts(std::uint32_t w, RowCoding coding, WorkMemory& memory)
      : width(w),
        chunks(memory),
        stream(w, chunks),
        rows(w, coding, stream, memory) {}
};

PngEncoder::PngEncoder(std::uint32_t width, RowCoding coding,
                       WorkMemory& memory)
    : parts_(std::make_unique<Parts>(width, coding, memory)) {}
// Defined here, where Parts is complete, as unique_ptr needs to delete it.
PngEncoder::~PngEncoder() = default;
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;

std::expected<void, EncodeFailure> PngEncoder::encode(
    std::uint32_t height, const std::uint8_t* pixels, ByteSink& sink) {
  Parts& p = *parts_;
  // Checked before begin(), so a refused size leaves the sink untouched.
  if (p.width == 0 || height == 0 || p.width > 0x7fffffffu ||
      height > 0x7fffffffu) {
    return std::unexpected(
        content_failure("a picture of " + std::to_string(p.width) + " x " +
                        std::to_string(height) + " pixels has no PNG form"));
  }
  if (auto done = p.chunks.begin(sink, p.width, height); !done) return done;
  if (auto done = p.stream.start(); !done) return done;
  if (auto done = p.rows.encode(height, pixels); !done) return done;
  // The Adler-32 covers every row, and must be appended before end() closes the last IDAT chunk.
  if (auto done = p.stream.finish(); !done) return done;
  return p.chunks.end();
}

}  // namespace graph_loops
