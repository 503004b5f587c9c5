// The zlib stream of a PNG's image data: its header, the deflate blocks of
// the filtered rows, the Adler-32 of those rows.  Rows come in two ways:
// through ISA-L's igzip, or, for a run of rows that each equal the row
// above, "up"-filtered, as a block of the driver's own whose every row is
// the same few codes (distance-1 matches; 4 bytes a row 800 pixels wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "png_chunk_writer.hpp"
#include "system_error.hpp"
#include "work_memory.hpp"

struct isal_zstream;

namespace graph_loops {

// A piece of the bit stream: `count` bits, the first in the lowest bit.
struct DeflateBits {
  std::uint32_t value;
  unsigned count;
};

class DeflateDriver {
 public:
  // How a call to deflate() ends: kNone may keep bytes back for what comes
  // next; kFull puts everything out, byte-aligned, and nothing after it
  // refers to anything before it; kLast ends the stream's last block.
  enum class Flush { kNone, kFull, kLast };

  // For rows of `width` pixels, the stream's bytes going to `out`.  Takes
  // igzip's state and level buffer from `memory`.  Throws std::bad_alloc.
  DeflateDriver(std::uint32_t width, PngChunkWriter& out, WorkMemory& memory);
  DeflateDriver(const DeflateDriver&) = delete;
  DeflateDriver& operator=(const DeflateDriver&) = delete;

  // A fresh stream: igzip set up anew, and the zlib header.
  [[nodiscard]] std::expected<void, SystemError> start();
  // Deflates filtered rows, filter bytes included.
  [[nodiscard]] std::expected<void, SystemError> deflate(
      std::span<const std::uint8_t> rows, Flush flush);
  // `rows` rows that equal the row above, in a block of the driver's own;
  // the last one of the stream with `last`.  Whatever went to deflate()
  // before must have ended with kFull.
  [[nodiscard]] std::expected<void, SystemError> repeat_rows(std::uint32_t rows,
                                                             bool last);
  // The Adler-32 after the last block.
  [[nodiscard]] std::expected<void, SystemError> finish();

 private:
  std::expected<void, SystemError> drain_packer();
  void pack(DeflateBits bits);

  PngChunkWriter& out_;
  WorkBlock stream_home_;  // igzip's stream state
  isal_zstream* stream_;
  WorkBlock level_buffer_;  // igzip's own further state
  // An "up"-filtered row equal to the one above: 2 and zeros.
  std::vector<std::uint8_t> repeat_row_;
  // The bits of a block of such rows: its header after the BFINAL bit, one
  // row, the end of the block.
  std::vector<DeflateBits> repeat_header_;
  std::vector<DeflateBits> repeat_bits_;
  DeflateBits end_of_block_{};
  // Bits packed into bytes, the first bit in the lowest place; pending_
  // holds count_ < 8 bits not yet a byte.
  std::vector<std::uint8_t> packed_;
  std::uint64_t pending_ = 0;
  unsigned count_ = 0;
  std::uint32_t adler_ = 1;
};

}  // namespace graph_loops
