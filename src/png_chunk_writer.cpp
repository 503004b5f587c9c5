/*
 * Writes a PNG as a stream of chunks into a byte sink, gathering compressed image data in one
 * buffer so that each IDAT chunk goes out in a single write. begin() comes first: it keeps the
 * sink's address for the later writes and sends signature and IHDR. Data then arrives through
 * append(), or is put straight into the buffer and reported by wrote(); end() sends what is left,
 * with IEND behind it. The sink must outlive these calls.
 */
#include "png_chunk_writer.hpp"

#include <isa-l/crc.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace graph_loops {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                        '\r', '\n', 0x1A, '\n'};

// Chunk framing: 4 bytes of length and 4 of type before the data, 4 bytes
// of CRC after it.
constexpr std::size_t kChunkHead = 8;
constexpr std::size_t kChunkTail = 4;
constexpr std::size_t kIendBytes = kChunkHead + kChunkTail;
constexpr std::size_t kIhdrData = 13;

// PNG numbers are big-endian whatever the machine: 800 (0x320) becomes 00 00 03 20.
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
  // The CRC covers type and data but not the length, hence 4 + size; the type must be in place
  // before this.
  const std::uint32_t crc = crc32_gzip_refl(0, chunk + 4, 4 + size);
  put_be32(chunk + kChunkHead + size, crc);
  return kChunkHead + size + kChunkTail;
}

}  // namespace

// Room for a full IDAT chunk and the 12 bytes of an empty IEND, so the last emit() can send both
// together.
PngChunkWriter::PngChunkWriter(WorkMemory& memory)
    : chunk_(memory, kChunkHead + kIdatBytes + kChunkTail + kIendBytes, 1) {}

std::uint8_t* PngChunkWriter::idat_data() { return chunk_.data() + kChunkHead; }

std::expected<void, SystemError> PngChunkWriter::send(const std::uint8_t* data,
                                                      std::size_t size) {
  return sink_->write({data, size});
}

std::expected<void, SystemError> PngChunkWriter::begin(ByteSink& sink,
                                                       std::uint32_t width,
                                                       std::uint32_t height) {
  sink_ = &sink;
  filled_ = 0;
  std::uint8_t head[sizeof kSignature + kChunkHead + kIhdrData + kChunkTail];
  std::memcpy(head, kSignature, sizeof kSignature);
  std::uint8_t* ihdr = head + sizeof kSignature;
  std::uint8_t* fields = ihdr + kChunkHead;
  put_be32(fields, width);
  put_be32(fields + 4, height);
  fields[8] = 8;   // bits per channel
  fields[9] = 2;   // truecolour
  fields[10] = 0;  // deflate
  fields[11] = 0;  // adaptive filtering, a filter byte per row
  fields[12] = 0;  // no interlace
  frame_chunk(ihdr, "IHDR", kIhdrData);
  return send(head, sizeof head);
}

// With nothing gathered no empty IDAT is made: the last call then sends IEND alone. 100 gathered
// bytes give 112, or 124 with IEND.
std::expected<void, SystemError> PngChunkWriter::emit(bool last) {
  std::size_t size =
      filled_ == 0 ? 0 : frame_chunk(chunk_.data(), "IDAT", filled_);
  if (last) size += frame_chunk(chunk_.data() + size, "IEND", 0);
  filled_ = 0;
  if (size == 0) return {};
  return send(chunk_.data(), size);
}

std::expected<void, SystemError> PngChunkWriter::wrote(std::size_t size) {
  assert(size <= kIdatBytes - filled_);
  filled_ += size;
  // A full buffer leaves at once, so filled_ is below kIdatBytes again on return, even when the
  // write fails.
  if (filled_ < kIdatBytes) return {};
  return emit(false);
}

std::expected<void, SystemError> PngChunkWriter::append(
    std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::span<std::uint8_t> free = room();
    const std::size_t take = std::min(bytes.size(), free.size());
    std::memcpy(free.data(), bytes.data(), take);
    bytes = bytes.subspan(take);
    if (auto done = wrote(take); !done) return done;
  }
  return {};
}

std::expected<void, SystemError> PngChunkWriter::end() { return emit(true); }

}  // namespace graph_loops
