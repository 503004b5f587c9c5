// The PNG file around the image data: the signature, IHDR, the zlib stream
// cut into IDAT chunks of kIdatBytes (the last one shorter), IEND, every
// chunk with its CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "byte_sink.hpp"
#include "system_error.hpp"
#include "work_memory.hpp"

namespace graph_loops {

class PngChunkWriter {
 public:
  // The data of one IDAT chunk.  Not chosen by a benchmark when it came in;
  // measured since (bench/RESULTS.md, "PNG encoder buffers"): 64 KiB and
  // 1 MiB gave save_png times within the noise of this.
  static constexpr std::size_t kIdatBytes = std::size_t{1} << 18;

  // Takes the memory of one chunk from `memory`.  Throws std::bad_alloc.
  explicit PngChunkWriter(WorkMemory& memory);

  // Starts a file in `sink`: the signature and IHDR of an 8-bit RGB picture
  // of `width` x `height` pixels, each in [1, 2^31 - 1].  The sink is used
  // until end().
  [[nodiscard]] std::expected<void, SystemError> begin(ByteSink& sink,
                                                       std::uint32_t width,
                                                       std::uint32_t height);

  // Where the stream's next bytes may be written in place: the rest of the
  // IDAT chunk being filled, never empty.
  [[nodiscard]] std::span<std::uint8_t> room() {
    return {idat_data() + filled_, kIdatBytes - filled_};
  }
  // Takes the first `size` bytes of room() as written; a chunk that fills
  // goes to the sink.
  [[nodiscard]] std::expected<void, SystemError> wrote(std::size_t size);
  // Copies bytes of the stream in.
  [[nodiscard]] std::expected<void, SystemError> append(
      std::span<const std::uint8_t> bytes);
  // The last IDAT chunk and IEND.
  [[nodiscard]] std::expected<void, SystemError> end();

 private:
  std::uint8_t* idat_data();
  std::expected<void, SystemError> send(const std::uint8_t* data,
                                        std::size_t size);
  // Writes the chunk filled so far; with `last`, IEND goes with it.
  std::expected<void, SystemError> emit(bool last);

  // One IDAT chunk being filled, framing included, with room for IEND.
  WorkBlock chunk_;
  // Invariant: filled_ < kIdatBytes between calls.
  std::size_t filled_ = 0;
  ByteSink* sink_ = nullptr;
};

}  // namespace graph_loops
