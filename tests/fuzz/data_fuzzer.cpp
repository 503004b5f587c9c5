// Arbitrary bytes as a data file: validation, parsing, the search into a
// discarding writer and the summary.  Checks what must hold for any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../memory_sinks.hpp"
#include "graph_input.hpp"
#include "loop_search.hpp"
#include "utf8_reference.hpp"

namespace {

using namespace graph_loops;

// Longer paths only make each input slower; their search is the same code.
constexpr std::size_t kMaxPath = 48;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The check, with its word-at-a-time shortcut, finds the byte that a plain
  // walk by the grammar's byte ranges finds.
  const std::size_t invalid = first_invalid_utf8(text);
  check(invalid == testing::plain_first_invalid_utf8(text));
  if (invalid != text.size()) text = std::string(kUnreadableText);
  const auto parsed = parse_graph_data(text);
  if (!parsed) {
    const ParseError& error = parsed.error();
    const std::string message = describe(error);
    // The message is one short line of printable text: no raw control byte
    // or invisible format character from the data reaches the terminal.
    for (const char c : message) {
      const auto byte = static_cast<unsigned char>(c);
      check(byte >= 0x20 && byte != 0x7F);
    }
    check(message.find("\xE2\x80\xAE") == std::string::npos);
    check(message.find("\xEF\xBB\xBF") == std::string::npos);
    check(error.piece.size() <= kShownPieceBytes);
    check(error.piece_size >= error.piece.size());
    check(message.size() <= 200 + 4 * kShownPieceBytes);
    check(error.line >= 1);
    return 0;
  }
  IdList path = parsed->path;
  if (path.size() > kMaxPath) path.resize(kMaxPath);
  DiscardSink sink;
  Output out(sink, 4096);
  const auto good = search_loops(path, parsed->nodes, out);
  check(good.has_value());
  const auto lengths = collect_loop_lengths(*good, out);
  check(lengths.has_value() && out.flush().has_value());
  for (const LoopView& loop : good->loops) {
    check(loop.run >= 2 && loop.start + loop.run <= path.size());
  }
  const std::string summary = build_summary_text(*lengths);
  std::size_t lines = 0;
  for (const char c : summary) lines += c == '\n';
  check(lines == lengths->size());
  const std::size_t n = path.size();
  // Every candidate prints at least "Testing Path: a b a \n" and a verdict.
  if (n >= 3) check(sink.bytes_seen >= 38 * (n * (n - 1) / 2 - 1));
  return 0;
}
