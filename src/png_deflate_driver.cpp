#include "png_deflate_driver.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

namespace graph_loops {

namespace {

// The zlib header: deflate with a 32 KiB window, no dictionary, the check
// bits that make it a multiple of 31.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};

constexpr std::uint8_t kFilterUp = 2;

// The rows' blocks are made here rather than by a library deflater, so that
// the file follows from the pixels alone: igzip's fast levels (1 and 2)
// gave other valid bytes for the same rows depending on where in a page
// their buffers lay, its one-shot call at level 1 too, even with its whole
// state cleared before each call; its level 3 did not, but took some ten
// times as long as level 1 on a workload's rows, and libdeflate, whose
// calls each end the stream, would have needed every row in one buffer for
// about the time of level 3 (bench/RESULTS.md, "Bytes that follow from the
// pixels").  A drawn picture's matches are almost all the pixel before and
// the byte a row up; only those two are tried, greedily, within a group of
// rows, which is as fast as igzip's level 1 and gives smaller files than
// level 3 on the workloads.  Nothing in it reads outside the rows given.
//
// Longest match and farthest distance of deflate.
constexpr std::size_t kLongestMatch = 258;
constexpr std::size_t kFarthest = 32768;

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

// The depths of a Huffman tree over the symbols of nonzero frequency, or
// an empty vector if some depth exceeds `max_length`.  At least two symbols
// must be used.  Ties go to the lower node number, so that the code is a
// function of the frequencies alone.
std::vector<std::uint8_t> huffman_depths(
    const std::vector<std::uint32_t>& frequency, unsigned max_length) {
  struct Node {
    std::uint64_t weight;
    int parent;
  };
  std::vector<Node> nodes;
  std::vector<int> leaf(frequency.size(), -1);
  // The leaves by weight (ties by symbol); the joined nodes come in order of
  // weight too, so the two lightest are at the fronts of the two lists.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  for (std::size_t s = 0; s < frequency.size(); ++s) {
    if (frequency[s] != 0) order.emplace_back(frequency[s], s);
  }
  assert(order.size() >= 2);
  std::sort(order.begin(), order.end());
  for (const auto& [weight, s] : order) {
    leaf[s] = static_cast<int>(nodes.size());
    nodes.push_back({weight, -1});
  }
  const std::size_t leaves = nodes.size();
  std::size_t next_leaf = 0;
  std::size_t next_joined = leaves;
  auto lightest = [&]() {
    if (next_leaf < leaves &&
        (next_joined == nodes.size() ||
         nodes[next_leaf].weight <= nodes[next_joined].weight)) {
      return next_leaf++;
    }
    return next_joined++;
  };
  for (std::size_t k = 1; k < leaves; ++k) {
    const std::size_t a = lightest();
    const std::size_t b = lightest();
    const int joined = static_cast<int>(nodes.size());
    nodes.push_back({nodes[a].weight + nodes[b].weight, -1});
    nodes[a].parent = joined;
    nodes[b].parent = joined;
  }
  // Parents come after their children: depths from the root down.
  std::vector<unsigned> depth(nodes.size(), 0);
  for (std::size_t n = nodes.size() - 1; n-- > 0;) {
    depth[n] = depth[static_cast<std::size_t>(nodes[n].parent)] + 1;
  }
  std::vector<std::uint8_t> lengths(frequency.size(), 0);
  for (std::size_t s = 0; s < frequency.size(); ++s) {
    if (leaf[s] < 0) continue;
    const unsigned d = depth[static_cast<std::size_t>(leaf[s])];
    if (d > max_length) return {};
    lengths[s] = static_cast<std::uint8_t>(d);
  }
  return lengths;
}

// Huffman code lengths of at most `max_length` bits for the symbols of
// nonzero frequency (at least two).  Where the tree grows too deep, the
// frequencies are halved (none below 1) until it fits.
std::vector<std::uint8_t> huffman_lengths(std::vector<std::uint32_t> frequency,
                                          unsigned max_length) {
  for (;;) {
    std::vector<std::uint8_t> lengths = huffman_depths(frequency, max_length);
    if (!lengths.empty()) return lengths;
    for (std::uint32_t& f : frequency) {
      if (f != 0) f = f / 2 + 1;
    }
  }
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

// The distance code of a distance in [1, 32768] and its extra bits.
struct DistanceCode {
  unsigned code;
  std::uint32_t extra;
  unsigned extra_bits;
};

DistanceCode distance_code(std::uint32_t distance) {
  if (distance <= 4) return {distance - 1, 0, 0};
  // Above 4: two codes for each power of two, told apart by the bit below
  // the top one; the bits under it are extra.
  const unsigned top =
      31u - static_cast<unsigned>(std::countl_zero(distance - 1));
  const unsigned extra_bits = top - 1;
  const std::uint32_t d = distance - 1;
  const unsigned code = 2 * top + ((d >> extra_bits) & 1u);
  return {code, d & ((std::uint32_t{1} << extra_bits) - 1), extra_bits};
}

// How long the bytes at `a` and `b` agree, at most `most`.
std::size_t agreement(const std::uint8_t* a, const std::uint8_t* b,
                      std::size_t most) {
  std::size_t n = 0;
  while (n + 8 <= most) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
    n += 8;
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

DeflateDriver::DeflateDriver(std::uint32_t width, PngChunkWriter& out)
    : out_(out),
      row_distance_(std::size_t{width} * 3 + 1),
      repeat_row_(std::size_t{width} * 3 + 1, 0) {
  repeat_row_[0] = kFilterUp;
  RepeatRowCode code(width);
  repeat_header_ = std::move(code.header);
  repeat_bits_ = std::move(code.row);
  end_of_block_ = code.end_of_block;
  packed_.reserve(kPackedBytes + 64);
  for (unsigned length = 3; length <= kLongestMatch; ++length) {
    const unsigned code_index = length_code(length);
    length_symbol_[length] = {
        static_cast<std::uint16_t>(257 + code_index),
        static_cast<std::uint16_t>(length - kLengthBase[code_index]),
        kLengthExtra[code_index]};
  }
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
  adler_ = 1;
  packed_.clear();
  pending_ = 0;
  count_ = 0;
  return out_.append(kZlibHeader);
}

std::expected<void, SystemError> DeflateDriver::deflate(
    std::span<const std::uint8_t> rows, Flush flush) {
  adler_ = isal_adler32(adler_, rows.data(), rows.size());
  const bool last = flush == Flush::kLast;
  if (rows.empty()) {
    if (!last) return {};
    // An empty final block of the fixed codes: its end, 7 zero bits.
    pack({1, 1});
    pack({1, 2});
    pack({0, 7});
    if (count_ > 0) pack({0, 8 - count_});
    return drain_packer();
  }
  // Greedy matches against the byte one pixel back and the byte a row up,
  // within these rows only, the longer one taken; literals elsewhere.
  const std::uint8_t* data = rows.data();
  const std::size_t size = rows.size();
  const std::size_t up = row_distance_ <= kFarthest ? row_distance_ : 0;
  symbols_.clear();
  std::vector<std::uint32_t> frequency(286, 0);
  std::vector<std::uint32_t> distance_frequency(30, 0);
  const unsigned pixel_code = distance_code(3).code;
  const DistanceCode up_code =
      up != 0 ? distance_code(static_cast<std::uint32_t>(up)) : DistanceCode{};
  for (std::size_t i = 0; i < size;) {
    const std::size_t most = std::min(kLongestMatch, size - i);
    std::size_t best = 0;
    bool from_up = false;
    if (i >= 3) best = agreement(data + i, data + i - 3, most);
    if (up != 0 && i >= up && best < most) {
      const std::size_t length = agreement(data + i, data + i - up, most);
      if (length > best) {
        best = length;
        from_up = true;
      }
    }
    if (best >= 3) {
      symbols_.push_back(
          static_cast<std::uint16_t>(best | (from_up ? kFromUp : kFromPixel)));
      ++frequency[length_symbol_[best].symbol];
      ++distance_frequency[from_up ? up_code.code : pixel_code];
      i += best;
    } else {
      symbols_.push_back(data[i]);
      ++frequency[data[i]];
      ++i;
    }
  }
  ++frequency[kEndOfBlock];
  // Both codes at least two symbols long, as every decoder accepts.
  if (std::count_if(frequency.begin(), frequency.end(),
                    [](std::uint32_t f) { return f != 0; }) < 2) {
    ++frequency[frequency[0] == 0 ? 0 : 1];
  }
  while (std::count_if(distance_frequency.begin(), distance_frequency.end(),
                       [](std::uint32_t f) { return f != 0; }) < 2) {
    ++distance_frequency[distance_frequency[0] == 0 ? 0 : 1];
  }
  const std::vector<std::uint8_t> lengths = huffman_lengths(frequency, 15);
  std::vector<std::uint8_t> distance_lengths =
      huffman_lengths(distance_frequency, 15);
  while (distance_lengths.size() > 1 && distance_lengths.back() == 0) {
    distance_lengths.pop_back();
  }
  const std::vector<Bits> codes = canonical_codes(lengths);
  const std::vector<Bits> distance = canonical_codes(distance_lengths);
  pack({last ? 1u : 0u, 1});
  for (const Bits& bits : dynamic_block_header(lengths, distance_lengths)) {
    pack(bits);
  }
  for (const std::uint16_t symbol : symbols_) {
    if (symbol < 256) {
      pack(codes[symbol]);
    } else {
      const LengthSymbol& length = length_symbol_[symbol & kLengthMask];
      pack(codes[length.symbol]);
      if (length.extra_bits > 0) pack({length.extra, length.extra_bits});
      if ((symbol & kFromUp) != 0) {
        pack(distance[up_code.code]);
        if (up_code.extra_bits > 0) {
          pack({up_code.extra, up_code.extra_bits});
        }
      } else {
        pack(distance[pixel_code]);
      }
    }
    if (packed_.size() >= kPackedBytes) {
      if (auto done = drain_packer(); !done) return done;
    }
  }
  pack(codes[kEndOfBlock]);
  if (last && count_ > 0) pack({0, 8 - count_});
  return drain_packer();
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
