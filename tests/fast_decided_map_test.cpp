// The decided map against a plain model: a bit per pixel, looked at pixel
// by pixel.
#include "fast_decided_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "chart.hpp"
#include "painter_support.hpp"

namespace graph_loops {
namespace {

constexpr Coord kWidth = 800;
constexpr Coord kRows = 828;

// Whether every pixel of the spans that lies on the map is decided.
bool all_decided(const DecidedMap& map, const std::vector<Span>& spans) {
  for (const Span& s : spans) {
    if (s.y < 0 || s.y >= kRows) continue;
    for (Coord x = std::max(s.x_begin, 0); x < std::min(s.x_end, kWidth); ++x) {
      if (!testing::decided_at(map, x, s.y)) return false;
    }
  }
  return true;
}

// Seeded lines over maps where, as in the painter, both ends lie in decided
// discs of the marker's radius, the rest of the line's surroundings decided
// or not, and a few holes punched at the very edge of the line's band.
// Whatever the runs and the closer look at the open rows say is hidden must
// be decided pixel for pixel; the question is asked as the painter asks it.
TEST(DecidedMap, WhatItCallsHiddenIsDecidedPixelForPixel) {
  std::mt19937_64 random(1312);
  int hidden = 0;
  int shown = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const Pixel a{10 + static_cast<std::int32_t>(random() % 781),
                  10 + static_cast<std::int32_t>(random() % 781)};
    const Pixel b{10 + static_cast<std::int32_t>(random() % 781),
                  10 + static_cast<std::int32_t>(random() % 781)};
    const Coord width = random() % 2 ? kLinkWidth : kLoopWidth;
    std::vector<std::uint8_t> want(buffer_index(0, kRows, kWidth), 0);
    std::vector<Span> spans;
    auto mark = [&](const std::vector<Span>& list, std::uint8_t value) {
      for (const Span& s : list) {
        if (s.y < 0 || s.y >= kRows) continue;
        for (Coord x = std::max(s.x_begin, 0); x < std::min(s.x_end, kWidth);
             ++x) {
          want[buffer_index(x, s.y, kWidth)] = value;
        }
      }
    };
    // Around the line: all of the map, a wide band, or a band just wider.
    const auto kind = random() % 3;
    if (kind == 0) {
      std::fill(want.begin(), want.end(), 1);
    } else {
      spans.clear();
      band_spans(a, b, width + (kind == 1 ? 40 : 2), spans);
      mark(spans, 1);
    }
    // Holes at the edge of the line's own band, now and then.
    std::vector<Span> band;
    band_spans(a, b, width, band);
    if (random() % 2 && !band.empty()) {
      for (int h = 0; h < 3; ++h) {
        const Span& s = band[random() % band.size()];
        const std::int32_t x = random() % 2 ? s.x_begin : s.x_end - 1;
        if (s.y >= 0 && s.y < kRows && x >= 0 && x < kWidth) {
          want[buffer_index(x, s.y, kWidth)] = 0;
        }
      }
    }
    // The ends' discs come later in the order, so they are decided.
    for (const Pixel end : {a, b}) {
      spans.clear();
      disc_spans(end, kMarkerRadius, spans);
      mark(spans, 1);
    }
    DecidedMap map(kWidth, kRows);
    for (Coord y = 0; y < kRows; ++y) {
      for (Coord x = 0; x < kWidth; ++x) {
        if (want[buffer_index(x, y, kWidth)] != 0) {
          (void)map.add(y, x / 64, std::uint64_t{1} << (x % 64));
        }
      }
    }
    const std::int32_t reach = band_reach(width);
    std::vector<RowRange> open;
    bool says_hidden = map.hides_line(a, b, reach, kMarkerRadius - reach, open);
    EXPECT_EQ(says_hidden, open.empty());
    if (!says_hidden) {
      says_hidden = true;
      const BandOutline outline(a, b, width);
      for (const RowRange& rows : open) {
        says_hidden =
            says_hidden && map.rows_decided(outline, rows.y0, rows.y1);
      }
    }
    const bool decided = all_decided(map, band);
    if (says_hidden) {
      ++hidden;
      ASSERT_TRUE(decided) << a.x << "," << a.y << " to " << b.x << "," << b.y;
    } else {
      ++shown;
    }
  }
  // Both answers came up often enough for the check to mean something.
  EXPECT_GT(hidden, 100);
  EXPECT_GT(shown, 50);
}

// On an empty map nothing longer than what its ends answer for is hidden,
// however short; the ends answer for segments of up to 2 * known.
TEST(DecidedMap, NothingIsHiddenOnAnEmptyMap) {
  DecidedMap map(kWidth, kRows);
  std::vector<RowRange> open;
  for (const double known : {0.0, 3.0, 26.0}) {
    for (std::int32_t length = 1; length <= 80; ++length) {
      for (const Pixel step : {Pixel{1, 0}, Pixel{0, 1}, Pixel{3, 4}}) {
        const double unit = std::sqrt(step.x * step.x + step.y * step.y);
        const auto k = static_cast<std::int32_t>(length / unit);
        const Pixel a{400, 400};
        const Pixel b{400 + step.x * k, 400 + step.y * k};
        const double real = unit * k;
        SCOPED_TRACE(std::to_string(known) + " " + std::to_string(real));
        EXPECT_EQ(map.hides_line(a, b, 4, known, open), real <= 2 * known);
      }
    }
  }
}

// The reach that the painter asks with holds every pixel of a band: its
// centre lies within band_reach(width) of the segment.
TEST(DecidedMap, BandPixelsLieWithinTheirReach) {
  std::mt19937_64 random(4242);
  std::vector<Span> band;
  for (int round = 0; round < 2000; ++round) {
    const Pixel a{static_cast<std::int32_t>(random() % 200),
                  static_cast<std::int32_t>(random() % 200)};
    const Pixel b{static_cast<std::int32_t>(random() % 200),
                  static_cast<std::int32_t>(random() % 200)};
    const auto width = static_cast<Coord>(1 + random() % 9);
    band.clear();
    band_spans(a, b, width, band);
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    for (const Span& s : band) {
      for (std::int32_t x = s.x_begin; x < s.x_end; ++x) {
        // The centre's distance from the segment.
        const double cx = x + 0.5 - a.x;
        const double cy = s.y + 0.5 - a.y;
        const double t = std::clamp((cx * dx + cy * dy) / length2, 0.0, 1.0);
        const double distance = std::hypot(cx - t * dx, cy - t * dy);
        ASSERT_LE(distance, band_reach(width))
            << a.x << "," << a.y << " to " << b.x << "," << b.y << " width "
            << width << " at " << x << "," << s.y;
      }
    }
  }
}

// The runs widen as more is decided, and what they vouched for stays
// vouched for: a line hidden once is hidden after more pixels are added.
TEST(DecidedMap, HiddenStaysHiddenAsPixelsAreAdded) {
  std::mt19937_64 random(77);
  DecidedMap map(kWidth, kRows);
  std::vector<Pixel> hidden_from;
  std::vector<Pixel> hidden_to;
  std::vector<RowRange> open;
  for (int step = 0; step < 300; ++step) {
    // Decide a random rectangle.
    const auto x0 = static_cast<Coord>(random() % kWidth);
    const auto y0 = static_cast<Coord>(random() % kRows);
    const Coord x1 =
        std::min(kWidth, x0 + 1 + static_cast<Coord>(random() % 300));
    const Coord y1 =
        std::min(kRows, y0 + 1 + static_cast<Coord>(random() % 300));
    for (Coord y = y0; y < y1; ++y) {
      for (Coord x = x0; x < x1; ++x) {
        (void)map.add(y, x / 64, std::uint64_t{1} << (x % 64));
      }
    }
    for (std::size_t k = 0; k < hidden_from.size(); ++k) {
      ASSERT_TRUE(map.hides_line(hidden_from[k], hidden_to[k], 4, 0, open))
          << step;
    }
    const Pixel a{10 + static_cast<std::int32_t>(random() % 781),
                  10 + static_cast<std::int32_t>(random() % 781)};
    const Pixel b{a.x + static_cast<std::int32_t>(random() % 41) - 20,
                  a.y + static_cast<std::int32_t>(random() % 41) - 20};
    if (map.hides_line(a, b, 4, 0, open)) {
      std::vector<Span> band;
      band_spans(a, b, kLinkWidth, band);
      ASSERT_TRUE(all_decided(map, band));
      hidden_from.push_back(a);
      hidden_to.push_back(b);
    }
  }
  EXPECT_GT(hidden_from.size(), 20u);
}

}  // namespace
}  // namespace graph_loops
