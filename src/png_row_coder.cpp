#include "png_row_coder.hpp"

#include <algorithm>
#include <cstring>

namespace graph_loops {

namespace {

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;

}  // namespace

PngRowCoder::PngRowCoder(std::uint32_t width, RowCoding coding,
                         DeflateDriver& driver, WorkMemory& memory)
    : row_bytes_(std::size_t{width} * 3),
      coding_(coding),
      driver_(driver),
      block_(memory, kBlockRows * (std::size_t{width} * 3 + 1), 1) {}

std::uint8_t* PngRowCoder::rows() { return block_.data(); }

std::expected<void, SystemError> PngRowCoder::deflate_block(
    DeflateDriver::Flush flush) {
  const std::size_t bytes = block_rows_ * (row_bytes_ + 1);
  block_rows_ = 0;
  return driver_.deflate({rows(), bytes}, flush);
}

void PngRowCoder::add_row(std::uint32_t y, const std::uint8_t* pixels) {
  std::uint8_t* out = rows() + block_rows_ * (row_bytes_ + 1);
  const std::uint8_t* row = pixels + row_bytes_ * y;
  if (y == 0 || coding_ != RowCoding::kUp) {
    out[0] = kFilterNone;
    std::memcpy(out + 1, row, row_bytes_);
  } else {
    out[0] = kFilterUp;
    const std::uint8_t* above = row - row_bytes_;
    for (std::size_t i = 0; i < row_bytes_; ++i) {
      out[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
  }
  ++block_rows_;
}

std::expected<void, SystemError> PngRowCoder::encode(
    std::uint32_t height, const std::uint8_t* pixels) {
  block_rows_ = 0;
  for (std::uint32_t y = 0; y < height;) {
    // The rows from y on that each equal the row above.
    std::uint32_t run = 0;
    if (coding_ == RowCoding::kRepeatRuns && y > 0) {
      const std::uint8_t* row = pixels + row_bytes_ * y;
      while (y + run < height &&
             std::memcmp(row, row - row_bytes_, row_bytes_) == 0) {
        ++run;
        row += row_bytes_;
      }
    }
    if (run >= kMinRepeatRun) {
      if (auto done = deflate_block(DeflateDriver::Flush::kFull); !done) {
        return done;
      }
      const bool ends = y + run == height;
      if (auto done = driver_.repeat_rows(run, ends); !done) return done;
      if (ends) return {};
      y += run;
      continue;
    }
    // Too short a run goes to the deflater with the row after it.
    const std::uint32_t rows = std::max<std::uint32_t>(run, 1);
    for (std::uint32_t r = 0; r < rows; ++r, ++y) {
      add_row(y, pixels);
      if (block_rows_ == kBlockRows && y + 1 < height) {
        if (auto done = deflate_block(DeflateDriver::Flush::kNone); !done) {
          return done;
        }
      }
    }
  }
  return deflate_block(DeflateDriver::Flush::kLast);
}

}  // namespace graph_loops
