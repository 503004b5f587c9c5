#include "png_encoder.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cassert>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace graph_loops {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        '\r', '\n', 0x1A, '\n'};

// Chunk framing: 4 bytes of length and 4 of type before the data, 4 bytes
// of CRC after it.
constexpr std::size_t kChunkHead = 8;
constexpr std::size_t kChunkTail = 4;
constexpr std::size_t kIendBytes = kChunkHead + kChunkTail;

void put_be32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Frames the `size` data bytes that stand at chunk + kChunkHead: length and
// type before them, the CRC-32 of type and data after them.  Gives the whole
// chunk's size.
std::size_t frame_chunk(std::uint8_t* chunk, const char (&type)[5],
                        std::size_t size) {
  put_be32(chunk, static_cast<std::uint32_t>(size));
  std::memcpy(chunk + 4, type, 4);
  const std::uint32_t crc = crc32_gzip_refl(0, chunk + 4, 4 + size);
  put_be32(chunk + kChunkHead + size, crc);
  return kChunkHead + size + kChunkTail;
}

}  // namespace

struct PngEncoder::State {
  std::uint32_t width;
  RowFilter filter;
  std::size_t row_bytes;  // 3 * width
  isal_zstream stream;
  std::vector<std::uint8_t> level_buffer;
  // kBlockRows filtered rows, each its filter byte and row_bytes.
  std::vector<std::uint8_t> block;
  // One IDAT chunk being filled, with room for IEND behind it.
  std::vector<std::uint8_t> chunk;

  State(std::uint32_t w, RowFilter f)
      : width(w),
        filter(f),
        row_bytes(std::size_t{w} * 3),
        stream{},
        level_buffer(ISAL_DEF_LVL1_DEFAULT),
        block(kBlockRows * (std::size_t{w} * 3 + 1)),
        chunk(kChunkHead + kIdatBytes + kChunkTail + kIendBytes) {}

  std::uint8_t* idat_data() { return chunk.data() + kChunkHead; }

  // Writes the IDAT chunk filled so far; with `last`, IEND goes with it.
  int emit(std::size_t filled, bool last, ByteSink& sink) {
    std::size_t size =
        filled == 0 ? 0 : frame_chunk(chunk.data(), "IDAT", filled);
    if (last) size += frame_chunk(chunk.data() + size, "IEND", 0);
    if (size == 0) return 0;
    return sink.write(chunk.data(), size);
  }

  // Deflates what stands at stream.next_in, writing every IDAT chunk that
  // fills.  With stream.end_of_stream set, runs the stream to its end.
  std::expected<void, EncodeFailure> deflate(ByteSink& sink) {
    for (;;) {
      if (const int status = isal_deflate(&stream); status != COMP_OK) {
        return std::unexpected(EncodeFailure{
            0, "the deflater failed with status " + std::to_string(status)});
      }
      const bool ended = stream.internal_state.state == ZSTATE_END;
      if (stream.avail_out == 0 || ended) {
        const std::size_t filled = kIdatBytes - stream.avail_out;
        if (const int error = emit(filled, ended, sink); error != 0) {
          return std::unexpected(EncodeFailure{error, {}});
        }
        stream.next_out = idat_data();
        stream.avail_out = static_cast<std::uint32_t>(kIdatBytes);
        if (ended) return {};
        continue;
      }
      if (stream.avail_in == 0 && !stream.end_of_stream) return {};
    }
  }
};

PngEncoder::PngEncoder(std::uint32_t width, RowFilter filter)
    : state_(std::make_unique<State>(width, filter)) {}
PngEncoder::~PngEncoder() = default;
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;

std::expected<void, EncodeFailure> PngEncoder::encode(
    std::uint32_t height, const std::uint8_t* pixels, ByteSink& sink) {
  State& s = *state_;
  if (s.width == 0 || height == 0 || s.width > 0x7fffffffu ||
      height > 0x7fffffffu) {
    return std::unexpected(EncodeFailure{
        0, "a picture of " + std::to_string(s.width) + " x " +
               std::to_string(height) + " pixels has no PNG form"});
  }

  std::uint8_t head[sizeof kSignature + kChunkHead + 13 + kChunkTail];
  std::memcpy(head, kSignature, sizeof kSignature);
  std::uint8_t* ihdr = head + sizeof kSignature;
  std::uint8_t* fields = ihdr + kChunkHead;
  put_be32(fields, s.width);
  put_be32(fields + 4, height);
  fields[8] = 8;   // bits per channel
  fields[9] = 2;   // truecolour
  fields[10] = 0;  // deflate
  fields[11] = 0;  // adaptive filtering, a filter byte per row
  fields[12] = 0;  // no interlace
  frame_chunk(ihdr, "IHDR", 13);
  if (const int error = sink.write(head, sizeof head); error != 0) {
    return std::unexpected(EncodeFailure{error, {}});
  }

  isal_deflate_init(&s.stream);
  s.stream.level = 1;
  s.stream.level_buf = s.level_buffer.data();
  s.stream.level_buf_size = static_cast<std::uint32_t>(s.level_buffer.size());
  s.stream.gzip_flag = IGZIP_ZLIB;
  s.stream.next_out = s.idat_data();
  s.stream.avail_out = static_cast<std::uint32_t>(kIdatBytes);

  const std::size_t stride = s.row_bytes;
  const std::size_t filtered_stride = stride + 1;
  for (std::uint32_t y0 = 0; y0 < height; y0 += kBlockRows) {
    const std::uint32_t rows = std::min<std::uint32_t>(kBlockRows, height - y0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t y = y0 + r;
      std::uint8_t* out = s.block.data() + r * filtered_stride;
      const std::uint8_t* row = pixels + stride * y;
      if (y == 0 || s.filter == RowFilter::kNone) {
        out[0] = 0;
        std::memcpy(out + 1, row, stride);
      } else {
        out[0] = 2;
        const std::uint8_t* above = row - stride;
        for (std::size_t i = 0; i < stride; ++i) {
          out[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
        }
      }
    }
    s.stream.next_in = s.block.data();
    s.stream.avail_in = static_cast<std::uint32_t>(rows * filtered_stride);
    s.stream.end_of_stream = y0 + rows == height ? 1 : 0;
    if (auto done = s.deflate(sink); !done) return done;
  }
  assert(s.stream.internal_state.state == ZSTATE_END);
  return {};
}

}  // namespace graph_loops
