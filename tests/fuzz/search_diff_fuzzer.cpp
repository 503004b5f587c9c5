// Small graphs and paths decoded from the input: the search must give the
// verdicts, good loops and lengths of the plain step-by-step test.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../memory_sinks.hpp"
#include "../reference_search.hpp"
#include "loop_search.hpp"

namespace {

using namespace graph_loops;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Bytes bytes(data, size);
  // Few distinct ids, so that repeats, twins and self links are common; the
  // largest ids too, to test their printing.
  const unsigned range = 1 + bytes.next() % 8;
  auto id = [&]() -> Id {
    const unsigned v = bytes.next() % (range + 1);
    return v == range ? 18446744073709551615ULL : v;
  };
  std::vector<Node> list(bytes.next() % 10);
  for (Node& node : list) {
    node.id = id();
    node.links.resize(1 + bytes.next() % 5);
    for (Id& link : node.links) link = id();
  }
  const NodeList nodes(list);
  IdList path(bytes.next() % 14);
  for (Id& p : path) p = id();

  const reference::Report want = reference::plain_search(path, nodes);
  StringSink sink;
  Output out(sink, 1 + bytes.next());
  const auto good = search_loops(path, nodes, out);
  const auto lengths = collect_loop_lengths(*good, out);
  if (!out.flush()) __builtin_trap();
  if (sink.text != want.text + want.lengths_text) __builtin_trap();
  if (good->loops.size() != want.good.size()) __builtin_trap();
  for (std::size_t i = 0; i < want.good.size(); ++i) {
    if (reference::loop_entries(*good, good->loops[i]) != want.good[i])
      __builtin_trap();
  }
  if (*lengths != want.lengths) __builtin_trap();
  return 0;
}
