#include "png_encoder.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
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

// The zlib header: deflate with a 32 KiB window, no dictionary, the check
// bits that make it a multiple of 31.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};

constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;

// Hands bytes to the sink; a failed write is the encoding's failure.
std::expected<void, EncodeFailure> send(Sink& sink, const std::uint8_t* data,
                                        std::size_t size) {
  const auto written =
      sink.write_all({reinterpret_cast<const char*>(data), size});
  if (!written) {
    return std::unexpected(written.error());
  }
  return {};
}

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

// A piece of the bit stream: `count` bits, the first in the lowest bit.
struct Bits {
  std::uint32_t value;
  unsigned count;
};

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

// Packs bits into bytes, the first bit in the lowest place.
class BitPacker {
 public:
  void put(Bits bits) {
    pending_ |= std::uint64_t{bits.value} << count_;
    count_ += bits.count;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<std::uint8_t>(pending_));
      pending_ >>= 8;
      count_ -= 8;
    }
  }
  void align() {
    if (count_ > 0) put({0, 8 - count_});
  }
  [[nodiscard]] std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t pending_ = 0;
  unsigned count_ = 0;
};

}  // namespace

// Bytes that are written before they are read, left as they come: pages
// that nobody writes are never touched, and a fresh page costs more to
// fault in than the encoder spends on it.
class ScratchBytes {
 public:
  explicit ScratchBytes(std::size_t size)
      : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)),
        size_(size) {}
  [[nodiscard]] std::uint8_t* data() { return data_.get(); }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// Where igzip's stream state lives.  igzip's level-1 output for the same
// input depends on the address of its stream state (not on the buffers it
// is given): across runs, with the address space laid out anew each time,
// about 1 process in 2,500 wrote other (equally valid) bytes for the same
// pixels.  So the state of one encoder at a time is kept at one fixed
// address, the same in every run, and the picture's bytes are a function of
// its pixels alone.  Where that address cannot be had (taken, or a
// sanitizer's own layout), the state goes to the heap: the bytes are still
// a valid picture of the same pixels, only not always the same bytes.
class StreamHome {
 public:
  StreamHome() {
    bool expected = false;
    if (taken_.compare_exchange_strong(expected, true)) {
      void* const wanted = reinterpret_cast<void*>(kAddress);
      void* const got = ::mmap(
          wanted, kBytes, PROT_READ | PROT_WRITE,
          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE | MAP_FIXED_NOREPLACE, -1,
          0);
      if (got == wanted) {
        stream_ = ::new (got) isal_zstream{};
        return;
      }
      // A kernel that does not know the flag may have put it elsewhere.
      if (got != MAP_FAILED) ::munmap(got, kBytes);
      taken_.store(false);
    }
    owned_ = std::make_unique<isal_zstream>();
    stream_ = owned_.get();
  }
  ~StreamHome() {
    if (owned_) return;
    ::munmap(stream_, kBytes);
    taken_.store(false);
  }
  StreamHome(const StreamHome&) = delete;
  StreamHome& operator=(const StreamHome&) = delete;

  [[nodiscard]] isal_zstream& stream() { return *stream_; }

 private:
  // Far from where the kernel puts programs, their heap, libraries and
  // stacks (near 0x55..., 0x7f...), and in the part of the address space
  // that AddressSanitizer leaves to the program.
  static constexpr std::uintptr_t kAddress = 0x6a5a00000000;
  static constexpr std::size_t kBytes =
      (sizeof(isal_zstream) + 4095) / 4096 * 4096;
  static inline std::atomic<bool> taken_{false};

  isal_zstream* stream_ = nullptr;
  std::unique_ptr<isal_zstream> owned_;  // only where the address was taken
};

struct PngEncoder::State {
  std::uint32_t width;
  RowCoding coding;
  std::size_t row_bytes;  // 3 * width
  StreamHome home;
  isal_zstream& stream;
  ScratchBytes level_buffer;  // igzip's own state, set up by igzip
  // kBlockRows filtered rows, each its filter byte and row_bytes.
  std::vector<std::uint8_t> block;
  std::size_t block_rows = 0;
  // An "up"-filtered row equal to the one above: 2 and zeros.
  std::vector<std::uint8_t> repeat_row;
  RepeatRowCode repeat_code;
  BitPacker packer;
  // One IDAT chunk being filled, with room for IEND behind it.
  ScratchBytes chunk;
  std::size_t filled = 0;  // data bytes in the chunk
  std::uint32_t adler = 1;

  State(std::uint32_t w, RowCoding c)
      : width(w),
        coding(c),
        row_bytes(std::size_t{w} * 3),
        stream(home.stream()),
        level_buffer(ISAL_DEF_LVL1_DEFAULT),
        block(kBlockRows * (std::size_t{w} * 3 + 1)),
        repeat_row(std::size_t{w} * 3 + 1, 0),
        repeat_code(w),
        chunk(kChunkHead + kIdatBytes + kChunkTail + kIendBytes) {
    repeat_row[0] = kFilterUp;
    packer.bytes().reserve(kPackedBytes + 64);
  }

  // Bits packed before they are handed on.  16 KiB and 256 KiB gave
  // save_png times within the noise of these 64 KiB (bench/RESULTS.md,
  // "PNG encoder buffers"); only blank runs go through it.
  static constexpr std::size_t kPackedBytes = std::size_t{1} << 16;

  std::uint8_t* idat_data() { return chunk.data() + kChunkHead; }

  // Writes the IDAT chunk filled so far; with `last`, IEND goes with it.
  std::expected<void, EncodeFailure> emit(bool last, Sink& sink) {
    std::size_t size =
        filled == 0 ? 0 : frame_chunk(chunk.data(), "IDAT", filled);
    if (last) size += frame_chunk(chunk.data() + size, "IEND", 0);
    filled = 0;
    if (size == 0) return {};
    return send(sink, chunk.data(), size);
  }

  // Appends bytes of the zlib stream, writing each chunk that fills.
  std::expected<void, EncodeFailure> append(const std::uint8_t* data,
                                            std::size_t size, Sink& sink) {
    while (size > 0) {
      const std::size_t take = std::min(size, kIdatBytes - filled);
      std::memcpy(idat_data() + filled, data, take);
      filled += take;
      data += take;
      size -= take;
      if (filled == kIdatBytes) {
        if (auto done = emit(false, sink); !done) return done;
      }
    }
    return {};
  }

  std::expected<void, EncodeFailure> drain_packer(Sink& sink) {
    std::vector<std::uint8_t>& bytes = packer.bytes();
    auto done = append(bytes.data(), bytes.size(), sink);
    bytes.clear();
    return done;
  }

  // Runs igzip over the block's rows.  `flush` is NO_FLUSH, FULL_FLUSH
  // (everything out, byte-aligned, nothing referred to across), or with
  // `last` the end of the stream.
  std::expected<void, EncodeFailure> deflate_block(std::uint16_t flush,
                                                   bool last, Sink& sink) {
    const std::size_t bytes = block_rows * (row_bytes + 1);
    adler = isal_adler32(adler, block.data(), bytes);
    stream.next_in = block.data();
    stream.avail_in = static_cast<std::uint32_t>(bytes);
    stream.flush = flush;
    stream.end_of_stream = last ? 1 : 0;
    block_rows = 0;
    for (;;) {
      stream.next_out = idat_data() + filled;
      stream.avail_out = static_cast<std::uint32_t>(kIdatBytes - filled);
      if (const int status = isal_deflate(&stream); status != COMP_OK) {
        return std::unexpected(content_failure(
            "the deflater failed with status " + std::to_string(status)));
      }
      filled = kIdatBytes - stream.avail_out;
      const bool full = stream.avail_out == 0;
      if (full) {
        if (auto done = emit(false, sink); !done) return done;
      }
      if (last) {
        if (stream.internal_state.state == ZSTATE_END) return {};
      } else if (!full && stream.avail_in == 0) {
        // With output room left, everything given has gone out, flushed
        // as asked.
        return {};
      }
    }
  }

  // Writes `rows` rows that equal the row above as one block of our own.
  std::expected<void, EncodeFailure> repeat_rows(std::uint32_t rows, bool last,
                                                 Sink& sink) {
    packer.put({last ? 1u : 0u, 1});
    for (const Bits& bits : repeat_code.header) packer.put(bits);
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (const Bits& bits : repeat_code.row) packer.put(bits);
      adler = isal_adler32(adler, repeat_row.data(), repeat_row.size());
      if (packer.bytes().size() >= kPackedBytes) {
        if (auto done = drain_packer(sink); !done) return done;
      }
    }
    packer.put(repeat_code.end_of_block);
    if (!last) packer.put({0, 3});  // an empty stored block to realign
    packer.align();
    if (!last) {
      for (const std::uint32_t byte : {0x00u, 0x00u, 0xFFu, 0xFFu}) {
        packer.put({byte, 8});
      }
    }
    return drain_packer(sink);
  }

  // The signature and IHDR.
  std::expected<void, EncodeFailure> send_head(std::uint32_t height,
                                               Sink& sink) {
    std::uint8_t head[sizeof kSignature + kChunkHead + 13 + kChunkTail];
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
    frame_chunk(ihdr, "IHDR", 13);
    return send(sink, head, sizeof head);
  }

  // A fresh zlib stream: igzip set up anew, and the stream's header.
  std::expected<void, EncodeFailure> start(Sink& sink) {
    isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;  // the zlib wrapper is ours
    filled = 0;
    block_rows = 0;
    adler = 1;
    packer.bytes().clear();
    return append(kZlibHeader, sizeof kZlibHeader, sink);
  }

  // Every row as deflate blocks, the last one final (see the file's head).
  std::expected<void, EncodeFailure> encode_rows(std::uint32_t height,
                                                 const std::uint8_t* pixels,
                                                 Sink& sink) {
    bool ended = false;
    for (std::uint32_t y = 0; y < height;) {
      // The rows from y on that each equal the row above.
      std::uint32_t run = 0;
      if (coding == RowCoding::kRepeatRuns && y > 0) {
        const std::uint8_t* row = pixels + row_bytes * y;
        while (y + run < height &&
               std::memcmp(row, row - row_bytes, row_bytes) == 0) {
          ++run;
          row += row_bytes;
        }
      }
      if (run >= kMinRepeatRun) {
        if (auto done = deflate_block(FULL_FLUSH, false, sink); !done) {
          return done;
        }
        ended = y + run == height;
        if (auto done = repeat_rows(run, ended, sink); !done) return done;
        y += run;
        continue;
      }
      // Too short a run goes to igzip with the row after it.
      const std::uint32_t rows = std::max<std::uint32_t>(run, 1);
      for (std::uint32_t r = 0; r < rows; ++r, ++y) {
        add_row(y, pixels);
        if (block_rows == kBlockRows && y + 1 < height) {
          if (auto done = deflate_block(NO_FLUSH, false, sink); !done) {
            return done;
          }
        }
      }
    }
    if (ended) return {};
    return deflate_block(NO_FLUSH, true, sink);
  }

  // The Adler-32 that ends the zlib stream, the last IDAT and IEND.
  std::expected<void, EncodeFailure> finish(Sink& sink) {
    std::uint8_t trailer[4];
    put_be32(trailer, adler);
    if (auto done = append(trailer, sizeof trailer, sink); !done) return done;
    return emit(true, sink);
  }

  // Filters row y into the block.
  void add_row(std::uint32_t y, const std::uint8_t* pixels) {
    std::uint8_t* out = block.data() + block_rows * (row_bytes + 1);
    const std::uint8_t* row = pixels + row_bytes * y;
    if (y == 0 || coding != RowCoding::kUp) {
      out[0] = kFilterNone;
      std::memcpy(out + 1, row, row_bytes);
    } else {
      out[0] = kFilterUp;
      const std::uint8_t* above = row - row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) {
        out[i + 1] = static_cast<std::uint8_t>(row[i] - above[i]);
      }
    }
    ++block_rows;
  }
};

PngEncoder::PngEncoder(std::uint32_t width, RowCoding coding)
    : state_(std::make_unique<State>(width, coding)) {}
PngEncoder::~PngEncoder() = default;
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;

std::expected<void, EncodeFailure> PngEncoder::encode(
    std::uint32_t height, const std::uint8_t* pixels, Sink& sink) {
  State& s = *state_;
  if (s.width == 0 || height == 0 || s.width > 0x7fffffffu ||
      height > 0x7fffffffu) {
    return std::unexpected(
        content_failure("a picture of " + std::to_string(s.width) + " x " +
                        std::to_string(height) + " pixels has no PNG form"));
  }
  if (auto sent = s.send_head(height, sink); !sent) return sent;
  if (auto started = s.start(sink); !started) return started;
  if (auto rows = s.encode_rows(height, pixels, sink); !rows) return rows;
  return s.finish(sink);
}

}  // namespace graph_loops
