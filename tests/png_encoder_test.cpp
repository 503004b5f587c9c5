// The PNG encoder against libpng's reader and a chunk walker of the tests'
// own, and the putting in place of the file.
#include "png_encoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "replace_file.hpp"
#include "test_support.hpp"

namespace graph_loops {
namespace {

using testing::TempDir;

struct CapturingSink final : ByteSink {
  std::string bytes;
  std::size_t fail_after = std::string::npos;  // fails once this many are in
  std::expected<void, SystemError> write(
      std::span<const std::uint8_t> data) override {
    if (bytes.size() + data.size() > fail_after) {
      return std::unexpected(call_failure(ENOSPC, "write"));
    }
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return {};
  }
};

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

struct Chunk {
  std::string type;
  std::string data;
};

// Walks the chunks of a PNG, checking the signature and every CRC with
// zlib's; an empty list when something is wrong.
std::vector<Chunk> chunks_of(const std::string& png) {
  std::vector<Chunk> chunks;
  if (png.compare(0, 8, "\x89PNG\r\n\x1A\n") != 0) return {};
  std::size_t at = 8;
  while (at < png.size()) {
    if (png.size() - at < 12) return {};
    const std::uint32_t length = be32(png, at);
    if (png.size() - at - 12 < length) return {};
    const auto* typed = reinterpret_cast<const Bytef*>(png.data() + at + 4);
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, typed, static_cast<uInt>(length + 4)));
    if (crc != be32(png, at + 8 + length)) return {};
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// A picture of flat areas, edges and noise, as the program's pictures have:
// unique rows (some incompressible, so that the data spans several IDAT
// chunks), short runs of equal rows and long ones.
std::vector<std::uint8_t> test_picture(std::uint32_t width,
                                       std::uint32_t height,
                                       std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t phase = y % 97;
    const std::uint32_t key = phase < 40   ? y
                              : phase < 50 ? 100'000 + y / 97
                                           : 200'000 + y / 97;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
      if (phase < 30) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(random());
      } else {
        p[0] = x < width / 3 ? 38 : 217;
        p[1] = static_cast<std::uint8_t>(key);
        p[2] = static_cast<std::uint8_t>(x ^ key);
      }
    }
  }
  return pixels;
}

// The filter each row should have: "up" for the rows of a run of at least
// kMinRepeatRun rows that each equal the row above, none for the others.
std::vector<int> expected_filters(const std::vector<std::uint8_t>& pixels,
                                  std::uint32_t width, std::uint32_t height,
                                  RowCoding coding) {
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<int> filters(height, 0);
  if (coding == RowCoding::kUp) {
    for (std::uint32_t y = 1; y < height; ++y) filters[y] = 2;
    return filters;
  }
  if (coding == RowCoding::kNone) return filters;
  auto same = [&](std::uint32_t y) {
    return y > 0 &&
           std::equal(
               pixels.begin() + static_cast<std::ptrdiff_t>(stride * y),
               pixels.begin() + static_cast<std::ptrdiff_t>(stride * (y + 1)),
               pixels.begin() + static_cast<std::ptrdiff_t>(stride * (y - 1)));
  };
  for (std::uint32_t y = 0; y < height;) {
    std::uint32_t end = y;
    while (end < height && same(end)) ++end;
    if (end - y >= PngEncoder::kMinRepeatRun) {
      for (std::uint32_t r = y; r < end; ++r) filters[r] = 2;
    }
    y = std::max(end, y + 1);
  }
  return filters;
}

TEST(PngEncoder, ReadsBackIdenticalWithEveryChunkSound) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    RowCoding coding;
  } cases[] = {
      {1, 1, RowCoding::kRepeatRuns},      {800, 900, RowCoding::kRepeatRuns},
      {800, 900, RowCoding::kNone},        {800, 900, RowCoding::kUp},
      {3, 17, RowCoding::kRepeatRuns},     {800, 96, RowCoding::kRepeatRuns},
      {1, 400, RowCoding::kRepeatRuns},    {2, 400, RowCoding::kRepeatRuns},
      {86, 400, RowCoding::kRepeatRuns},   {257, 400, RowCoding::kRepeatRuns},
      {2000, 300, RowCoding::kRepeatRuns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) +
                 " coding " + std::to_string(static_cast<int>(c.coding)));
    const auto pixels =
        test_picture(c.width, c.height, c.width * 31 + c.height);
    PngEncoder encoder(c.width, c.coding);
    CapturingSink sink;
    ASSERT_TRUE(encoder.encode(c.height, pixels.data(), sink).has_value());

    const std::vector<Chunk> chunks = chunks_of(sink.bytes);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.front().data.size(), 13u);
    EXPECT_EQ(be32(chunks.front().data, 0), c.width);
    EXPECT_EQ(be32(chunks.front().data, 4), c.height);
    EXPECT_EQ(chunks.front().data.substr(8), std::string("\x08\x02\0\0\0", 5));
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_EQ(chunks.back().data, "");
    // IDAT chunks of the fixed size, but the last; together one zlib stream
    // of the filtered rows.
    std::string stream;
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].type, "IDAT");
      if (i + 2 < chunks.size()) {
        EXPECT_EQ(chunks[i].data.size(), PngEncoder::kIdatBytes);
      }
      stream += chunks[i].data;
    }
    const std::size_t stride = std::size_t{c.width} * 3 + 1;
    std::vector<std::uint8_t> rows(stride * c.height + 1);
    uLongf inflated = rows.size();
    ASSERT_EQ(::uncompress(rows.data(), &inflated,
                           reinterpret_cast<const Bytef*>(stream.data()),
                           stream.size()),
              Z_OK);
    EXPECT_EQ(inflated, stride * c.height);
    const std::vector<int> filters =
        expected_filters(pixels, c.width, c.height, c.coding);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(rows[y * stride], filters[y]) << "row " << y;
    }

    TempDir dir;
    const auto path = dir / "p.png";
    dir.write("p.png", sink.bytes);
    const auto image = testing::read_png(path);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_TRUE(image->pixels == pixels);

    // The same encoder again gives the same bytes.
    CapturingSink again;
    ASSERT_TRUE(encoder.encode(c.height, pixels.data(), again).has_value());
    EXPECT_EQ(again.bytes, sink.bytes);
  }
}

// Seeded small pictures of every shape the row coding meets: widths whose
// rows end in a full match, a short match or stray literals, and runs of
// equal rows of every length around the threshold, at the start, in the
// middle and at the end.  zlib inflates the stream and the unfiltered rows
// must be the pixels.
TEST(PngEncoder, SeededPicturesRoundTripThroughZlib) {
  std::mt19937_64 random(2026);
  for (int round = 0; round < 300; ++round) {
    const auto width = static_cast<std::uint32_t>(1 + random() % 120);
    const auto height = static_cast<std::uint32_t>(1 + random() % 90);
    SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(width) + " x " +
                 std::to_string(height));
    const std::size_t stride = std::size_t{width} * 3;
    std::vector<std::uint8_t> pixels(stride * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = pixels.data() + stride * y;
      const auto kind = random() % 4;
      if (y > 0 && kind < 2) {
        std::copy_n(row - stride, stride, row);  // repeat the row above
      } else if (kind == 2) {
        std::fill_n(row, stride, static_cast<std::uint8_t>(random()));
      } else {
        for (std::size_t i = 0; i < stride; ++i) {
          row[i] = static_cast<std::uint8_t>(random() % 3);
        }
      }
      if (y > 0 && random() % 5 == 0) {  // long runs now and then
        const auto more = std::min<std::uint32_t>(
            static_cast<std::uint32_t>(random() % 24), height - 1 - y);
        for (std::uint32_t r = 0; r < more; ++r, ++y) {
          std::copy_n(row, stride, row + stride * (r + 1));
        }
      }
    }
    PngEncoder encoder(width);
    CapturingSink sink;
    ASSERT_TRUE(encoder.encode(height, pixels.data(), sink).has_value());
    const std::vector<Chunk> chunks = chunks_of(sink.bytes);
    ASSERT_GE(chunks.size(), 3u);
    std::string stream;
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
      stream += chunks[i].data;
    std::vector<std::uint8_t> rows((stride + 1) * height + 1);
    uLongf inflated = rows.size();
    ASSERT_EQ(::uncompress(rows.data(), &inflated,
                           reinterpret_cast<const Bytef*>(stream.data()),
                           stream.size()),
              Z_OK);
    ASSERT_EQ(inflated, (stride + 1) * height);
    const std::vector<int> filters =
        expected_filters(pixels, width, height, RowCoding::kRepeatRuns);
    std::vector<std::uint8_t> decoded(stride * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* in = rows.data() + (stride + 1) * y;
      ASSERT_EQ(in[0], filters[y]) << "row " << y;
      for (std::size_t i = 0; i < stride; ++i) {
        const std::uint8_t above = y > 0 ? decoded[stride * (y - 1) + i] : 0;
        decoded[stride * y + i] = static_cast<std::uint8_t>(
            in[0] == 2 ? in[1 + i] + above : in[1 + i]);
      }
    }
    ASSERT_TRUE(decoded == pixels);
  }
}

// libpng refuses to write more than 1,000,000 rows unless told otherwise;
// the picture has no such limit.
// `pixels` encoded by a heap encoder, written and read back by libpng.
auto encoded_and_read(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& pixels) {
  PngEncoder encoder(width);
  CapturingSink sink;
  EXPECT_TRUE(encoder.encode(height, pixels.data(), sink).has_value());
  TempDir dir;
  dir.write("p.png", sink.bytes);
  return testing::read_png(dir / "p.png");
}

// Byte values whose counts in each group of rows the encoder deflates at a
// time grow as the Fibonacci numbers would give a Huffman code of some 23
// bits, deeper than deflate's 15; the codes must be held to 15 and the
// picture still read back.  Shuffled, so that few bytes repeat the one a
// pixel back or a row up.
TEST(PngEncoder, SkewedBytesKeepTheirCodesWithinFifteenBits) {
  const std::uint32_t width = 2600;
  const std::uint32_t groups = 2;
  const std::size_t stride = std::size_t{width} * 3;
  const std::size_t group_bytes = stride * PngRowCoder::kBlockRows;
  std::vector<std::uint8_t> pool;
  std::uint32_t a = 1;
  std::uint32_t b = 1;
  for (int value = 1; value <= 24; ++value) {
    pool.insert(pool.end(), a, static_cast<std::uint8_t>(value * 10));
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  ASSERT_LE(pool.size(), group_bytes);
  pool.resize(group_bytes, 255);
  std::vector<std::uint8_t> pixels;
  std::mt19937_64 random(77);
  for (std::uint32_t g = 0; g < groups; ++g) {
    std::shuffle(pool.begin(), pool.end(), random);
    pixels.insert(pixels.end(), pool.begin(), pool.end());
  }
  const auto height =
      static_cast<std::uint32_t>(groups * PngRowCoder::kBlockRows);
  const auto image = encoded_and_read(width, height, pixels);
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(image->pixels == pixels);
}

// The file is a function of the pixels alone, whatever the encoder's
// memory held before: the rows' block, the chunk and the bits packed, here
// filled by other pictures (noise and runs, of other heights) and, where the C
// library's allocator honours it, by fresh memory that it fills with a byte of
// its own.  Pictures that start with a row and then a run of equal rows, as the
// program's do, and ones that do not.
TEST(PngEncoder, SameBytesWhateverItsMemoryHeld) {
  struct Case {
    const char* name;
    std::uint32_t height;
    std::uint64_t seed;
  } cases[] = {
      {"the test picture", 900, 11},
      {"one row, then a run", 40, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pixels = test_picture(800, c.height, c.seed);
    if (c.height == 40) {
      for (std::size_t i = 800 * 3; i < pixels.size(); ++i) {
        pixels[i] = pixels[i % (800 * 3)];
      }
    }
    CapturingSink first;
    {
      PngEncoder fresh(800);
      ASSERT_TRUE(fresh.encode(c.height, pixels.data(), first).has_value());
    }
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("memory filled by picture " + std::to_string(seed));
      const std::uint32_t height = 50 + static_cast<std::uint32_t>(seed) * 211;
      const auto other = test_picture(800, height, 100 + seed);
      PngEncoder encoder(800);
      CapturingSink before;
      ASSERT_TRUE(encoder.encode(height, other.data(), before).has_value());
      CapturingSink again;
      ASSERT_TRUE(encoder.encode(c.height, pixels.data(), again).has_value());
      EXPECT_TRUE(again.bytes == first.bytes);
    }
#ifdef M_PERTURB
    for (const int fill : {0x01, 0x5A, 0xFE}) {
      SCOPED_TRACE("fresh memory filled with " + std::to_string(fill));
      // A sanitizer's allocator takes no such setting.
      if (::mallopt(M_PERTURB, fill) != 1) break;
      CapturingSink again;
      {
        PngEncoder encoder(800);
        EXPECT_TRUE(encoder.encode(c.height, pixels.data(), again).has_value());
      }
      ::mallopt(M_PERTURB, 0);
      EXPECT_TRUE(again.bytes == first.bytes);
    }
#endif
  }
}

// Encoders alive together, each with memory of its own, write the same
// picture.
TEST(PngEncoder, EncodersAliveTogetherWriteTheSamePicture) {
  const auto pixels = test_picture(800, 300, 21);
  TempDir dir;
  std::vector<std::string> written;
  {
    PngEncoder first(800);
    PngEncoder second(800);
    PngEncoder third(800);
    for (PngEncoder* encoder : {&first, &second, &third, &first}) {
      CapturingSink sink;
      ASSERT_TRUE(encoder->encode(300, pixels.data(), sink).has_value());
      written.push_back(sink.bytes);
    }
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    dir.write("p.png", written[i]);
    const auto image = testing::read_png(dir / "p.png");
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->pixels == pixels);
    EXPECT_EQ(written[i], written[0]);
  }
}

// A busy picture that keeps a deflater's matching at work: rows made of
// pieces of the rows above and of the row itself, at every distance inside
// the 32 KiB window, a byte changed here and there, flat stretches and
// noise; now and then a row repeated a few times, and rarely a run long
// enough for a block of the encoder's own.
std::vector<std::uint8_t> busy_picture(std::uint32_t width,
                                       std::uint32_t height,
                                       std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<std::uint8_t> pixels(stride * height);
  for (std::size_t at = 0; at < pixels.size();) {
    const std::size_t y = at / stride;
    const std::size_t row_end = (y + 1) * stride;
    if (at == y * stride && y > 0 && random() % 16 == 0) {
      const std::size_t copies = std::min<std::size_t>(
          random() % 32 == 0 ? 9 + random() % 30 : 1 + random() % 6,
          height - y);
      for (std::size_t c = 0; c < copies; ++c) {
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(at - stride),
                    stride, pixels.begin() + static_cast<std::ptrdiff_t>(at));
        at += stride;
      }
      continue;
    }
    const std::size_t piece =
        std::min<std::size_t>(3 + random() % 200, row_end - at);
    const auto kind = random() % 8;
    std::uint8_t* out = pixels.data() + at;
    if (kind < 5 && at >= 3) {
      const std::size_t back = 1 + random() % std::min<std::size_t>(at, 32000);
      const std::uint8_t* from = out - back;
      for (std::size_t i = 0; i < piece; ++i) out[i] = from[i];
      if (random() % 3 == 0) out[random() % piece] ^= 0x40;
    } else if (kind < 7) {
      std::fill_n(out, piece, static_cast<std::uint8_t>(random() % 4 * 60));
    } else {
      for (std::size_t i = 0; i < piece; ++i) {
        out[i] = static_cast<std::uint8_t>(random());
      }
    }
    at += piece;
  }
  return pixels;
}

// Memory inside one stretch of address space reserved for it, every block
// at a new place: a random page of the stretch, at its start or at a
// random offset inside it (the next multiple of the alignment asked for).
// The block and kAround bytes on each side of it are made usable while it
// lives, and hold what a reused heap might: zeros, noise, or pieces of
// `junk`, chosen anew for each block.  The rest of the stretch cannot be
// touched.
class PlacingMemory final : public WorkMemory {
 public:
  static constexpr std::size_t kStretch = std::size_t{64} << 30;
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kAround = 32 * kPage;

  PlacingMemory(std::uint64_t seed, const std::vector<std::uint8_t>& junk)
      : random_(seed), junk_(junk) {
    void* stretch = ::mmap(nullptr, kStretch, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stretch != MAP_FAILED) base_ = static_cast<std::uint8_t*>(stretch);
  }
  ~PlacingMemory() override {
    if (base_ != nullptr) ::munmap(base_, kStretch);
  }
  PlacingMemory(const PlacingMemory&) = delete;
  PlacingMemory& operator=(const PlacingMemory&) = delete;

  [[nodiscard]] bool ready() const { return base_ != nullptr; }

  void* take(std::size_t bytes, std::size_t alignment) override {
    const std::size_t pages = (kAround + kPage + bytes + kAround) / kPage + 1;
    for (;;) {
      const std::size_t first = random_() % (kStretch / kPage - pages);
      const Span span{first, pages};
      if (std::any_of(live_.begin(), live_.end(), [&](const Span& other) {
            return span.first < other.first + other.pages &&
                   other.first < span.first + span.pages;
          })) {
        continue;
      }
      std::uint8_t* start = base_ + first * kPage;
      if (::mprotect(start, pages * kPage, PROT_READ | PROT_WRITE) != 0) {
        throw std::bad_alloc();
      }
      fill(start, pages * kPage);
      std::size_t offset = random_() % 2 == 0 ? 0 : random_() % kPage;
      offset = (offset + alignment - 1) / alignment * alignment;
      std::uint8_t* block = start + kAround + offset;
      live_.push_back(span);
      places_.push_back(reinterpret_cast<std::uintptr_t>(block));
      return block;
    }
  }
  void give_back(void* memory, std::size_t, std::size_t) noexcept override {
    const auto at =
        (static_cast<std::size_t>(static_cast<std::uint8_t*>(memory) - base_) -
         kAround) /
        kPage;
    for (std::size_t i = 0; i < live_.size(); ++i) {
      if (live_[i].first != at) continue;
      std::uint8_t* start = base_ + at * kPage;
      (void)::madvise(start, live_[i].pages * kPage, MADV_DONTNEED);
      (void)::mprotect(start, live_[i].pages * kPage, PROT_NONE);
      live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }

  // Every address handed out so far.
  [[nodiscard]] const std::vector<std::uintptr_t>& places() const {
    return places_;
  }

 private:
  struct Span {
    std::size_t first;
    std::size_t pages;
  };

  void fill(std::uint8_t* at, std::size_t size) {
    switch (random_() % 3) {
      case 0:
        break;  // fresh pages: zeros
      case 1:
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
          const std::uint64_t word = random_();
          std::memcpy(at + i, &word, 8);
        }
        break;
      default:
        for (std::size_t done = 0; done < size;) {
          const std::size_t piece = std::min(size - done, junk_.size() / 2);
          const std::size_t from = random_() % (junk_.size() - piece + 1);
          std::copy_n(junk_.begin() + static_cast<std::ptrdiff_t>(from), piece,
                      at + done);
          done += piece;
        }
    }
  }

  std::mt19937_64 random_;
  const std::vector<std::uint8_t>& junk_;
  std::uint8_t* base_ = nullptr;
  std::vector<Span> live_;
  std::vector<std::uintptr_t> places_;
};

// The file is a function of the pixels alone, wherever the encoder's state
// and buffers lie: busy pictures, one of them tall, encoded with every
// block of the encoder's memory (the rows' block and the chunk) at over a
// thousand places each inside one reserved
// stretch, page-aligned and not, give the bytes of the encoder on the heap,
// which are the picture.
TEST(PngEncoder, SameBytesWhereverItsMemoryLies) {
  struct Case {
    const char* name;
    std::uint32_t height;
    std::uint64_t seed;
    int encoders;
  } cases[] = {
      {"800 x 900", 900, 31, 600},
      {"800 x 12,860", 12'860, 32, 30},
  };
  std::vector<std::uintptr_t> places;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pixels = busy_picture(800, c.height, c.seed);
    PlacingMemory memory(c.seed, pixels);
    ASSERT_TRUE(memory.ready());
    CapturingSink expected;
    ASSERT_TRUE(
        PngEncoder(800).encode(c.height, pixels.data(), expected).has_value());
    TempDir dir;
    dir.write("p.png", expected.bytes);
    const auto image = testing::read_png(dir / "p.png");
    ASSERT_TRUE(image.has_value());
    ASSERT_TRUE(image->pixels == pixels);
    int differing = 0;
    for (int e = 0; e < c.encoders; ++e) {
      PngEncoder encoder(800, RowCoding::kRepeatRuns, memory);
      CapturingSink sink;
      ASSERT_TRUE(encoder.encode(c.height, pixels.data(), sink).has_value());
      if (sink.bytes != expected.bytes) ++differing;
    }
    EXPECT_EQ(differing, 0) << "of " << c.encoders << " encoders";
    places.insert(places.end(), memory.places().begin(), memory.places().end());
  }
  std::sort(places.begin(), places.end());
  const auto distinct = static_cast<std::size_t>(
      std::unique(places.begin(), places.end()) - places.begin());
  EXPECT_GE(distinct, 1200u);
}

TEST(PngEncoder, TallerThanLibpngsDefaultLimit) {
  const std::uint32_t height = 1'000'001;
  std::vector<std::uint8_t> pixels(std::size_t{height} * 3, 0);
  pixels[std::size_t{height - 1} * 3] = 200;
  const auto image = encoded_and_read(1, height, pixels);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->height, height);
  EXPECT_EQ(image->at(0, static_cast<int>(height - 1)), (Rgb{200, 0, 0}));
}

TEST(PngEncoder, FailedWritesAndShapesWithoutAPngForm) {
  // Some 700 KB of data: the last failure comes after a whole IDAT chunk.
  const auto pixels = test_picture(800, 900, 5);
  for (const std::size_t fail_after :
       {std::size_t{0}, std::size_t{40}, std::size_t{300'000}}) {
    SCOPED_TRACE(fail_after);
    PngEncoder encoder(800);
    CapturingSink sink;
    sink.fail_after = fail_after;
    const auto encoded = encoder.encode(900, pixels.data(), sink);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error(), call_failure(ENOSPC, "write"));
  }
  PngEncoder encoder(800);
  CapturingSink sink;
  const auto empty = encoder.encode(0, pixels.data(), sink);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(),
            content_failure("a picture of 800 x 0 pixels has no PNG form"));
  EXPECT_EQ(sink.bytes, "");
}

// Content that is a fixed text, or fails after part of it.
struct TextContent final : FileContent {
  std::string text;
  int fail_with = 0;  // an errno, or -1 for a failure of its own
  int calls = 0;
  std::expected<void, Failure> write_to(int fd) override {
    ++calls;
    const std::size_t part = fail_with != 0 ? text.size() / 2 : text.size();
    if (::write(fd, text.data(), part) != static_cast<ssize_t>(part)) {
      return std::unexpected(Failure{errno, {}});
    }
    if (fail_with > 0) return std::unexpected(Failure{fail_with, {}});
    if (fail_with < 0) return std::unexpected(content_failure("bad content"));
    return {};
  }
};

// Both ways to a new file, the unnamed one and the named one of a file
// system without O_TMPFILE: the old content or the whole new one, the old
// permission bits without set-id bits, and no stray file on any way out.
TEST(ReplaceFile, UnnamedAndNamedNewFiles) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    const ReplaceOptions options{unnamed};
    TempDir dir;
    const std::string path = (dir / "graph.png").string();
    TextContent content;
    content.text = "first picture";
    ASSERT_TRUE(replace_file(path, content, options).has_value());
    EXPECT_EQ(dir.read("graph.png"), "first picture");
    EXPECT_EQ(testing::listing(dir.path()), "graph.png\n");

    ASSERT_EQ(::chmod(path.c_str(), 06741), 0);
    content.text = "second picture";
    ASSERT_TRUE(replace_file(path, content, options).has_value());
    EXPECT_EQ(dir.read("graph.png"), "second picture");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0741u);

    struct Failing {
      int fail_with;
      std::string error;
    } failures[] = {
        {ENOSPC, "cannot write " + path + ": No space left on device"},
        {-1, "cannot encode " + path + ": bad content"},
    };
    for (const Failing& f : failures) {
      SCOPED_TRACE(f.error);
      TextContent failing;
      failing.text = "third picture, cut";
      failing.fail_with = f.fail_with;
      const auto replaced = replace_file(path, failing, options);
      ASSERT_FALSE(replaced.has_value());
      EXPECT_EQ(describe_file_failure(path, replaced.error()), f.error);
      EXPECT_EQ(failing.calls, 1);
      EXPECT_EQ(dir.read("graph.png"), "second picture");
      EXPECT_EQ(testing::listing(dir.path()), "graph.png\n");
    }
  }
}

}  // namespace
}  // namespace graph_loops
