#include "graph_input.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "utf8.hpp"
#include "utf8_reference.hpp"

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
      {"example run",
       "1:2\n2:3\n3:1\n1,2,3\n",
       {{{1, {2}}, {2, {3}}, {3, {1}}}, {1, 2, 3}}},
      {"last line without line end", "1:2\n1,2", {{{1, {2}}}, {1, 2}}},
      {"third and later colon pieces ignored",
       "1:2:3\n1:2,3:4\n",
       {{{1, {2}}, {1, {2, 3}}}, {}}},
      {"self link and repeated links",
       "5:5\n1:2,2,2\n",
       {{{5, {5}}, {1, {2, 2, 2}}}, {}}},
      {"leading zeros and plus", "007:+8\n", {{{7, {8}}}, {}}},
      {"last path line wins", "1,2,3\n9:1\n4,5\n", {{{9, {1}}}, {4, 5}}},
      {"a later longer path wins too", "4,5\n1,2,3\n", {{}, {1, 2, 3}}},
      {"ignored lines", "7\n\n   \n\r\nfree text\n1:2\n", {{{1, {2}}}, {}}},
      {"links to ids without nodes", "1:9\n8,9\n", {{{1, {9}}}, {8, 9}}},
      {"largest id",
       "18446744073709551615:0\n",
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
    StopPoint point;
  } cases[] = {
      {":2", R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kNodeId},
      {"x:2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "x")",
       StopPoint::kNodeId},
      {"-1:2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "-1")",
       StopPoint::kNodeId},
      {"\n 1:2",
       R"(reading a number failed: invalid digit at ./Data.txt line 2, piece " 1")",
       StopPoint::kNodeId},
      {"1:", R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kNodeLink},
      {"1:2,",
       R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kNodeLink},
      {"1:,2",
       R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kNodeLink},
      {"1:2,,3",
       R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kNodeLink},
      {"1:2\n2:1\n3: 2",
       R"(reading a number failed: invalid digit at ./Data.txt line 3, piece " 2")",
       StopPoint::kNodeLink},
      {"1:2 ",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2 ")",
       StopPoint::kNodeLink},
      {"1:2\r\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2\r")",
       StopPoint::kNodeLink},
      {"1:++2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "++2")",
       StopPoint::kNodeLink},
      {"1:2,++3",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "++3")",
       StopPoint::kNodeLink},
      {"1:99999999999999999999",
       R"(reading a number failed: number too large at ./Data.txt line 1, piece "99999999999999999999")",
       StopPoint::kNodeLink},
      {",", R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kPathId},
      {"1,2,",
       R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kPathId},
      {",1", R"(reading a number failed: empty at ./Data.txt line 1, piece "")",
       StopPoint::kPathId},
      {"1, 2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece " 2")",
       StopPoint::kPathId},
      {"1,2\r\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "2\r")",
       StopPoint::kPathId},
      {"1,++2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "++2")",
       StopPoint::kPathId},
      {"++1,2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "++1")",
       StopPoint::kPathId},
      {"\xEF\xBB\xBF"
       "1:2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\u{FEFF}1")",
       StopPoint::kNodeId},
      {"\xEF\xBB\xBF"
       "1,2",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\u{FEFF}1")",
       StopPoint::kPathId},
      {"Heading:",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "Heading")",
       StopPoint::kNodeId},
      // The first bad piece of the first bad line decides.
      {"1:2\n1:x,\n,",
       R"(reading a number failed: invalid digit at ./Data.txt line 2, piece "x")",
       StopPoint::kNodeLink},
      // Control bytes and quotes in the piece are shown escaped.
      {std::string("1,\x1B[31m\"\\\t\x7F\0", 12) + "\n",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\x1B[31m\"\\\t\x7F\x00")",
       StopPoint::kPathId},
      {"1,\xC2\x9B"
       "2J\xC3\xA9",
       R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "\xC2\x9B2J)"
       "\xC3\xA9"
       R"(")",
       StopPoint::kPathId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_graph_data(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(describe(got.error()), c.message);
    EXPECT_EQ(got.error().point, c.point);
  }
}

// Link and path pieces are read in steps of eight digits where they can
// be; every piece must come out as parse_id reads it alone: its value, or
// its fault for the first bad piece.  Pieces of 1 to 26 characters, many of
// them around 8, 16, 19 and 20 digits, some with leading zeros, a plus or
// a bad byte at any place.
TEST(ParseGraphData, ListPiecesReadAsParseIdReadsThem) {
  std::mt19937_64 random(20261217);
  // No ':' or ',' among them, which would cut the line otherwise.
  const std::string bad_bytes = std::string("x /-;?\r\0", 8) + "\xC3";
  auto piece = [&] {
    const std::size_t length = 1 + random() % 26;
    std::string text;
    const std::size_t zeros = random() % 4 == 0 ? random() % length : 0;
    for (std::size_t i = 0; i < length; ++i) {
      text += i < zeros ? '0' : static_cast<char>('0' + random() % 10);
    }
    if (random() % 8 == 0) text.insert(text.begin(), '+');
    if (random() % 32 == 0) text.insert(text.begin(), '+');
    if (random() % 12 == 0) {
      text[random() % text.size()] = bad_bytes[random() % bad_bytes.size()];
    }
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> pieces(1 + random() % 6);
    for (std::string& p : pieces) p = piece();
    std::string list;
    for (const std::string& p : pieces) list += (list.empty() ? "" : ",") + p;
    // The first bad piece decides; a good list gives its values.
    std::vector<Id> want;
    std::optional<NumberFault> fault;
    std::string bad;
    for (const std::string& p : pieces) {
      const auto id = parse_id(p);
      if (!id) {
        fault = id.error();
        bad = p;
        break;
      }
      want.push_back(*id);
    }
    for (const bool as_path : {false, true}) {
      const std::string text = as_path ? "1:2\n" + list : "1:" + list;
      SCOPED_TRACE(text);
      const auto got = parse_graph_data(text);
      if (as_path && pieces.size() < 2) {
        // One id and no comma is no path line, good or bad.
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->path.empty());
      } else if (fault) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().fault, *fault);
        EXPECT_EQ(got.error().piece, bad.substr(0, kShownPieceBytes));
      } else {
        ASSERT_TRUE(got.has_value()) << describe(got.error());
        if (as_path) {
          EXPECT_EQ(got->path, want);
        } else {
          ASSERT_EQ(got->nodes.size(), 1u);
          const auto links = got->nodes.links(0);
          EXPECT_EQ(std::vector<Id>(links.begin(), links.end()), want);
        }
      }
    }
  }
}

// Stop messages stay short and cannot steer the terminal: long pieces are
// cut, invisible format characters and separators are escaped.
TEST(QuotePiece, LongPiecesAndHiddenCharacters) {
  const std::string sevens(64, '7');
  std::string escaped_tabs;
  for (int i = 0; i < 64; ++i) escaped_tabs += "\\t";
  struct Case {
    const char* name;
    std::string piece;
    std::string want;
  } cases[] = {
      {"64 bytes whole", sevens, "\"" + sevens + "\""},
      {"65 bytes cut", sevens + "7", "\"" + sevens + "\"... (65 bytes)"},
      {"a character cut at byte 64", sevens.substr(1) + "\xC3\xA9",
       "\"" + sevens.substr(1) + "\\xC3\"... (65 bytes)"},
      {"64 of 70 tabs shown, each escaped", std::string(70, '\t'),
       "\"" + escaped_tabs + "\"... (70 bytes)"},
      {"the last and first C0 controls, beside the first byte shown",
       std::string("\x1F\x01 ", 3), "\"\\x1F\\x01 \""},
      {"right-to-left override",
       "1\xE2\x80\xAE"
       "2",
       "\"1\\u{202E}2\""},
      {"zero width space, byte order mark", "\xE2\x80\x8B\xEF\xBB\xBF",
       "\"\\u{200B}\\u{FEFF}\""},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9",
       "\"\\u{2028}\\u{2029}\""},
      {"isolates, soft hyphen, a tag", "\xE2\x81\xA6\xC2\xAD\xF3\xA0\x81\x81",
       "\"\\u{2066}\\u{00AD}\\u{E0041}\""},
      {"Hangul fillers", "\xE3\x85\xA4\xE1\x85\x9F\xEF\xBE\xA0",
       "\"\\u{3164}\\u{115F}\\u{FFA0}\""},
      {"blank braille, combining grapheme joiner", "\xE2\xA0\x80\xCD\x8F",
       "\"\\u{2800}\\u{034F}\""},
      {"variation selectors", "\xEF\xB8\x8F\xF3\xA0\x84\x80",
       "\"\\u{FE0F}\\u{E0100}\""},
      {"private use", "\xEE\x80\x80\xF3\xB0\x80\x80\xF4\x8F\xBF\xBD",
       "\"\\u{E000}\\u{F0000}\\u{10FFFD}\""},
      {"visible neighbours stay",
       "\xE2\x80\xB0\xE2\xA0\x81\xE3\x85\xA3\xC3\xA9",
       "\"\xE2\x80\xB0\xE2\xA0\x81\xE3\x85\xA3\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_piece(c.piece), c.want);
  }
  // The parser keeps only the shown bytes of a long bad piece.
  const auto got = parse_graph_data("1:x" + std::string(100'000, '7') + "\n");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().piece_size, 100'001u);
  EXPECT_EQ(got.error().piece.size(), kShownPieceBytes);
  EXPECT_EQ(describe(got.error()),
            "reading a number failed: invalid digit at ./Data.txt line 1, "
            "piece \"x" +
                sevens.substr(1) + "\"... (100001 bytes)");
}

// The one decoder: the length and code point of the sequence at the start,
// 0 for none; the data file's check gives the first byte where it says 0.
TEST(Utf8, StrictDecoding) {
  struct Case {
    std::string bytes;
    std::size_t length;  // of the first sequence, 0 when malformed
    char32_t code;       // when length != 0
    std::size_t first_invalid;
  } cases[] = {
      {"a", 1, U'a', 1},
      {"plain ascii, long enough for the word loop", 1, U'p', 42},
      {"\xC2\xB5", 2, 0xB5, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\xED\x9F\xBF", 3, 0xD7FF, 3},
      {"\xEE\x80\x80", 3, 0xE000, 3},
      {"\xC2\x80", 2, 0x80, 2},       // the lowest two-byte form
      {"\xE0\xA0\x80", 3, 0x800, 3},  // the lowest three-byte form
      {"\xC0\xAF", 0, 0, 0},          // overlong '/'
      {"\xC1\xBF", 0, 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0, 0},      // overlong
      {"\xF0\x80\x80\xAF", 0, 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0, 0},      // U+D800
      {"\xED\xBF\xBF", 0, 0, 0},      // U+DFFF
      {"\xF4\x90\x80\x80", 0, 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0, 0},
      {"\xFF", 0, 0, 0},
      {"\x80", 0, 0, 0},            // lone continuation
      {"\xC3(", 0, 0, 0},           // continuation missing
      {"abc\xE2\x82", 1, U'a', 3},  // truncated at the end
      {"\xE2\x82"
       "abcdefgh",
       0, 0, 0},  // truncated before ASCII
      {"12345678\xC2", 1, U'1', 8},
      {"12345678\xC2\xB5", 1, U'1', 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::shell_quote(c.bytes));
    char32_t code = 0;
    EXPECT_EQ(utf8_sequence(c.bytes, code), c.length);
    if (c.length != 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid);
  }
  EXPECT_EQ(first_invalid_utf8(""), 0u);
}

// The data file's check, eight bytes at a time over ASCII, against the plain
// byte-by-byte walk: one bad sequence at every offset of three words, amid
// ASCII and amid multibyte characters, last in the text or followed by more.
TEST(Utf8, FirstInvalidByteAtEveryOffsetOfThreeWords) {
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"lone continuation", "\x80"},
      {"overlong lead", "\xC0\x80"},
      {"never a lead", "\xFF"},
      {"cut-off lead", "\xE2\x82"},
      {"surrogate", "\xED\xA0\x80"},
      {"overlong three-byte form", "\xE0\x80\xAF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
  };
  // Whole characters, cycled through until `size` bytes are filled.
  auto fill = [](std::size_t size, bool multibyte) {
    static const std::string kPieces[] = {"\xF0\x9F\x98\x80", "\xE2\x82\xAC",
                                          "\xC3\xA9", "q"};
    std::string text;
    for (std::size_t k = 0; text.size() < size; ++k) {
      const std::string& piece = kPieces[k % 4];
      text += multibyte && text.size() + piece.size() <= size ? piece : "x";
    }
    return text;
  };
  for (const auto& b : bad) {
    for (const bool multibyte : {false, true}) {
      for (const std::size_t after : {0u, 1u, 24u}) {
        for (std::size_t at = 0; at < 24; ++at) {
          const std::string text =
              fill(at, multibyte) + b.bytes + fill(after, multibyte);
          SCOPED_TRACE(std::string(b.name) + (multibyte ? ", multibyte" : "") +
                       " at " + std::to_string(at) + ", " +
                       std::to_string(after) + " bytes after");
          EXPECT_EQ(testing::plain_first_invalid_utf8(text), at);
          EXPECT_EQ(first_invalid_utf8(text), at);
        }
      }
    }
  }
  for (const bool multibyte : {false, true}) {
    for (std::size_t size = 0; size < 40; ++size) {
      const std::string text = fill(size, multibyte);
      EXPECT_EQ(first_invalid_utf8(text), size) << testing::shell_quote(text);
    }
  }
}

// The check and the plain walk agree on seeded texts of whole characters,
// bad sequences and arbitrary bytes.
TEST(Utf8, FirstInvalidByteAsThePlainWalkFindsIt) {
  const std::string pieces[] = {
      "a",
      "01234567",
      "\xC2\x80",          // U+0080, the lowest two-byte form
      "\xDF\xBF",          // U+07FF
      "\xE0\xA0\x80",      // U+0800
      "\xED\x9F\xBF",      // U+D7FF, below the surrogates
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x90\x80\x80",  // U+10000
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF0\x8F\xBF\xBF",  // overlong
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5",              // never a lead
      "\xBF",              // a lone continuation
  };
  std::mt19937 random(20261217);
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    const auto count = random() % 12;
    for (unsigned k = 0; k < count; ++k) {
      if (random() % 8 == 0) {
        text += static_cast<char>(random() % 256);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    const std::size_t want = testing::plain_first_invalid_utf8(text);
    ASSERT_EQ(first_invalid_utf8(text), want) << testing::shell_quote(text);
  }
}

// The kernel's own files give their size as 0 whatever they hold.
TEST(ReadDataText, FilesWhoseSizeReadsAsZeroAreReadToTheirEnd) {
  const DataText status = read_data_text_from("/proc/self/status");
  EXPECT_EQ(status.problem(), "");
  EXPECT_TRUE(status.view().starts_with("Name:\t")) << status.view();
  EXPECT_NE(status.view().find("\nPid:\t"), std::string_view::npos);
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
      {"good.txt", "1:2\n"}, {"link.txt", "1:2\n"},     {"empty.txt", ""},
      {"bad.txt", "not ok"}, {"missing.txt", "not ok"}, {"directory", "not ok"},
      {"fifo", "not ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_data_text_from((dir / c.name).c_str()).view(), c.want);
  }
}

}  // namespace
}  // namespace graph_loops
