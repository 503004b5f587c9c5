// How a picture's rows become the PNG's filtered rows and go to the deflate
// driver.  RowCoding::kRepeatRuns, the program's: a run of at least
// kMinRepeatRun rows that each equal the row above is filtered "up" and
// written as one block of the driver's own; every other row is filtered with
// none and deflated kBlockRows rows at a time, each group a block of its
// own, so no filtered copy of the whole picture is ever held.  A deflater
// alone spends some 14 bytes on each blank row, since the match it finds is
// the row above, 2,401 bytes back (bench/RESULTS.md, "PNG row coding").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "png_deflate_driver.hpp"
#include "system_error.hpp"
#include "work_memory.hpp"

namespace graph_loops {

// How rows are coded.  kRepeatRuns is the program's (above); kNone and kUp
// give every row to the deflater, filtered with none or with "up" (the first
// row always with none), and serve to measure the choice.
enum class RowCoding { kRepeatRuns, kNone, kUp };

class PngRowCoder {
 public:
  // The rows handed to the deflater at a time.  Not chosen by a benchmark when
  // it came in; measured since (bench/RESULTS.md, "PNG encoder buffers"): 8, 32
  // or 64 rows gave save_png times within the noise of these; 8 rows made files
  // 0.1% smaller.
  static constexpr std::size_t kBlockRows = 16;
  // A run must save more than the next block header (some 100 bytes)
  // and the two flushes.  On the workloads 4, 8 and 16 rows gave files
  // within 0.1% of each other, 32 one 16% larger for complete-300, whose
  // band has runs of about 20 rows (bench/RESULTS.md, "PNG row coding").
  static constexpr std::uint32_t kMinRepeatRun = 8;

  // Rows of `width` pixels to `driver`; the block of filtered rows comes
  // from `memory`.  Throws std::bad_alloc.
  PngRowCoder(std::uint32_t width, RowCoding coding, DeflateDriver& driver,
              WorkMemory& memory);

  // Every row of the `height` rows of `pixels` (3 * width bytes each, top to
  // bottom) as deflate blocks, the last one final.
  [[nodiscard]] std::expected<void, SystemError> encode(
      std::uint32_t height, const std::uint8_t* pixels);

 private:
  // Where the block's rows start.
  std::uint8_t* rows();
  // Filters row y into the block.
  void add_row(std::uint32_t y, const std::uint8_t* pixels);
  // Hands the block's rows to the deflater.
  std::expected<void, SystemError> deflate_block(DeflateDriver::Flush flush);

  std::size_t row_bytes_;  // 3 * width
  RowCoding coding_;
  DeflateDriver& driver_;
  // Room for kBlockRows filtered rows, each its filter byte and
  // row_bytes_.
  WorkBlock block_;
  std::size_t block_rows_ = 0;
};

}  // namespace graph_loops
