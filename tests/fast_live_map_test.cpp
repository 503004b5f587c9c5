// The live map against a plain model: a bit per pixel, looked at pixel by
// pixel, under seeded runs of adds, drops and questions.
#include "fast_live_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "painter_support.hpp"

namespace graph_loops {
namespace {

struct Model {
  Coord width;
  Coord rows;
  std::vector<bool> bits;

  Model(Coord w, Coord r)
      : width(w), rows(r), bits(buffer_index(0, r, w), false) {}

  [[nodiscard]] bool at(Coord x, Coord y) const {
    return bits[buffer_index(x, y, width)];
  }
  [[nodiscard]] bool any_in(Coord x0, Coord y0, Coord x1, Coord y1) const {
    for (Coord y = std::max(y0, 0); y <= std::min(y1, rows - 1); ++y) {
      for (Coord x = std::max(x0, 0); x <= std::min(x1, width - 1); ++x) {
        if (at(x, y)) return true;
      }
    }
    return false;
  }
};

// Widths that end inside a word and on a word boundary; row counts that end
// inside a block of rows and on one.
TEST(LiveMap, AgreesWithAPixelModel) {
  struct Size {
    Coord width;
    Coord rows;
  };
  for (const Size size : {Size{100, 21}, Size{128, 16}, Size{800, 828}}) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE("width " + std::to_string(size.width) + " rows " +
                   std::to_string(size.rows) + " seed " + std::to_string(seed));
      std::mt19937_64 rng(seed);
      LiveMap live(size.width, size.rows);
      Model model(size.width, size.rows);
      std::size_t count = 0;
      auto coordinate = [&](Coord n) {
        return static_cast<Coord>(rng() % buffer_index(n));
      };
      for (int step = 0; step < 3000; ++step) {
        const auto what = rng() % 8;
        if (what < 2) {
          // A random word, bits past the width included.
          const Coord y = coordinate(size.rows);
          const Coord w = coordinate(live.words());
          const std::uint64_t bits = rng() & rng();
          const std::uint64_t additions = live.additions();
          live.add(y, w, bits);
          bool fresh = false;
          for (Coord b = 0; b < 64; ++b) {
            const Coord x = w * 64 + b;
            if ((bits >> b & 1) != 0 && x < size.width && !model.at(x, y)) {
              model.bits[buffer_index(x, y, size.width)] = true;
              ++count;
              fresh = true;
            }
          }
          // It counts the adds that made a pixel live, and those alone.
          ASSERT_EQ(live.additions(), additions + (fresh ? 1 : 0));
        } else if (what < 5) {
          // Drops a live pixel, found near a random one.
          const Coord y = coordinate(size.rows);
          for (Coord x = coordinate(size.width); x < size.width; ++x) {
            if (model.at(x, y)) {
              const std::uint64_t additions = live.additions();
              live.drop_bits(y, x / 64, std::uint64_t{1} << (x % 64));
              ASSERT_EQ(live.additions(), additions);
              model.bits[buffer_index(x, y, size.width)] = false;
              --count;
              break;
            }
          }
        } else if (what < 7) {
          // A box, partly off the map at times.
          const Coord x0 = coordinate(size.width) - 8;
          const Coord y0 = coordinate(size.rows) - 4;
          const Coord x1 = x0 + coordinate(90);
          const Coord y1 = y0 + coordinate(30);
          if (model.any_in(x0, y0, x1, y1)) {
            ASSERT_FALSE(live.none_in_blocks(x0, y0, x1, y1))
                << x0 << "," << y0 << " .. " << x1 << "," << y1;
            ASSERT_FALSE(live.none_in(x0, y0, x1, y1))
                << x0 << "," << y0 << " .. " << x1 << "," << y1;
          }
        } else {
          // A block and columns: meets() is exact, stale or not.
          const Coord y = coordinate(size.rows);
          const Coord w = coordinate(live.words());
          const std::uint64_t mask = rng() | rng();
          bool expected = false;
          const Coord y0 = y / LiveMap::kBlockRows * LiveMap::kBlockRows;
          for (Coord r = y0; r < std::min(y0 + LiveMap::kBlockRows, size.rows);
               ++r) {
            for (Coord b = 0; b < 64; ++b) {
              const Coord x = w * 64 + b;
              expected |=
                  (mask >> b & 1) != 0 && x < size.width && model.at(x, r);
            }
          }
          ASSERT_EQ(live.meets(live.block(y, w), mask), expected);
        }
        ASSERT_EQ(testing::live_count(live), count);
        ASSERT_EQ(live.empty(), count == 0);
      }
      // Every pixel alike, and the word past each row's last stays clear.
      for (Coord y = 0; y < size.rows; ++y) {
        ASSERT_EQ(live.row(y)[live.words()], 0u);
        for (Coord x = 0; x < size.width; ++x) {
          ASSERT_EQ(testing::live_at(live, x, y), model.at(x, y))
              << x << "," << y;
        }
      }
    }
  }
}

// A map with nothing live says so for any box, and one live pixel is found
// by every box that holds it and by no box beside it.
TEST(LiveMap, OnePixelIsFoundByTheBoxesThatHoldIt) {
  LiveMap live(200, 40);
  EXPECT_TRUE(live.none_in(-50, -50, 400, 400));
  EXPECT_TRUE(live.empty());
  live.add(13, 1, std::uint64_t{1} << 7);  // pixel (71, 13)
  EXPECT_FALSE(live.empty());
  EXPECT_FALSE(live.none_in(71, 13, 71, 13));
  EXPECT_FALSE(live.none_in(0, 0, 199, 39));
  EXPECT_TRUE(live.none_in(72, 0, 199, 39));
  EXPECT_TRUE(live.none_in(0, 0, 70, 39));
  // The summary knows the block (rows 8..15, columns 64..127) alone.
  EXPECT_FALSE(live.none_in_blocks(127, 15, 127, 15));
  EXPECT_TRUE(live.none_in_blocks(128, 0, 199, 39));
  EXPECT_TRUE(live.none_in_blocks(0, 16, 199, 39));
  EXPECT_TRUE(live.none_in_blocks(0, 0, 63, 39));
  live.drop_bits(13, 1, std::uint64_t{1} << 7);
  EXPECT_EQ(testing::live_count(live), 0u);
  EXPECT_TRUE(live.empty());
  EXPECT_TRUE(live.none_in(0, 0, 199, 39));
}

// A glyph row shifted into place: every bit lands at its column, in the
// word it starts in or the next.
TEST(LiveMap, ShiftIntoKeepsEveryBitAtItsColumn) {
  std::mt19937_64 rng(7);
  for (unsigned phase = 0; phase < 64; ++phase) {
    const std::uint64_t bits = rng();
    const WordPair pair = shift_into(bits, phase);
    for (unsigned b = 0; b < 64; ++b) {
      const unsigned column = phase + b;
      const std::uint64_t landed =
          column < 64 ? pair.low >> column & 1 : pair.high >> (column - 64) & 1;
      ASSERT_EQ(landed, bits >> b & 1) << "phase " << phase << " bit " << b;
    }
    ASSERT_EQ(std::popcount(pair.low) + std::popcount(pair.high),
              std::popcount(bits));
  }
  EXPECT_EQ(column_mask(0, 63), ~std::uint64_t{0});
  EXPECT_EQ(column_mask(3, 5), std::uint64_t{0b111000});
}

}  // namespace
}  // namespace graph_loops
