#include "decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace graph_loops {
namespace {

// Each side of every power of ten, and the ends of the range: the text and
// the count of its digits as the number is written out by hand.
TEST(Decimal, WritesPlainDigitsAndCountsThem) {
  struct Case {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {999'999, "999999"},
      {1'000'000, "1000000"},
      {9'999'999'999'999'999'999ULL, "9999999999999999999"},
      {10'000'000'000'000'000'000ULL, "10000000000000000000"},
      {18'446'744'073'709'551'615ULL, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[kMaxDecimalDigits];
    char* end = write_decimal(out, c.value);
    EXPECT_EQ(std::string(out, end), c.text);
    EXPECT_EQ(decimal_digits(c.value), std::string(c.text).size());
  }
  // Every power of ten and of two with its neighbours, counted against the
  // text written out.
  std::uint64_t ten = 1;
  for (int k = 0; k < 64; ++k) {
    const std::uint64_t two = std::uint64_t{1} << k;
    for (const std::uint64_t value : {two - 1, two, two + 1, ten - 1, ten}) {
      char out[kMaxDecimalDigits];
      const auto written =
          static_cast<std::size_t>(write_decimal(out, value) - out);
      EXPECT_EQ(decimal_digits(value), written) << value;
    }
    if (k < 19) ten *= 10;
  }
}

}  // namespace
}  // namespace graph_loops
