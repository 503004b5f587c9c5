// Text from outside (data pieces, file names, library messages) made safe
// to show on a terminal: the one escaping function every such text goes
// through before it reaches the error stream.
#pragma once

#include <string>
#include <string_view>

namespace graph_loops {

// Whether a code point shows no ink of its own or can steer how the text
// around it is shown, and so is written as \u{XXXX}: the format characters
// (general category Cf), the line and paragraph separators, every
// Default_Ignorable_Code_Point (Hangul fillers, variation selectors, tags,
// ...), U+2800 (the blank braille pattern) and the private-use characters.
[[nodiscard]] bool is_invisible(char32_t code);

// Escapes `text` so that no byte of it can steer the terminal: \" and \\,
// \r \t \n, \xNN for every other control byte (C0 and DEL), both bytes of
// the UTF-8 form of a C1 control (\xC2\x9B for CSI), and every byte that is
// not part of a well-formed sequence; \u{XXXX} for is_invisible code
// points.  Everything else stays as it is.
[[nodiscard]] std::string escape_text(std::string_view text);

// escape_text between double quotes.
[[nodiscard]] std::string quote_text(std::string_view text);

}  // namespace graph_loops
