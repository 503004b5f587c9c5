#include "graph_input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "id_index.hpp"
#include "test_support.hpp"
#include "utf8.hpp"
#include "utf8_reference.hpp"

namespace graph_loops {
namespace {

// A text handed out in pieces of the given sizes in turn, the last size
// repeated; optionally with its length as the bound, as a regular file's.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string_view text, std::vector<std::size_t> sizes,
              bool bounded)
      : text_(text), sizes_(std::move(sizes)), bounded_(bounded) {}

  std::expected<std::size_t, int> read(char* into, std::size_t room) override {
    const std::size_t size = sizes_[std::min(turn_++, sizes_.size() - 1)];
    const std::size_t n = std::min({room, size, text_.size() - at_});
    text_.copy(into, n, at_);
    at_ += n;
    return n;
  }
  [[nodiscard]] std::uint64_t bound() const override {
    return bounded_ ? text_.size() : 0;
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> sizes_;
  bool bounded_;
  std::size_t turn_ = 0;
  std::size_t at_ = 0;
};

// What reading `text` is to give: its parse by the plain steps, or, for a
// text that is not UTF-8, an empty graph and the first bad byte.
GraphReading reading_of(std::string_view text) {
  const std::size_t bad = first_invalid_utf8(text);
  if (bad != text.size()) {
    return {GraphData{}, "not valid UTF-8 at byte " + std::to_string(bad)};
  }
  return {parse_graph_data(text, LineReading::kExact), ""};
}

void expect_same(const GraphReading& got, const GraphReading& want) {
  EXPECT_EQ(got.problem, want.problem);
  ASSERT_EQ(got.graph.has_value(), want.graph.has_value());
  if (want.graph) {
    EXPECT_EQ(*got.graph, *want.graph);
  } else {
    EXPECT_EQ(got.graph.error(), want.graph.error());
  }
}

// `text` parsed the quick way and the exact way: both give `want`.
void expect_each_way(std::string_view text,
                     const std::expected<GraphData, ParseError>& want) {
  for (const LineReading way : {LineReading::kFast, LineReading::kExact}) {
    SCOPED_TRACE(way == LineReading::kFast ? "fast" : "exact");
    const auto got = parse_graph_data(text, way);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_EQ(got.error(), want.error());
    }
  }
}

// `text` parsed each way and read through buffers from a byte on up, with
// lines cut by the buffer's end at every place: all give `want`.
void expect_every_reading(std::string_view text,
                          const std::expected<GraphData, ParseError>& want) {
  expect_each_way(text, want);
  for (const std::size_t buffer :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
        std::size_t{8}, std::size_t{13}, std::size_t{64}, kReadBufferBytes}) {
    for (const bool bounded : {false, true}) {
      SCOPED_TRACE("buffer of " + std::to_string(buffer) +
                   (bounded ? ", bounded" : ""));
      PieceSource source(text, {1, 7, 2, 1000}, bounded);
      expect_same(read_graph_from(source, buffer), {want, ""});
    }
  }
}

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
    expect_every_reading(c.text, c.want);
    // The same lines with a line end after the last: the quick scan may
    // take every line then.
    std::string ended = c.text + "\n";
    GraphData want = c.want;
    expect_every_reading(ended, want);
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
    const std::unexpected<ParseError> want(got.error());
    expect_every_reading(c.text, want);
    // Lines after it change nothing.
    expect_every_reading(c.text + "\n5:6\n", want);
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

// The data file's check, many bytes at a time over ASCII, against the plain
// byte-by-byte walk: one bad sequence at every offset of its first strides,
// amid ASCII and amid multibyte characters, last in the text or followed by
// more.
TEST(Utf8, FirstInvalidByteAtEveryOffsetOfTheFirstStrides) {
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
        for (std::size_t at = 0; at < 72; ++at) {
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

// The first bad byte is found wherever it stands in a long run of ASCII,
// and a good character anywhere in it is passed over.
TEST(Utf8, FirstBadByteAtEveryPlaceOfALongText) {
  for (std::size_t at = 0; at < 80; ++at) {
    SCOPED_TRACE(at);
    std::string text(100, '7');
    text.insert(at, "\xE2\x82\xAC");
    EXPECT_EQ(first_invalid_utf8(text), text.size());
    text[at + 1] = '(';
    EXPECT_EQ(first_invalid_utf8(text), at);
    text = std::string(100, '7');
    text[at] = '\x80';
    EXPECT_EQ(first_invalid_utf8(text), at);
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

// Random texts of node lines, path lines and others, with numbers of up to
// 21 digits (many around 15 and 16, and around 2^32 and 2^64), and now and
// then a plus, a blank, a carriage return, an empty piece, a second colon,
// a letter or a multi-byte character; rarely a byte that is not UTF-8.
// The quick scan gives what the plain steps give, and so does the reading
// through buffers of any size with the text in pieces of any size.
// Each number of the table, as a node's id and as one of its links, at
// every place of the quick scan's 64-byte windows (shifted by a first line
// of 1 to 64 leading zeros), within lines before and after that the quick
// scan takes, and in a line longer than a window: the graph holds the value
// that parse_id gives, or the stop is at that piece.
TEST(ReadGraph, QuickScanReadsEachNumberAtEveryWindowPlace) {
  const std::string long_zeros(70, '0');
  const char* const numbers[] = {
      "0",
      "7",
      "00000000",
      "12345678",
      "123456789",
      "999999999",
      "1000000000",
      "4294967295",
      "4294967296",
      "0004294967295",
      "9999999999999999",
      "0000000000000001",
      "10000000000000000",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999",
      "+5",
      "",
      "1x",
      "12 ",
      "1\r",
  };
  // A line of many links, which no window holds whole.
  std::string many;
  for (int k = 0; k < 20; ++k) many += "1234567,";
  many += "8";
  std::vector<Id> many_links(20, 1234567);
  many_links.push_back(8);
  std::string tail;
  for (int k = 0; k < 24; ++k) tail += "3:4\n";
  for (std::string number : numbers) {
    for (const std::string& shown : {number, long_zeros + number}) {
      if (shown.size() > number.size() && number.empty()) continue;
      SCOPED_TRACE("number \"" + shown + "\"");
      const auto value = parse_id(shown);
      for (std::size_t shift = 1; shift <= 64; ++shift) {
        const std::string first = "1:" + std::string(shift, '0') + "2\n";
        struct Place {
          std::string line;
          StopPoint point;
          std::vector<Node> nodes;  // the line's, when the number is good
        };
        const Id v = value.value_or(0);
        const Place places[] = {
            {shown + ":7," + many + "\n",
             StopPoint::kNodeId,
             {{v,
               [&] {
                 std::vector<Id> links{7};
                 links.insert(links.end(), many_links.begin(),
                              many_links.end());
                 return links;
               }()}}},
            {"5:" + shown + ",6\n", StopPoint::kNodeLink, {{5, {v, 6}}}},
            {"5:6," + shown + "\n", StopPoint::kNodeLink, {{5, {6, v}}}},
            {"5:" + many + "," + shown + "\n9:" + shown + "\n",
             StopPoint::kNodeLink,
             {{5,
               [&] {
                 std::vector<Id> links = many_links;
                 links.push_back(v);
                 return links;
               }()},
              {9, {v}}}},
        };
        for (const Place& place : places) {
          const std::string text = first + place.line + tail;
          SCOPED_TRACE("shift " + std::to_string(shift) + ": " + place.line);
          std::expected<GraphData, ParseError> want;
          if (value) {
            std::vector<Node> nodes{{1, {2}}};
            nodes.insert(nodes.end(), place.nodes.begin(), place.nodes.end());
            for (int k = 0; k < 24; ++k) nodes.push_back({3, {4}});
            want = GraphData{NodeList(nodes), {}};
          } else {
            want = std::unexpected(ParseError{value.error(), place.point, 2,
                                              shown.substr(0, kShownPieceBytes),
                                              shown.size()});
          }
          expect_each_way(text, want);
          PieceSource source(text, {1000}, true);
          expect_same(read_graph_from(source, 97), {want, ""});
        }
      }
    }
  }
}

TEST(ReadGraph, QuickScanAndBuffersGiveWhatThePlainStepsGive) {
  std::mt19937_64 random(20261218);
  auto pick = [&](std::size_t n) { return random() % n; };
  const char* const near[] = {"4294967295",
                              "4294967296",
                              "999999999999999",
                              "1000000000000000",
                              "18446744073709551615",
                              "18446744073709551616",
                              "0",
                              "00000000000000007"};
  auto number = [&] {
    if (pick(6) == 0) return std::string(near[pick(std::size(near))]);
    std::string digits;
    const std::size_t length = 1 + pick(pick(4) == 0 ? 21 : 7);
    for (std::size_t i = 0; i < length; ++i) {
      digits += static_cast<char>('0' + pick(10));
    }
    return digits;
  };
  const char* const odd[] = {"+", " ", "\r", "", ":", "x", "\xC3\xA9", "\t"};
  auto piece = [&] {
    std::string text = number();
    if (pick(40) == 0) {
      text.insert(pick(text.size() + 1), odd[pick(std::size(odd))]);
    }
    return text;
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t lines = 1 + pick(30);
    for (std::size_t line = 0; line < lines; ++line) {
      switch (pick(8)) {
        case 0:  // a path line
          text += piece();
          for (std::size_t k = 1 + pick(6); k > 0; --k) text += "," + piece();
          break;
        case 1:  // a line that is neither
          text += pick(2) == 0 ? "" : "free text \xE2\x82\xAC";
          break;
        default:  // a node line
          text += piece() + ":" + piece();
          for (std::size_t k = pick(8); k > 0; --k) text += "," + piece();
          if (pick(30) == 0) text += ":anything";
      }
      if (pick(200) == 0) text += "\xFF";
      if (line + 1 < lines || pick(2) == 0) text += '\n';
    }
    SCOPED_TRACE(text);
    const GraphReading want = reading_of(text);
    if (want.problem.empty()) {
      const auto fast = parse_graph_data(text, LineReading::kFast);
      ASSERT_EQ(fast.has_value(), want.graph.has_value());
      if (fast) {
        EXPECT_EQ(*fast, *want.graph);
      } else {
        EXPECT_EQ(fast.error(), want.graph.error());
      }
    }
    std::vector<std::size_t> sizes(1 + pick(5));
    for (std::size_t& size : sizes) size = 1 + pick(pick(2) == 0 ? 4 : 300);
    PieceSource source(text, sizes, pick(2) == 0);
    expect_same(read_graph_from(source, 1 + pick(pick(2) == 0 ? 8 : 200)),
                want);
  }
}

TEST(ReadGraph, TextThatIsNotUtf8ReadsAsEmptyWhereverTheNumberFails) {
  struct Case {
    const char* name;
    std::string text;
    GraphReading want;
  } cases[] = {
      {"bad byte after a bad number",
       "1:2\n2:x\n\xC3(\n",
       {GraphData{}, "not valid UTF-8 at byte 8"}},
      {"bad byte before a bad number",
       "1:2\n\xFF\n2:x\n",
       {GraphData{}, "not valid UTF-8 at byte 4"}},
      {"cut sequence at the end",
       "1:2\n\xE2\x82",
       {GraphData{}, "not valid UTF-8 at byte 4"}},
      {"bad number, then good UTF-8 to the end",
       "1:2\n2:x\n3:\xE2\x82\xAC\n",
       {std::unexpected(ParseError{NumberFault::kInvalidDigit,
                                   StopPoint::kNodeLink, 2, "x", 1}),
        ""}},
      {"characters of every length in good lines",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n1:2\n",
       {GraphData{{{1, {2}}}, {}}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(reading_of(c.text), c.want);
    for (std::size_t buffer = 1; buffer <= c.text.size() + 1; ++buffer) {
      SCOPED_TRACE(buffer);
      PieceSource source(c.text, {3, 1}, buffer % 2 == 0);
      expect_same(read_graph_from(source, buffer), c.want);
    }
  }
}

// Ids and links are held in 32 bits until one does not fit; either way they
// read back as they were put in, and lists of the same nodes compare equal
// whatever holds them.
TEST(NodeListLayout, WidensOnceForTheFirstIdOrLinkBeyond32Bits) {
  constexpr Id kTop32 = 4294967295u;
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    bool wide;
  } cases[] = {
      {"no nodes", {}, false},
      {"largest 32-bit id and link", {{kTop32, {kTop32, 0}}, {0, {1}}}, false},
      {"an id past it, last", {{1, {2}}, {3, {4, 5}}, {kTop32 + 1, {6}}}, true},
      {"a link past it, first", {{1, {kTop32 + 1, 2}}, {3, {4}}}, true},
      {"the largest id", {{7, {8}}, {~Id{0}, {~Id{0}}}, {9, {7}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Node by node, so that the widening comes in the middle of a list.
    NodeList built;
    for (const Node& node : c.nodes) {
      built.begin_node(node.id);
      for (const Id link : node.links) built.add_link(link);
    }
    const NodeList whole(c.nodes);
    for (const NodeList* list : {&std::as_const(built), &whole}) {
      EXPECT_EQ(list->wide(), c.wide);
      ASSERT_EQ(list->size(), c.nodes.size());
      for (std::size_t v = 0; v < c.nodes.size(); ++v) {
        EXPECT_EQ(list->id(v), c.nodes[v].id);
        const LinkRange links = list->links(v);
        EXPECT_EQ(std::vector<Id>(links.begin(), links.end()),
                  c.nodes[v].links);
      }
      if (!c.nodes.empty()) {
        const auto [lowest, highest] = std::ranges::minmax(
            c.nodes, {}, [](const Node& node) { return node.id; });
        EXPECT_EQ(list->lowest_id(), lowest.id);
        EXPECT_EQ(list->highest_id(), highest.id);
      }
    }
    EXPECT_EQ(built, whole);
    // A narrow list and a wide one with the same values are equal; one
    // link apart, they are not.
    if (c.wide && !c.nodes.empty()) {
      NodeList widened(c.nodes);
      std::vector<Node> other = c.nodes;
      other.back().links.back() ^= 1;
      EXPECT_NE(NodeList(other), widened);
    }
  }
  const NodeList narrow = {{1, {2}}};
  NodeList wide;
  wide.begin_node(kTop32 + 1);
  wide.add_link(2);
  NodeList same;
  same.begin_node(1);
  same.add_link(2);
  same.begin_node(kTop32 + 1);
  EXPECT_TRUE(same.wide());
  EXPECT_NE(narrow, same);
  EXPECT_FALSE(narrow.wide());
  EXPECT_NE(narrow, wide);
}

// An index over ids close together has a slot for each; either way it
// numbers ids as a plain map of first insertions does, and finds nothing
// for ids it was not given, below, among or above them.
TEST(IdIndexDense, NumbersIdsAsAMapOfFirstInsertionsDoes) {
  std::mt19937_64 random(20261219);
  for (int round = 0; round < 300; ++round) {
    const std::size_t count = 1 + random() % 200;
    const Id lowest = random() % 4 == 0 ? ~Id{0} - 3 * count : random() % 1000;
    const Id spread = 1 + random() % (3 * count);
    std::vector<Id> ids(count);
    for (Id& id : ids) id = lowest + random() % spread;
    // Now and then one far outside the range, which ends the slots.
    if (random() % 5 == 0)
      ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(random() % count),
                 lowest / 2);
    const auto [low, high] = std::ranges::minmax(ids);
    std::vector<Id> by_number;
    IdIndex index([&by_number](std::uint32_t d) { return by_number[d]; });
    const bool dense = index.reserve_dense(low, high, count);
    EXPECT_EQ(dense, high - low < 2 * count);
    std::map<Id, std::uint32_t> oracle;
    for (const Id id : ids) {
      const auto [it, added] =
          oracle.try_emplace(id, static_cast<std::uint32_t>(oracle.size()));
      const auto found = index.insert(id);
      ASSERT_EQ(found.number, it->second);
      ASSERT_EQ(found.added, added);
      if (added) by_number.push_back(id);
    }
    for (const Id id :
         {low - 1, low, high, high + 1, lowest + spread / 2, Id{0}, ~Id{0}}) {
      const auto it = oracle.find(id);
      EXPECT_EQ(index.find(id),
                it == oracle.end() ? decltype(index)::kAbsent : it->second);
    }
  }
}

// The file and descriptor entries read as the whole text read_data_text_from
// gives would parse, with its problem.
TEST(ReadGraph, FilesAndDescriptorsReadAsTheirWholeText) {
  testing::TempDir dir;
  std::string big;
  for (int v = 1; v <= 150000; ++v) {
    big += std::to_string(v) + ":" + std::to_string(v % 977 + 1) + "," +
           std::to_string(v * 7 % 150000) + "\n";
  }
  big += "1,2,3\n";
  dir.write("big.txt", big);
  dir.write("good.txt", "1:2\n2:1\n1,2,1\n");
  dir.write("bad.txt", "1:2\n\xC3(\n");
  dir.write("stop.txt", "1:2\n2:\n");
  dir.write("empty.txt", "");
  std::filesystem::create_directory(dir / "directory");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* name : {"big.txt", "good.txt", "bad.txt", "stop.txt",
                           "empty.txt", "directory", "fifo", "missing.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    const DataText text = read_data_text_from(path.c_str());
    const GraphReading want{parse_graph_data(text.view(), LineReading::kExact),
                            text.problem()};
    expect_same(read_graph_file(path.c_str()), want);
    if (std::string_view(name) == "fifo" ||
        std::string_view(name) == "missing.txt") {
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    expect_same(read_graph_fd(fd), want);
    ::close(fd);
  }
  EXPECT_EQ(read_graph_file((dir / "missing.txt").c_str()).problem,
            "No such file or directory");
  EXPECT_EQ(read_graph_file((dir / "directory").c_str()).problem,
            "Is a directory");
  EXPECT_EQ(read_graph_file((dir / "fifo").c_str()).problem,
            "not a regular file");
  {
    // A descriptor reads from where it stands.
    const int fd = ::open((dir / "good.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    expect_same(read_graph_fd(fd), {parse_graph_data("2:1\n1,2,1\n"), ""});
    ::close(fd);
  }
  // A pipe, written in pieces that cut lines, is read to its end.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < big.size();) {
      const std::size_t n = std::min<std::size_t>(4093, big.size() - at);
      const ssize_t done = ::write(ends[1], big.data() + at, n);
      if (done <= 0) break;
      at += static_cast<std::size_t>(done);
    }
    ::close(ends[1]);
  });
  const GraphReading got = read_graph_fd(ends[0]);
  writer.join();
  ::close(ends[0]);
  expect_same(got, {parse_graph_data(big, LineReading::kExact), ""});
  // The kernel's files give their size as 0: read to their end.
  const GraphReading status = read_graph_file("/proc/self/status");
  EXPECT_EQ(status.problem, "");
  ASSERT_FALSE(status.graph.has_value());
  EXPECT_EQ(
      describe(status.graph.error()),
      R"(reading a number failed: invalid digit at ./Data.txt line 1, piece "Name")");
}

}  // namespace
}  // namespace graph_loops
