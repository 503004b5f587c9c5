/*
 * Walks a text one UTF-8 sequence at a time and copies or escapes each. utf8_sequence sets the
 * length of every step, and the table of invisible ranges is consulted only after quotes,
 * backslashes and controls have been dealt with. quote_text adds the outer quotes, which stay
 * unambiguous because inner ones come out escaped.
 */
#include "text_escape.hpp"

#include <cstdio>

#include "utf8.hpp"

namespace graph_loops {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// In ascending order.  Unicode 15: Cf, Zl, Zp, Default_Ignorable_Code_Point,
// Co, and U+2800.
constexpr CodeRange kInvisible[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},     {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},     {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},     {0x115F, 0x1160},
    {0x17B4, 0x17B5},   {0x180B, 0x180F},     {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x206F},     {0x2800, 0x2800},
    {0x3164, 0x3164},   {0xE000, 0xF8FF},     {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},     {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},   {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},   {0xE0000, 0xE0FFF},
    {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

}  // namespace

bool is_invisible(char32_t code) {
  for (const CodeRange& range : kInvisible) {
    // Stopping here relies on the ascending order: 0x41 is below 0x00AD and returns at the first
    // range. An entry out of order could be missed.
    if (code < range.first) return false;
    if (code <= range.last) return true;
  }
  return false;
}

std::string escape_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  auto hex_byte = [&out](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t code = 0;
    const std::size_t length = utf8_sequence(text.substr(i), code);
    if (length == 0) {
      hex_byte(c);  // a malformed byte or a character cut off at the end
      // Steps over one byte only, so a valid character right after a bad byte is still decoded.
      ++i;
      continue;
    }
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (code < 0x20 || code == 0x7F) {
      hex_byte(c);
    } else if (code >= 0x80 && code <= 0x9F) {
      // C1 controls, which some terminals obey (CSI is U+009B).
      hex_byte(c);
      // A code in this range is always two bytes long in well-formed UTF-8, so text[i + 1] exists.
      hex_byte(static_cast<unsigned char>(text[i + 1]));
    } else if (is_invisible(code)) {
      char written[16];
      const auto size = std::snprintf(written, sizeof written, "\\u{%04X}",
                                      static_cast<unsigned>(code));
      out.append(written, static_cast<std::size_t>(size));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out(1, '"');
  out += escape_text(text);
  out += '"';
  return out;
}

}  // namespace graph_loops
