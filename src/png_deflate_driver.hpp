// The zlib stream of a PNG's image data: its header, the deflate blocks of
// the filtered rows, the Adler-32 of those rows, every block made here.
// Rows come in two ways: a group of rows as one dynamic block whose matches
// are those with the byte one pixel back and the byte a row up, found
// greedily within the group, so that the bytes follow from the rows alone;
// or, for a run of rows that each equal the row above, "up"-filtered, as a
// block whose every row is the same few codes (distance-1 matches; 4 bytes
// a row 800 pixels wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "png_chunk_writer.hpp"
#include "system_error.hpp"

namespace graph_loops {

// A piece of the bit stream: `count` bits, the first in the lowest bit.
struct DeflateBits {
  std::uint32_t value;
  unsigned count;
};

class DeflateDriver {
 public:
  // How a call to deflate() ends.  Every call is a block of its own that
  // refers to nothing before it, so kNone and kFull are the same; kLast
  // makes it the stream's last block and pads it to a byte.
  enum class Flush { kNone, kFull, kLast };

  // For rows of `width` pixels, the stream's bytes going to `out`.  Throws
  // std::bad_alloc.
  DeflateDriver(std::uint32_t width, PngChunkWriter& out);
  DeflateDriver(const DeflateDriver&) = delete;
  DeflateDriver& operator=(const DeflateDriver&) = delete;

  // A fresh stream: the zlib header.
  [[nodiscard]] std::expected<void, SystemError> start();
  // Deflates filtered rows, filter bytes included, as one block (none if
  // `rows` is empty and this is not the last).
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
  // The distance to the same byte a row up: 3 * width + 1.
  std::size_t row_distance_;
  // The symbols of the block being made: a literal byte below 256, else
  // the match length with kFromPixel (distance 3) or kFromUp (a row up).
  static constexpr std::uint16_t kFromPixel = 0x200;
  static constexpr std::uint16_t kFromUp = 0x400;
  static constexpr std::uint16_t kLengthMask = 0x1FF;
  std::vector<std::uint16_t> symbols_;
  // Per match length: its symbol and extra bits.
  struct LengthSymbol {
    std::uint16_t symbol;
    std::uint16_t extra;
    std::uint8_t extra_bits;
  };
  LengthSymbol length_symbol_[259] = {};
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
