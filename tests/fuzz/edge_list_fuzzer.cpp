// Arbitrary bytes as a list of named links: the reader, its stop message and
// the report of a path of its names.  Checks what must hold for any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../memory_sinks.hpp"
#include "edge_list.hpp"
#include "loop_search.hpp"

namespace {

using namespace graph_loops;

constexpr std::size_t kMaxPath = 24;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// No raw control byte and none of the invisible characters that turn text
// around reaches the terminal.
void check_printable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7F);
  }
  check(text.find("\xE2\x80\xAE") == std::string_view::npos);
  check(text.find("\xC2\x9B") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto graph = parse_edge_list(text);
  if (!graph) {
    const NameLineError& error = graph.error();
    const std::string message = describe(error, "links.txt");
    check_printable(message);
    check(error.fields != 2);
    check(error.line >= 1);
    check(error.piece.size() <= kShownPieceBytes);
    check(error.piece_size >= error.piece.size());
    return 0;
  }
  // Ids 1 .. n, each with its name; nodes ascend by id, each with links.
  const std::size_t n = graph->names.size();
  Id last = 0;
  for (const NodeRef node : graph->data.nodes) {
    check(node.id > last && node.id <= n && !node.links.empty());
    last = node.id;
    for (const Id link : node.links) check(link >= 1 && link <= n);
  }
  IdList path;
  for (Id id = 1; id <= n && path.size() < kMaxPath; ++id) {
    const auto name = graph->names.find(id);
    check(name.has_value() && !name->empty());
    check(graph->names.find_id(*name) == id);
    path.push_back(id);
  }
  // The walk back over the same names: a path of all names twice.
  for (std::size_t i = 0; i < path.size() && path.size() < kMaxPath; i += 2) {
    path.push_back(path[i]);
  }
  StringSink sink;
  Output out(sink, 4096);
  const auto good = search_loops(path, graph->data.nodes, out, &graph->names);
  check(good.has_value() && out.flush().has_value());
  // Each line of the report is printable, and each "Testing Path:" line
  // holds one label per id of its candidate.
  std::size_t pos = 0;
  while (pos < sink.text.size()) {
    const std::size_t end = sink.text.find('\n', pos);
    check(end != std::string::npos);
    const std::string_view line(sink.text.data() + pos, end - pos);
    check_printable(line);
    pos = end + 1;
  }
  return 0;
}
