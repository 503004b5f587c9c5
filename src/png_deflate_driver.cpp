#include "png_deflate_driver.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace graph_loops {

namespace {

// The zlib header: deflate with a 32 KiB window, no dictionary, the check
// bits that make it a multiple of 31.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};

constexpr std::uint8_t kFilterUp = 2;

// igzip's level 3, chosen for bytes that follow from the rows alone.
//
// What was measured (the encoder tests' PlacingMemory, which puts every
// buffer of the encoder at a new place among other pictures' bytes):
// level 1, the fastest, with its buffers placed among unreadable pages
// faulted 16,320 bytes before the start of the rows handed to it; with
// those pages readable, 56 of 1,000 encodings of a busy 800 x 900 picture
// and 21 of 300 of an 800 x 12,860 one gave other (valid) bytes for the
// same rows.  Zeros before the rows left 0 and 1; the leftover bytes after
// them and the level buffer's old contents each made 1 of 300 differ.
// With all of those cleared (below, and png_row_coder.hpp) level 1 still
// gave other bytes in about 1 of 1,500 encodings, not the same ones from
// run to run: with every buffer at the start of a page none differed
// (3,060 encodings), and an offset inside its page of the level buffer,
// of the output chunk or of the stream state alone was enough to bring
// differences back.  Where in a page igzip's buffers start reaches its
// choices; how, was not pinned down.  Level 3, in the same framing and
// with the same offsets, gave one set of bytes in every run of the test,
// at 0.2 to 0.4 of libpng level 1's time and within 1.1 of its file sizes
// on the workloads (bench/RESULTS.md, "Bytes that follow from the
// pixels").  The clearing stays: it costs microseconds a picture and keeps
// what igzip reads beside its input fixed.
constexpr std::uint32_t kLevel = 3;
constexpr std::size_t kLevelBufferBytes = ISAL_DEF_LVL3_DEFAULT;
// The stream state's head array wants a cache line of its own.
constexpr std::size_t kStreamAlignment = 64;

// Bits packed before they are handed on.  16 KiB and 256 KiB gave save_png
// times within the noise of these 64 KiB (bench/RESULTS.md, "PNG encoder
// buffers"); only blank runs go through it.
constexpr std::size_t kPackedBytes = std::size_t{1} << 16;

// --- The deflate blocks of the encoder's own (RFC 1951) ---

// Length codes 257 to 285: the shortest length of each and its extra bits.
constexpr std::uint16_t kLengthBase[29] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                           1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                           4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a dynamic block gives the code lengths' own lengths.
constexpr std::uint8_t kCodeLengthOrder[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kEndOfBlock = 256;

// The length code of a match length in [3, 258].
unsigned length_code(unsigned length) {
  unsigned code = 0;
  while (code + 1 < 29 && kLengthBase[code + 1] <= length) ++code;
  return code;
}

using Bits = DeflateBits;

std::uint32_t reversed(std::uint32_t code, unsigned length) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < length; ++i)
    out |= ((code >> i) & 1u) << (length - 1 - i);
  return out;
}

// Huffman code lengths for the symbols of nonzero frequency; at least two
// symbols must be used, so that the code is complete.  Few symbols are ever
// used here, so the plain pairing of the two lightest is enough and no
// length comes near `max_length` (asserted).
std::vector<std::uint8_t> huffman_lengths(
    const std::vector<std::uint32_t>& frequency, unsigned max_length) {
  struct Node {
    std::uint64_t weight;
    int parent;
  };
  std::vector<Node> nodes;
  std::vector<int> leaf(frequency.size(), -1);
  std::vector<int> open;
  for (std::size_t s = 0; s < frequency.size(); ++s) {
    if (frequency[s] == 0) continue;
    leaf[s] = static_cast<int>(nodes.size());
    open.push_back(leaf[s]);
    nodes.push_back({frequency[s], -1});
  }
  assert(open.size() >= 2);
  while (open.size() > 1) {
    std::sort(open.begin(), open.end(), [&](int a, int b) {
      return nodes[static_cast<std::size_t>(a)].weight >
             nodes[static_cast<std::size_t>(b)].weight;
    });
    const int a = open.back();
    open.pop_back();
    const int b = open.back();
    open.pop_back();
    const int joined = static_cast<int>(nodes.size());
    nodes.push_back({nodes[static_cast<std::size_t>(a)].weight +
                         nodes[static_cast<std::size_t>(b)].weight,
                     -1});
    nodes[static_cast<std::size_t>(a)].parent = joined;
    nodes[static_cast<std::size_t>(b)].parent = joined;
    open.push_back(joined);
  }
  std::vector<std::uint8_t> lengths(frequency.size(), 0);
  for (std::size_t s = 0; s < frequency.size(); ++s) {
    if (leaf[s] < 0) continue;
    unsigned depth = 0;
    for (int n = leaf[s]; nodes[static_cast<std::size_t>(n)].parent >= 0;
         n = nodes[static_cast<std::size_t>(n)].parent) {
      ++depth;
    }
    assert(depth >= 1 && depth <= max_length);
    (void)max_length;
    lengths[s] = static_cast<std::uint8_t>(depth);
  }
  return lengths;
}

// The canonical codes of a set of lengths, bit-reversed for writing.
std::vector<Bits> canonical_codes(const std::vector<std::uint8_t>& lengths) {
  unsigned count[16] = {};
  for (const std::uint8_t length : lengths) ++count[length];
  count[0] = 0;
  std::uint32_t next[16] = {};
  std::uint32_t code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<Bits> codes(lengths.size(), Bits{0, 0});
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] == 0) continue;
    codes[s] = {reversed(next[lengths[s]]++, lengths[s]), lengths[s]};
  }
  return codes;
}

// A row equal to the row above, filtered "up", is its filter byte 2, a
// literal 0, and the other 3 * width - 1 zeros as matches at distance 1:
// `full` of the longest length, 258, and the `rest`, a match of its own
// from 3 on, else that many literals 0.
struct RepeatRowSymbols {
  std::uint64_t full;
  unsigned rest;
};

RepeatRowSymbols repeat_row_symbols(std::uint32_t width) {
  const std::uint64_t zeros = std::uint64_t{width} * 3 - 1;
  return {zeros / 258, static_cast<unsigned>(zeros % 258)};
}

// How often each literal/length symbol comes in one row, with the end of
// the block, which is all that the code of such a block must tell apart.
std::vector<std::uint32_t> repeat_row_frequency(RepeatRowSymbols symbols) {
  std::vector<std::uint32_t> frequency(286, 0);
  frequency[kFilterUp] = 1;
  frequency[0] = 1 + (symbols.rest < 3 ? symbols.rest : 0);
  frequency[kEndOfBlock] = 1;
  if (symbols.full > 0) {
    frequency[257 + 28] += static_cast<std::uint32_t>(symbols.full);
  }
  if (symbols.rest >= 3) frequency[257 + length_code(symbols.rest)] += 1;
  return frequency;
}

// The bits of one row under the literal/length `codes`, `distance_one`
// being the code of distance 1.
std::vector<Bits> repeat_row_bits(RepeatRowSymbols symbols,
                                  const std::vector<Bits>& codes,
                                  Bits distance_one) {
  std::vector<Bits> row;
  auto match = [&](unsigned length) {
    const unsigned code = length_code(length);
    row.push_back(codes[257 + code]);
    if (kLengthExtra[code] > 0) {
      row.push_back({length - kLengthBase[code], kLengthExtra[code]});
    }
    row.push_back(distance_one);
  };
  row.push_back(codes[kFilterUp]);
  row.push_back(codes[0]);
  for (std::uint64_t m = 0; m < symbols.full; ++m) match(258);
  if (symbols.rest >= 3) {
    match(symbols.rest);
  } else {
    for (unsigned r = 0; r < symbols.rest; ++r) row.push_back(codes[0]);
  }
  return row;
}

// The header of a dynamic block after its BFINAL bit: BTYPE, the counts,
// then the code lengths of both codes in one sequence, zeros in runs (codes
// 17 and 18), under a code of their own.
std::vector<Bits> dynamic_block_header(
    const std::vector<std::uint8_t>& lengths,
    const std::vector<std::uint8_t>& distance_lengths) {
  std::size_t literal_count = 257;
  for (std::size_t s = 257; s < lengths.size(); ++s) {
    if (lengths[s] != 0) literal_count = s + 1;
  }
  std::vector<std::uint8_t> all(
      lengths.begin(),
      lengths.begin() + static_cast<std::ptrdiff_t>(literal_count));
  all.insert(all.end(), distance_lengths.begin(), distance_lengths.end());
  struct Token {
    unsigned symbol;
    unsigned extra;
    unsigned extra_bits;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t run = 1;
    while (i + run < all.size() && all[i + run] == all[i]) ++run;
    if (all[i] != 0 || run < 3) {
      tokens.push_back({all[i], 0, 0});
      ++i;
      continue;
    }
    const std::size_t take = std::min<std::size_t>(run, 138);
    if (take >= 11) {
      tokens.push_back({18, static_cast<unsigned>(take - 11), 7});
    } else {
      tokens.push_back({17, static_cast<unsigned>(take - 3), 3});
    }
    i += take;
  }
  std::vector<std::uint32_t> token_frequency(19, 0);
  for (const Token& t : tokens) ++token_frequency[t.symbol];
  if (std::count_if(token_frequency.begin(), token_frequency.end(),
                    [](std::uint32_t f) { return f != 0; }) < 2) {
    ++token_frequency[token_frequency[0] == 0 ? 0 : 1];
  }
  const std::vector<std::uint8_t> token_lengths =
      huffman_lengths(token_frequency, 7);
  const std::vector<Bits> token_codes = canonical_codes(token_lengths);
  unsigned given = 4;
  for (unsigned k = 0; k < 19; ++k) {
    if (token_lengths[kCodeLengthOrder[k]] != 0) given = std::max(given, k + 1);
  }
  std::vector<Bits> header;
  header.push_back({2, 2});  // BTYPE 10: dynamic codes
  header.push_back({static_cast<std::uint32_t>(literal_count - 257), 5});
  header.push_back(
      {static_cast<std::uint32_t>(distance_lengths.size() - 1), 5});
  header.push_back({given - 4, 4});
  for (unsigned k = 0; k < given; ++k) {
    header.push_back({token_lengths[kCodeLengthOrder[k]], 3});
  }
  for (const Token& t : tokens) {
    header.push_back(token_codes[t.symbol]);
    if (t.extra_bits > 0) header.push_back({t.extra, t.extra_bits});
  }
  return header;
}

// The bits of one dynamic block of rows that equal the row above, filtered
// "up".  The same for every such row of a width, so it is made once per
// encoder.
struct RepeatRowCode {
  std::vector<Bits> header;  // after the BFINAL bit: BTYPE and the code
  std::vector<Bits> row;
  Bits end_of_block{};

  explicit RepeatRowCode(std::uint32_t width) {
    const RepeatRowSymbols symbols = repeat_row_symbols(width);
    const std::vector<std::uint8_t> lengths =
        huffman_lengths(repeat_row_frequency(symbols), 15);
    const std::vector<Bits> codes = canonical_codes(lengths);
    // Two distance codes of one bit each (distances 1 and 2), a complete
    // code as every decoder accepts; only distance 1 is used.
    const std::vector<std::uint8_t> distance_lengths = {1, 1};
    const std::vector<Bits> distance = canonical_codes(distance_lengths);
    row = repeat_row_bits(symbols, codes, distance[0]);
    end_of_block = codes[kEndOfBlock];
    header = dynamic_block_header(lengths, distance_lengths);
  }
};

}  // namespace

DeflateDriver::DeflateDriver(std::uint32_t width, PngChunkWriter& out,
                             WorkMemory& memory)
    : out_(out),
      stream_home_(memory, sizeof(isal_zstream), kStreamAlignment),
      stream_(::new(stream_home_.data()) isal_zstream{}),
      level_buffer_(memory, kLevelBufferBytes, 1),
      repeat_row_(std::size_t{width} * 3 + 1, 0) {
  repeat_row_[0] = kFilterUp;
  RepeatRowCode code(width);
  repeat_header_ = std::move(code.header);
  repeat_bits_ = std::move(code.row);
  end_of_block_ = code.end_of_block;
  packed_.reserve(kPackedBytes + 64);
}

void DeflateDriver::pack(Bits bits) {
  pending_ |= std::uint64_t{bits.value} << count_;
  count_ += bits.count;
  while (count_ >= 8) {
    packed_.push_back(static_cast<std::uint8_t>(pending_));
    pending_ >>= 8;
    count_ -= 8;
  }
}

std::expected<void, SystemError> DeflateDriver::drain_packer() {
  auto done = out_.append(packed_);
  packed_.clear();
  return done;
}

std::expected<void, SystemError> DeflateDriver::start() {
  *stream_ = isal_zstream{};
  std::memset(level_buffer_.data(), 0, level_buffer_.size());
  isal_deflate_init(stream_);
  stream_->level = kLevel;
  stream_->level_buf = level_buffer_.data();
  stream_->level_buf_size = static_cast<std::uint32_t>(level_buffer_.size());
  stream_->gzip_flag = IGZIP_DEFLATE;  // the zlib wrapper is ours
  adler_ = 1;
  packed_.clear();
  pending_ = 0;
  count_ = 0;
  return out_.append(kZlibHeader);
}

std::expected<void, SystemError> DeflateDriver::deflate(
    std::span<const std::uint8_t> rows, Flush flush) {
  adler_ = isal_adler32(adler_, rows.data(), rows.size());
  isal_zstream& stream = *stream_;
  // igzip reads its input only; its header takes it without const.
  stream.next_in = const_cast<std::uint8_t*>(rows.data());
  stream.avail_in = static_cast<std::uint32_t>(rows.size());
  stream.flush = flush == Flush::kFull ? FULL_FLUSH : NO_FLUSH;
  stream.end_of_stream = flush == Flush::kLast ? 1 : 0;
  for (;;) {
    const std::span<std::uint8_t> room = out_.room();
    stream.next_out = room.data();
    stream.avail_out = static_cast<std::uint32_t>(room.size());
    if (const int status = isal_deflate(&stream); status != COMP_OK) {
      return std::unexpected(content_failure(
          "the deflater failed with status " + std::to_string(status)));
    }
    const bool full = stream.avail_out == 0;
    if (auto done = out_.wrote(room.size() - stream.avail_out); !done) {
      return done;
    }
    if (flush == Flush::kLast) {
      if (stream.internal_state.state == ZSTATE_END) return {};
    } else if (!full && stream.avail_in == 0) {
      // With output room left, everything given has gone out, flushed as
      // asked.
      return {};
    }
  }
}

std::expected<void, SystemError> DeflateDriver::repeat_rows(std::uint32_t rows,
                                                            bool last) {
  pack({last ? 1u : 0u, 1});
  for (const Bits& bits : repeat_header_) pack(bits);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (const Bits& bits : repeat_bits_) pack(bits);
    adler_ = isal_adler32(adler_, repeat_row_.data(), repeat_row_.size());
    if (packed_.size() >= kPackedBytes) {
      if (auto done = drain_packer(); !done) return done;
    }
  }
  pack(end_of_block_);
  if (!last) pack({0, 3});  // an empty stored block to realign
  if (count_ > 0) pack({0, 8 - count_});
  if (!last) {
    for (const std::uint32_t byte : {0x00u, 0x00u, 0xFFu, 0xFFu}) {
      pack({byte, 8});
    }
  }
  return drain_packer();
}

std::expected<void, SystemError> DeflateDriver::finish() {
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler_ >> 24),
                                   static_cast<std::uint8_t>(adler_ >> 16),
                                   static_cast<std::uint8_t>(adler_ >> 8),
                                   static_cast<std::uint8_t>(adler_)};
  return out_.append(trailer);
}

}  // namespace graph_loops
