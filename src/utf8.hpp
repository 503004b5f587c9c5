// UTF-8 decoding: the one reading of a byte sequence as code points, used by
// the check of the data file, the escaping of outside text and the text
// painter alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace graph_loops {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (not
// empty) and its code point, or 0 when there is none: overlong forms,
// surrogates, code points above U+10FFFF and cut-off sequences are not
// well-formed.
[[nodiscard]] inline std::size_t utf8_sequence(std::string_view bytes,
                                               char32_t& code) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t extra;
  char32_t lowest;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    lowest = 0x80;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    lowest = 0x800;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    lowest = 0x10000;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (bytes.size() <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto t = static_cast<unsigned char>(bytes[k]);
    if ((t & 0xC0) != 0x80) return 0;
    code = (code << 6) | (t & 0x3Fu);
  }
  if (code < lowest || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return extra + 1;
}

}  // namespace graph_loops
