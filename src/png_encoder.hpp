// Encoding the picture as PNG, the one kind of picture the program saves.
//
// What it writes, in this order: the PNG signature; IHDR (the width and
// height, bit depth 8, colour type 2 (RGB), compression 0, filter method 0,
// no interlace); the image data as IDAT chunks of kIdatBytes each, the last
// one shorter; IEND.  Every chunk carries its CRC-32.  The image data is one
// zlib stream: its header, deflate blocks, the Adler-32 of the filtered rows.
//
// How the rows become deflate blocks (RowCoding::kRepeatRuns, the
// program's): a run of at least kMinRepeatRun rows that each equal the row
// above is filtered "up", which makes each row its filter byte and zeros, and
// is written in one block of the encoder's own, every row the same few codes
// (distance-1 matches; 4 bytes a row 800 pixels wide).  Every other row is
// filtered with none and deflated by ISA-L's stateful igzip at level 1,
// kBlockRows rows at a time, so no filtered copy of the whole picture is
// ever held; before a run of the encoder's own, igzip is flushed fully, so
// that it refers to nothing it has not seen.  igzip alone spends some 14
// bytes on each blank row, since the match it finds is the row above, 2,401
// bytes back (bench/RESULTS.md, "PNG row coding").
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

#include "output.hpp"
#include "system_error.hpp"

namespace graph_loops {

// Why encoding stopped: the sink's failure when a write failed; otherwise
// a content failure whose detail says what the encoder refused.
using EncodeFailure = SystemError;

// How rows are coded.  kRepeatRuns is the program's (above); kNone and kUp
// give every row to igzip, filtered with none or with "up" (the first row
// always with none), and serve to measure the choice.
enum class RowCoding { kRepeatRuns, kNone, kUp };

class PngEncoder {
 public:
  // The data of one IDAT chunk, and the rows handed to igzip at a time.
  // Neither was chosen by a benchmark when they came in; measured since
  // (bench/RESULTS.md, "PNG encoder buffers"): IDAT chunks of 64 KiB and
  // 1 MiB, and 8, 32 or 64 rows, gave save_png times within the noise of
  // these; 8 rows made files 0.1% smaller.
  static constexpr std::size_t kIdatBytes = std::size_t{1} << 18;
  static constexpr std::size_t kBlockRows = 16;
  // A run must save more than igzip's next block header (some 100 bytes)
  // and the two flushes.  On the workloads 4, 8 and 16 rows gave files
  // within 0.1% of each other, 32 one 16% larger for complete-300, whose
  // band has runs of about 20 rows (bench/RESULTS.md, "PNG row coding").
  static constexpr std::uint32_t kMinRepeatRun = 8;

  // Takes all the memory encode() needs for pictures `width` pixels wide,
  // so that no file need be made before it is had.  Throws std::bad_alloc.
  explicit PngEncoder(std::uint32_t width,
                      RowCoding coding = RowCoding::kRepeatRuns);
  ~PngEncoder();
  PngEncoder(PngEncoder&&) noexcept;
  PngEncoder& operator=(PngEncoder&&) noexcept;

  // Writes the whole PNG of `height` rows of `pixels` into `sink`.  Can be
  // called again for another picture of the same width.
  [[nodiscard]] std::expected<void, EncodeFailure> encode(
      std::uint32_t height, const std::uint8_t* pixels, Sink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace graph_loops
