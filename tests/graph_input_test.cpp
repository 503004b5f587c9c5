#include "graph_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "test_support.hpp"

namespace graph_loops {
namespace {

TEST(ParseId, Pieces) {
  struct Case {
    std::string piece;
    std::expected<Id, NumberFault> want;
  } cases[] = {
      {"0", 0},
      {"+8", 8},
      {"007", 7},
      {"000000000000000000000000042", 42},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::unexpected(NumberFault::kTooLarge)},
      {"99999999999999999999x", std::unexpected(NumberFault::kTooLarge)},
      {"1x99999999999999999999", std::unexpected(NumberFault::kInvalidDigit)},
      {"", std::unexpected(NumberFault::kEmpty)},
      {"+", std::unexpected(NumberFault::kInvalidDigit)},
      {"-", std::unexpected(NumberFault::kInvalidDigit)},
      {"-1", std::unexpected(NumberFault::kInvalidDigit)},
      {"++1", std::unexpected(NumberFault::kInvalidDigit)},
      {"0x1F", std::unexpected(NumberFault::kInvalidDigit)},
      {"1_000", std::unexpected(NumberFault::kInvalidDigit)},
      {" 2", std::unexpected(NumberFault::kInvalidDigit)},
      {"2 ", std::unexpected(NumberFault::kInvalidDigit)},
      {"2\r", std::unexpected(NumberFault::kInvalidDigit)},
      {"\xD9\xA3", std::unexpected(NumberFault::kInvalidDigit)},  // Arabic 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(parse_id(c.piece), c.want);
  }
}

TEST(ParseGraphData, AcceptedText) {
  struct Case {
    const char* name;
    std::string text;
    GraphData want;
  } cases[] = {
      {"empty text", "", {}},
      {"the stand-in for an unreadable file", "not ok", {}},
      {"example run", "1:2\n2:3\n3:1\n1,2,3\n",
       {{{1, {2}}, {2, {3}}, {3, {1}}}, {1, 2, 3}}},
      {"last line without line end", "1:2\n1,2", {{{1, {2}}}, {1, 2}}},
      {"third and later colon pieces ignored", "1:2:3\n1:2,3:4\n",
       {{{1, {2}}, {1, {2, 3}}}, {}}},
      {"self link and repeated links", "5:5\n1:2,2,2\n",
       {{{5, {5}}, {1, {2, 2, 2}}}, {}}},
      {"leading zeros and plus", "007:+8\n", {{{7, {8}}}, {}}},
      {"last path line wins", "1,2,3\n9:1\n4,5\n", {{{9, {1}}}, {4, 5}}},
      {"a later longer path wins too", "4,5\n1,2,3\n", {{}, {1, 2, 3}}},
      {"ignored lines", "7\n\n   \n\r\nfree text\n1:2\n", {{{1, {2}}}, {}}},
      {"links to ids without nodes", "1:9\n8,9\n", {{{1, {9}}}, {8, 9}}},
      {"largest id", "18446744073709551615:0\n",
       {{{18446744073709551615ULL, {0}}}, {}}},
      {"twin nodes stay apart", "1:2\n1:3\n", {{{1, {2}}, {1, {3}}}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_graph_data(c.text);
    ASSERT_TRUE(got.has_value()) << describe(got.error());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseGraphData, StopsWithPointCauseLineAndPiece) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {":2", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:32:43))"},
      {"x:2", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "x" (stopped at src/main:32:43))"},
      {"-1:2", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "-1" (stopped at src/main:32:43))"},
      {"\n 1:2", R"(reading a number failed: invalid digit at ./Data.txt line 2, piece " 1" (stopped at src/main:32:43))"},
      {"1:", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:38:43))"},
      {"1:2,", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:38:43))"},
      {"1:,2", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:38:43))"},
      {"1:2,,3", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:38:43))"},
      {"1:2\n2:1\n3: 2", R"(reading a number failed: invalid digit at ./Data.txt line 3, piece " 2" (stopped at src/main:38:43))"},
      {"1:2 ", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2 " (stopped at src/main:38:43))"},
      {"1:2\r\n", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2\r" (stopped at src/main:38:43))"},
      {"1:99999999999999999999", R"(reading a number failed: number too large at ./Data.txt line 1, piece "99999999999999999999" (stopped at src/main:38:43))"},
      {",", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:51:43))"},
      {"1,2,", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:51:43))"},
      {",1", R"(reading a number failed: empty at ./Data.txt line 1, piece "" (stopped at src/main:51:43))"},
      {"1, 2", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece " 2" (stopped at src/main:51:43))"},
      {"1,2\r\n", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2\r" (stopped at src/main:51:43))"},
      {"\xEF\xBB\xBF" "1:2", "reading a number failed: invalid digit at ./Data.txt line 1, piece \"\xEF\xBB\xBF" "1\" (stopped at src/main:32:43)"},
      {"\xEF\xBB\xBF" "1,2", "reading a number failed: invalid digit at ./Data.txt line 1, piece \"\xEF\xBB\xBF" "1\" (stopped at src/main:51:43)"},
      {"Heading:", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "Heading" (stopped at src/main:32:43))"},
      // The first bad piece of the first bad line decides.
      {"1:2\n1:x,\n,", R"(reading a number failed: invalid digit at ./Data.txt line 2, piece "x" (stopped at src/main:38:43))"},
      // Control bytes and quotes in the piece are shown escaped.
      {std::string("1,\x1B[31m\"\\\t\x7F\0", 12) + "\n", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\x1B[31m\"\\\t\x7F\x00" (stopped at src/main:51:43))"},
      {"1,\xC2\x9B" "2J\xC3\xA9", R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\xC2\x9B2J)" "\xC3\xA9" R"(" (stopped at src/main:51:43))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_graph_data(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(describe(got.error()), c.message);
  }
}

TEST(Utf8, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii, long enough for the word loop", true},
      {"\xC2\xB5", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xED\x9F\xBF", true},             // U+D7FF
      {"\xEE\x80\x80", true},             // U+E000
      {"\xC0\xAF", false},                // overlong '/'
      {"\xC1\xBF", false},                // overlong
      {"\xE0\x80\xAF", false},            // overlong
      {"\xF0\x80\x80\xAF", false},        // overlong
      {"\xED\xA0\x80", false},            // U+D800
      {"\xED\xBF\xBF", false},            // U+DFFF
      {"\xF4\x90\x80\x80", false},        // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                    // lone continuation
      {"abc\xE2\x82", false},             // truncated at the end
      {"\xE2\x82" "abcdefgh", false},     // truncated before ASCII
      {"12345678\xC2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::shell_quote(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(ReadDataText, UnusableFilesReadAsNotOk) {
  testing::TempDir dir;
  dir.write("good.txt", "1:2\n");
  dir.write("bad.txt", "1:2\n\xC3(\n");
  dir.write("empty.txt", "");
  std::filesystem::create_directory(dir / "directory");
  std::filesystem::create_symlink(dir / "good.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {
      {"good.txt", "1:2\n"},         {"link.txt", "1:2\n"},
      {"empty.txt", ""},             {"bad.txt", "not ok"},
      {"missing.txt", "not ok"},     {"directory", "not ok"},
      {"fifo", "not ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_data_text_from((dir / c.name).c_str()), c.want);
  }
}

}  // namespace
}  // namespace graph_loops
