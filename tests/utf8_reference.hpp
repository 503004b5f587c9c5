// A plain reading of UTF-8 for the tests and the fuzzers to hold the
// program's check against: one byte at a time, by the byte ranges of the
// grammar in RFC 3629, with no decoding and no shortcut.
#pragma once

#include <cstddef>
#include <string_view>

namespace graph_loops::testing {

// The offset of the first byte that does not begin a well-formed sequence,
// or text.size() when every byte is part of one.  The well-formed sequences,
// as RFC 3629 (section 4) writes them, with tail = 80-BF:
//   00-7F
//   C2-DF tail
//   E0 A0-BF tail | E1-EC tail tail | ED 80-9F tail | EE-EF tail tail
//   F0 90-BF tail tail | F1-F3 tail tail tail | F4 80-8F tail tail
// so overlong forms (C0, C1, E0 80-9F, F0 80-8F), surrogates (ED A0-BF),
// code points above U+10FFFF (F4 90-BF, F5-FF) and cut-off sequences are
// all refused at their first byte.
[[nodiscard]] inline std::size_t plain_first_invalid_utf8(
    std::string_view text) {
  struct Form {
    unsigned lead_low, lead_high;      // the first byte
    unsigned second_low, second_high;  // the second, when there is one
    std::size_t length;
  };
  static constexpr Form kForms[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2},
      {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4},
      {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  auto byte = [&text](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(text[i]));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const Form* form = nullptr;
    for (const Form& f : kForms) {
      if (byte(i) >= f.lead_low && byte(i) <= f.lead_high) form = &f;
    }
    if (form == nullptr || text.size() - i < form->length) return i;
    for (std::size_t k = 1; k < form->length; ++k) {
      const unsigned low = k == 1 ? form->second_low : 0x80;
      const unsigned high = k == 1 ? form->second_high : 0xBF;
      if (byte(i + k) < low || byte(i + k) > high) return i;
    }
    i += form->length;
  }
  return text.size();
}

}  // namespace graph_loops::testing
