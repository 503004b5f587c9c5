// Cutting a text into lines, as every text format of the program does.
#pragma once

#include <cstddef>
#include <string_view>

namespace graph_loops {

// Calls `visit(number, line)` for each line of `text` in order, numbered
// from 1, until it gives false; gives whether every line was visited.  Lines
// are cut at "\n" only: a text that ends in "\n" has an empty last line,
// and an empty text is one empty line.
template <class Visit>
bool for_each_line(std::string_view text, Visit visit) {
  std::size_t number = 0;
  std::size_t pos = 0;
  for (;;) {
    ++number;
    const std::size_t newline = text.find('\n', pos);
    const std::string_view line = text.substr(
        pos, newline == std::string_view::npos ? std::string_view::npos
                                               : newline - pos);
    if (!visit(number, line)) return false;
    if (newline == std::string_view::npos) return true;
    pos = newline + 1;
  }
}

}  // namespace graph_loops
