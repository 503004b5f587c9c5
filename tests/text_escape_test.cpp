#include "text_escape.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace graph_loops {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// The characters that do not show, as Unicode 15.0's data files list them
// ("XXXX" or "XXXX..YYYY" in hexadecimal).
constexpr std::string_view kLists[] = {
    // General category Cf (UnicodeData.txt).
    "00AD 0600..0605 061C 06DD 070F 0890..0891 08E2 180E 200B..200F "
    "202A..202E 2060..2064 2066..206F FEFF FFF9..FFFB 110BD 110CD "
    "13430..1343F 1BCA0..1BCA3 1D173..1D17A E0001 E0020..E007F",
    // General categories Zl and Zp.
    "2028 2029",
    // Default_Ignorable_Code_Point (DerivedCoreProperties.txt).
    "00AD 034F 061C 115F..1160 17B4..17B5 180B..180D 180E 180F 200B..200F "
    "202A..202E 2060..2064 2065 2066..206F 3164 FE00..FE0F FEFF FFA0 "
    "FFF0..FFF8 1BCA0..1BCA3 1D173..1D17A E0000 E0001 E0002..E001F "
    "E0020..E007F E0080..E00FF E0100..E01EF E01F0..E0FFF",
    // General category Co.
    "E000..F8FF F0000..FFFFD 100000..10FFFD",
    // The blank braille pattern, a glyph without ink.
    "2800",
};

// The ranges of every list, each as written.
const std::vector<Range>& listed_ranges() {
  static const std::vector<Range> ranges = [] {
    std::vector<Range> all;
    for (const std::string_view list : kLists) {
      const std::string text(list);
      const char* p = text.c_str();
      while (*p != '\0') {
        char* end = nullptr;
        Range range;
        range.first = static_cast<char32_t>(std::strtoul(p, &end, 16));
        range.last = range.first;
        if (std::string_view(end).starts_with("..")) {
          range.last = static_cast<char32_t>(std::strtoul(end + 2, &end, 16));
        }
        all.push_back(range);
        for (p = end; *p == ' ';) ++p;
      }
    }
    return all;
  }();
  return ranges;
}

bool listed(char32_t code) {
  for (const Range& range : listed_ranges()) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

std::string utf8_of(char32_t code) {
  std::string out;
  auto tail = [&out, code](int shift) {
    out += static_cast<char>(0x80 | ((code >> shift) & 0x3F));
  };
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    tail(0);
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    tail(6);
    tail(0);
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    tail(12);
    tail(6);
    tail(0);
  }
  return out;
}

std::string code_name(char32_t code) {
  char name[16];
  std::snprintf(name, sizeof name, "%04X", static_cast<unsigned>(code));
  return name;
}

// Each end of every listed range and the code point beyond it on either
// side: escaped as \u{XXXX} when Unicode lists it, shown as it is when not.
TEST(EscapeText, EndsOfTheInvisibleRangesAndTheirNeighbours) {
  for (const Range& range : listed_ranges()) {
    const char32_t before = range.first - 1;
    const char32_t after = range.last + 1;
    for (const char32_t code : {before, range.first, range.last, after}) {
      SCOPED_TRACE("U+" + code_name(code));
      const bool invisible = listed(code);
      EXPECT_EQ(is_invisible(code), invisible);
      const bool encodable =
          code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      if (!encodable) continue;
      const std::string text = utf8_of(code);
      EXPECT_EQ(escape_text(text),
                invisible ? "\\u{" + code_name(code) + "}" : text);
    }
  }
}

// Every code point, inside the listed ranges and between them.
TEST(EscapeText, InvisibleAsUnicodeListsEveryCodePoint) {
  std::size_t wrong = 0;
  std::string first;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (is_invisible(code) == listed(code)) continue;
    if (wrong++ == 0) first = "U+" + code_name(code);
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first;
}

}  // namespace
}  // namespace graph_loops
